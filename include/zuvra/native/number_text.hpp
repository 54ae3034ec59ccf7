#pragma once
// Numbers read from text, the same in every process: every number the module reads from text (a
// kernel's constants and rows, an environment variable, a /proc file) is read here, with
// std::from_chars, which never consults the locale. strtod, std::stod and the streams follow
// LC_NUMERIC, and after setlocale(LC_ALL, "") under a comma-decimal locale read "32.184" as 32.

#include <cstddef>
#include <string_view>

namespace zuvra::native {

// What the start of a text holds, as a number.
enum class NumberFound {
    number,        // a number, in `value`
    none,          // no number: white space and a sign at most, then no digit where one must be
    out_of_range,  // a number beyond the range of the type
    not_decimal,   // a hexadecimal, infinity or NaN form, which strtod would read; not read here
};

template <typename Value>
struct NumberPrefix {
    NumberFound found = NumberFound::none;
    Value value{};
    // Characters of the text up to the end of the number (its leading white space and sign
    // included), for `number` and `out_of_range`; 0 otherwise.
    std::size_t used = 0;
};

// The decimal number at the start of `text` as strtod reads it in the C locale: C white space
// (" \t\n\v\f\r") skipped, one sign, digits with an optional point ('.') and an optional exponent
// (E or e, a sign, digits), correctly rounded to nearest. A subnormal is a number; a magnitude that
// rounds below the smallest subnormal reads as a zero of its sign, as strtod and CSPICE read it;
// only one that rounds beyond the largest double is out_of_range. "0x" followed by a hexadecimal
// digit (or by "." and one), "inf", "infinity" and "nan" in any case are not_decimal; any other
// text after the number is left to the caller.
NumberPrefix<double> read_decimal_prefix(std::string_view text);

// The base-10 integer at the start of `text` as strtol (signed types) or strtoull (unsigned types)
// reads it: C white space skipped, one sign, digits. For an unsigned type a minus sign negates the
// value modulo 2^N, as strtoull does. Instantiated for int and std::uint64_t.
template <typename Integer>
NumberPrefix<Integer> read_integer_prefix(std::string_view text);

}  // namespace zuvra::native
