#include "zuvra/native/leap_seconds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "zuvra/native/calendar.hpp"
#include "zuvra/native/constants.hpp"
#include "zuvra/native/file_path.hpp"
#include "zuvra/native/number_text.hpp"
#include "zuvra/native/text.hpp"

namespace zuvra::native {

namespace {

NaifLsk native_naif_lsk;
std::mutex native_naif_lsk_mutex;

constexpr std::string_view BLANKS = " \t\r\n";

// A kernel's lines are short; a longer line means the file is not an LSK (or never ends, as
// /dev/zero), and is refused before it can take the memory.
constexpr std::size_t MAX_LINE_BYTES = std::size_t{1} << 20;

// The next line without its end, with the bound; false at the end of the input. CR, LF and CR LF
// all end a line, as kernels written on any system end them (CR LF gives a line and an empty one,
// which the parser skips).
bool read_line(std::istream& in, std::string& line) {
    line.clear();
    bool any = false;
    char c = 0;
    while (in.get(c)) {
        any = true;
        if (c == '\n' || c == '\r') {
            return true;
        }
        if (line.size() == MAX_LINE_BYTES) {
            throw std::runtime_error("NAIF LSK line is too long");
        }
        line.push_back(c);
    }
    return any;
}

// A number of the kernel as NAIF's readers take it, read alike under every locale: a finite decimal
// number, with a Fortran exponent D or d read as E ("3.7D1" is 37). Text without a number throws
// "invalid stod argument", a number beyond the double range "stod argument out of range" (the
// words of the standard conversion the kernel's numbers were first read with), and a hexadecimal,
// infinity or NaN form `refusal` followed by `quoted`. `used` receives the length of the number.
double read_naif_number(const std::string& text, std::size_t& used, std::string_view refusal,
                        const std::string& quoted) {
    const NumberPrefix<double> read = read_decimal_prefix(fortran_exponent_to_e(text));
    switch (read.found) {
        case NumberFound::number: break;
        case NumberFound::none: throw std::invalid_argument("invalid stod argument");
        case NumberFound::out_of_range: throw std::out_of_range("stod argument out of range");
        case NumberFound::not_decimal: {
            std::string message(refusal);
            message += valid_utf8(quoted);
            throw std::invalid_argument(message);
        }
    }
    used = read.used;
    return read.value;
}

// The year or day piece of the date token `token`: a whole number, with nothing after its digits
// but white space ("@20l7-JAN-1" would otherwise be read as the year 20).
int read_date_number(const std::string& piece, const std::string& token) {
    const NumberPrefix<int> read = read_integer_prefix<int>(piece);
    if (read.found == NumberFound::none) {
        throw std::invalid_argument("invalid stoi argument");
    }
    if (read.found == NumberFound::out_of_range) {
        throw std::out_of_range("stoi argument out of range");
    }
    if (piece.find_first_not_of(BLANKS, read.used) != std::string::npos) {
        throw std::invalid_argument(
            "Trailing text after the year or day of NAIF date token in LSK: " + valid_utf8(token));
    }
    return read.value;
}

// The seconds of the DELTET/DELTA_AT row `row`, read as the scalar keys read a number, with
// nothing after the number but white space: "37x" is refused rather than read as 37.
double read_row_seconds(const std::string& text, const std::string& row) {
    std::size_t used = 0;
    const double value = read_naif_number(
        text, used, "Seconds of DELTET/DELTA_AT row in LSK are not a finite decimal number: ", row);
    if (text.find_first_not_of(BLANKS, used) != std::string::npos) {
        throw std::invalid_argument(
            "Trailing text after the seconds of DELTET/DELTA_AT row in LSK: " + valid_utf8(row));
    }
    return value;
}

bool starts_with(const std::string& line, std::string_view key) {
    return line.size() >= key.size() && std::string_view(line).substr(0, key.size()) == key;
}

// The number `value` of the constant `key` (a scalar key or one of M's values), with nothing after
// it but white space: "37 x", "1_000.0" and "1DD1" are refused rather than read as 37 and 1.
double read_constant(const std::string& value, std::string_view key) {
    std::string refusal(key);
    refusal += " value in LSK is not a finite decimal number: ";
    std::size_t used = 0;
    const double number = read_naif_number(value, used, refusal, value);
    if (value.find_first_not_of(BLANKS, used) != std::string::npos) {
        std::string message = "Trailing text after the ";
        message += key;
        message += " value in LSK: ";
        message += valid_utf8(value);
        throw std::invalid_argument(message);
    }
    return number;
}

// The value of "KEY = value": what follows the first "=", or the whole line without one.
double read_scalar(const std::string& line, std::string_view key) {
    const std::size_t eq = line.find('=');
    return read_constant(trim_whitespace(eq == std::string::npos ? line : line.substr(eq + 1)),
                         key);
}

// DELTET/M = ( M0 M1 ): the values between the parentheses, separated by blanks or commas as in
// every vector of a NAIF text kernel; each must be a number, and the first two are M0 and M1.
void read_mean_anomaly(const std::string& line, NaifLsk& lsk) {
    const std::size_t open = line.find('(');
    const std::size_t begin = open == std::string::npos ? 0 : open + 1;
    const std::size_t close = line.find(')');
    std::string_view inner;
    if (close == std::string::npos) {
        inner = std::string_view(line).substr(begin);
    } else if (close > begin) {
        inner = std::string_view(line).substr(begin, close - begin);
    }
    constexpr std::string_view SEPARATORS = " \t\r\n,";
    std::vector<std::string> values;
    std::size_t start = inner.find_first_not_of(SEPARATORS);
    while (start != std::string_view::npos) {
        const std::size_t end = std::min(inner.find_first_of(SEPARATORS, start), inner.size());
        values.emplace_back(inner.substr(start, end - start));
        start = inner.find_first_not_of(SEPARATORS, end);
    }
    // A missing value is an empty text, which holds no number.
    values.resize(std::max<std::size_t>(values.size(), 2));
    lsk.m0 = read_constant(values[0], "DELTET/M");
    lsk.m1 = read_constant(values[1], "DELTET/M");
    for (std::size_t i = 2; i < values.size(); ++i) {
        read_constant(values[i], "DELTET/M");
    }
}

}  // namespace

std::string trim_whitespace(const std::string& text) {
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

std::string fortran_exponent_to_e(std::string text) {
    for (char& c : text) {
        if (c == 'D' || c == 'd') {
            c = 'E';
        }
    }
    return text;
}

int parse_naif_month_token(const std::string& token) {
    static constexpr std::array<std::string_view, 12> MONTH_NAMES = {
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::string name = trim_whitespace(token);
    for (std::size_t i = 0; i < MONTH_NAMES.size(); ++i) {
        if (name == MONTH_NAMES[i]) {
            return static_cast<int>(i) + 1;
        }
    }
    throw std::runtime_error("Unsupported NAIF month token in LSK: " + valid_utf8(name));
}

double parse_naif_date_token(const std::string& token) {
    const std::string text = trim_whitespace(token);
    if (text.size() <= 1 || text[0] != '@') {
        throw std::runtime_error("Invalid NAIF date token in LSK: " + valid_utf8(text));
    }
    // Pieces between "-" as std::getline cuts them: a final "-" adds no empty piece.
    std::vector<std::string> pieces;
    std::istringstream rest(text.substr(1));
    std::string piece;
    while (std::getline(rest, piece, '-')) {
        pieces.push_back(trim_whitespace(piece));
    }
    if (pieces.size() != 3) {
        throw std::runtime_error("Unsupported NAIF date token format in LSK: " + valid_utf8(text));
    }
    const int year = read_date_number(pieces[0], text);
    const int month = parse_naif_month_token(pieces[1]);
    const int day = read_date_number(pieces[2], text);
    return julian_day(year, month, day, 0.0);
}

void parse_delta_at_row(const std::string& row, std::vector<std::pair<double, double>>& out) {
    const std::string text = trim_whitespace(row);
    if (text.empty()) {
        return;
    }
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) {
        throw std::runtime_error("Malformed DELTET/DELTA_AT row in LSK: " + valid_utf8(text));
    }
    const double seconds = read_row_seconds(trim_whitespace(text.substr(0, comma)), text);
    const double jd = parse_naif_date_token(trim_whitespace(text.substr(comma + 1)));
    // The conversion takes the last row not after the epoch, walking the rows in file order: a
    // table out of order would answer with the wrong row's seconds.
    if (!out.empty() && !(jd > out.back().first)) {
        throw std::runtime_error(
            "DELTET/DELTA_AT row's date is not later than the previous row's in LSK: " +
            valid_utf8(text));
    }
    out.emplace_back(jd, seconds);
}

NaifLsk parse_naif_lsk(const std::string& path) {
    std::ifstream in(path_from_file_system_bytes(path));
    if (!in) {
        throw std::runtime_error("Could not open NAIF LSK: " + valid_utf8(path));
    }
    return parse_naif_lsk_stream(in, path);
}

NaifLsk parse_naif_lsk_stream(std::istream& in, const std::string& path) {
    NaifLsk lsk;
    bool in_table = false;
    std::string raw;
    while (read_line(in, raw)) {
        const std::string line = trim_whitespace(raw);
        if (line.empty()) {
            continue;
        }
        if (in_table) {
            // Every line of the table is a row, up to its ")" when it closes the table.
            const std::size_t close = line.find(')');
            parse_delta_at_row(close == std::string::npos ? line : line.substr(0, close),
                               lsk.delta_at);
            if (close != std::string::npos) {
                in_table = false;
            }
            continue;
        }
        if (starts_with(line, "DELTET/DELTA_T_A")) {
            lsk.delta_t_a = read_scalar(line, "DELTET/DELTA_T_A");
        } else if (starts_with(line, "DELTET/K")) {
            lsk.k = read_scalar(line, "DELTET/K");
        } else if (starts_with(line, "DELTET/EB")) {
            lsk.eb = read_scalar(line, "DELTET/EB");
        } else if (starts_with(line, "DELTET/M")) {
            read_mean_anomaly(line, lsk);
        } else if (starts_with(line, "DELTET/DELTA_AT")) {
            in_table = true;
            const std::size_t open = line.find('(');
            if (open != std::string::npos) {
                std::string first_row = trim_whitespace(line.substr(open + 1));
                const std::size_t close = first_row.find(')');
                if (close != std::string::npos) {
                    first_row.resize(close);
                    in_table = false;
                }
                if (!first_row.empty()) {
                    parse_delta_at_row(first_row, lsk.delta_at);
                }
            }
        }
    }
    if (lsk.delta_at.empty()) {
        throw std::runtime_error("NAIF LSK did not provide any DELTET/DELTA_AT entries: " +
                                 valid_utf8(path));
    }
    lsk.loaded = true;
    return lsk;
}

void load_naif_lsk(const std::string& path) {
    NaifLsk parsed = parse_naif_lsk(path);
    const std::lock_guard<std::mutex> lock(native_naif_lsk_mutex);
    native_naif_lsk = std::move(parsed);
}

double jd_utc_to_et_seconds_past_j2000(double jd_utc) {
    const std::lock_guard<std::mutex> lock(native_naif_lsk_mutex);
    const NaifLsk& lsk = native_naif_lsk;
    if (!lsk.loaded) {
        throw std::runtime_error("Native NAIF LSK is not loaded");
    }
    if (jd_utc < lsk.delta_at.front().first) {
        throw std::runtime_error(
            "Native NAIF LSK time admission does not support pre-1972 UTC epochs");
    }
    // TAI - UTC: the seconds of the last row, in file order, whose date is not after jd_utc.
    double delta_at = lsk.delta_at.front().second;
    for (const auto& [row_jd, seconds] : lsk.delta_at) {
        if (jd_utc < row_jd) {
            break;
        }
        delta_at = seconds;
    }
    const double x = seconds_past_j2000(jd_utc);
    double et = (lsk.delta_t_a + x) + delta_at;
    for (int pass = 0; pass < 6; ++pass) {
        const double m = lsk.m1 * et + lsk.m0;
        const double e = std::sin(m) * lsk.eb + m;
        et = std::sin(e) * lsk.k + (lsk.delta_t_a + delta_at) + x;
    }
    return et;
}

}  // namespace zuvra::native
