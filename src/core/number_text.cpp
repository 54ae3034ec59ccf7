#include "zuvra/native/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <type_traits>

namespace zuvra::native {

namespace {

constexpr std::string_view C_SPACE = " \t\n\v\f\r";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_sign(char c) { return c == '+' || c == '-'; }

// The offset at which std::from_chars is to read: past the C white space and a '+', which strtod
// skips and std::from_chars does not (it reads a '-' itself). npos where a '+' is followed by
// another sign, which strtod does not read either.
std::size_t number_start(std::string_view text) {
    std::size_t start = text.find_first_not_of(C_SPACE);
    if (start == std::string_view::npos) {
        return text.size();
    }
    if (text[start] == '+') {
        ++start;
        if (start < text.size() && is_sign(text[start])) {
            return std::string_view::npos;
        }
    }
    return start;
}

// Whether `body` (the text after the sign) begins with a hexadecimal floating form that strtod
// reads: "0x" or "0X", then a hexadecimal digit, or a point and one.
bool begins_hexadecimal(std::string_view body) {
    if (body.size() < 3 || body[0] != '0' || (body[1] != 'x' && body[1] != 'X')) {
        return false;
    }
    if (is_hex_digit(body[2])) {
        return true;
    }
    return body[2] == '.' && body.size() > 3 && is_hex_digit(body[3]);
}

// Whether `body`, a decimal number without its sign as std::from_chars read it, is below 1 in
// magnitude: the power of ten of its first non-zero digit plus its exponent is negative. Told
// only of a number out of the double range, where the answer tells an underflow (below 1e-323)
// from an overflow (above 1e308). The exponent saturates far beyond either bound.
bool below_one(std::string_view body) {
    constexpr std::int64_t SATURATED = std::int64_t{1} << 40;
    std::int64_t power = 0;  // of the first non-zero digit
    bool seen = false;       // a non-zero digit
    bool after_point = false;
    std::int64_t fraction_digits = 0;
    std::size_t i = 0;
    for (; i < body.size() && (is_digit(body[i]) || body[i] == '.'); ++i) {
        if (body[i] == '.') {
            after_point = true;
            continue;
        }
        fraction_digits += after_point ? 1 : 0;
        if (!seen && body[i] != '0') {
            seen = true;
            power = after_point ? -fraction_digits : 0;
        } else if (seen && !after_point) {
            ++power;
        }
    }
    std::int64_t exponent = 0;
    if (i < body.size()) {  // 'E' or 'e', then the exponent std::from_chars accepted
        ++i;
        const bool negative = body[i] == '-';
        i += is_sign(body[i]) ? 1 : 0;
        for (; i < body.size(); ++i) {
            exponent = std::min(SATURATED, exponent * 10 + (body[i] - '0'));
        }
        exponent = negative ? -exponent : exponent;
    }
    return power + exponent < 0;
}

}  // namespace

NumberPrefix<double> read_decimal_prefix(std::string_view text) {
    NumberPrefix<double> read;
    const std::size_t start = number_start(text);
    if (start == std::string_view::npos) {
        return read;
    }
    const char* const first = text.data() + start;
    const char* const last = text.data() + text.size();
    const std::size_t sign = first != last && *first == '-' ? 1 : 0;
    if (begins_hexadecimal(text.substr(start + sign))) {
        read.found = NumberFound::not_decimal;
        return read;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::invalid_argument) {
        return read;
    }
    const std::size_t used = static_cast<std::size_t>(end - text.data());
    if (error == std::errc::result_out_of_range) {
        read.used = used;
        if (below_one(text.substr(start + sign, used - start - sign))) {
            read.found = NumberFound::number;
            read.value = sign != 0 ? -0.0 : 0.0;
        } else {
            read.found = NumberFound::out_of_range;
        }
        return read;
    }
    // A decimal form always reads finite (beyond the range it is out of range): what reads
    // otherwise is one of the forms of infinity and NaN that std::from_chars also takes.
    if (!std::isfinite(value)) {
        read.found = NumberFound::not_decimal;
        return read;
    }
    read.found = NumberFound::number;
    read.value = value;
    read.used = used;
    return read;
}

template <typename Integer>
NumberPrefix<Integer> read_integer_prefix(std::string_view text) {
    NumberPrefix<Integer> read;
    std::size_t start = number_start(text);
    if (start == std::string_view::npos) {
        return read;
    }
    // std::from_chars reads no sign for an unsigned type; strtoull negates modulo 2^N.
    bool negate = false;
    if constexpr (std::is_unsigned_v<Integer>) {
        if (start < text.size() && text[start] == '-') {
            negate = true;
            ++start;
        }
    }
    Integer value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + start, text.data() + text.size(), value, 10);
    if (error == std::errc::invalid_argument) {
        return read;
    }
    read.used = static_cast<std::size_t>(end - text.data());
    if (error == std::errc::result_out_of_range) {
        read.found = NumberFound::out_of_range;
        return read;
    }
    read.found = NumberFound::number;
    read.value = negate ? static_cast<Integer>(Integer{0} - value) : value;
    return read;
}

template NumberPrefix<int> read_integer_prefix<int>(std::string_view text);
template NumberPrefix<std::uint64_t> read_integer_prefix<std::uint64_t>(std::string_view text);

}  // namespace zuvra::native
