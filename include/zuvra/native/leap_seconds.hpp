#pragma once
// NAIF leap-seconds kernel (LSK) and the conversion of UTC Julian dates to TDB seconds past J2000
// (ephemeris time) with it, as in the NAIF "Time Required Reading": ET - UTC = DELTA_T_A + dAT +
// K sin E, E = M + EB sin M, M = M0 + M1 ET, iterated.
//
// One process-wide kernel is kept behind a mutex. Loading parses outside the mutex and replaces the
// whole state only on success; a failed load leaves the previous kernel in force.
//
// Errors, one a line: the kind (std::runtime_error, std::invalid_argument, std::out_of_range), the
// message (the file text quoted in it made valid UTF-8) and, after a colon, when.
// runtime  "Could not open NAIF LSK: " + path
// runtime  "NAIF LSK line is too long": a line over 1 MiB
// runtime  "Malformed DELTET/DELTA_AT row in LSK: " + row: a row without a comma
// runtime  "Invalid NAIF date token in LSK: " + token: not "@" followed by text
// runtime  "Unsupported NAIF date token format in LSK: " + token: not three pieces
// runtime  "Unsupported NAIF month token in LSK: " + piece: not one of JAN ... DEC
// runtime  "DELTET/DELTA_AT row's date is not later than the previous row's in LSK: " + row
// runtime  "NAIF LSK did not provide any DELTET/DELTA_AT entries: " + path
// invalid  "invalid stod argument": a constant or a row's seconds holding no number
// invalid  "invalid stoi argument": a year or day holding no digits
// range    "stod argument out of range": a number beyond the largest double
// range    "stoi argument out of range": a year or day beyond 32 bits
// invalid  "DELTET/K value in LSK is not a finite decimal number: " + value, each key alike
// invalid  "Seconds of DELTET/DELTA_AT row in LSK are not a finite decimal number: " + row
// invalid  "Trailing text after the DELTET/K value in LSK: " + value, each key and M value alike
// invalid  "Trailing text after the seconds of DELTET/DELTA_AT row in LSK: " + row
// invalid  "Trailing text after the year or day of NAIF date token in LSK: " + token
// runtime  "Native NAIF LSK is not loaded": a conversion before any load
// runtime  "Native NAIF LSK time admission does not support pre-1972 UTC epochs": before row 1
//
// Every number is read alike under every locale (number_text.hpp) as a finite decimal number, a D
// or d exponent read as E ("not a finite decimal number": hexadecimal, infinity and NaN forms); a
// subnormal is a number, and a value below the smallest one reads as zero. A constant, each of
// M's values (separated by blanks or commas) and a row's seconds are a number with nothing after
// it but white space. CR, LF and CR LF all end a line.

#include <istream>
#include <string>
#include <utility>
#include <vector>

namespace zuvra::native {

struct NaifLsk {
    double delta_t_a = 32.184;  // DELTET/DELTA_T_A, seconds
    double k = 0.001657;        // DELTET/K, seconds
    double eb = 0.01671;        // DELTET/EB, dimensionless
    double m0 = 6.239996;       // DELTET/M first value, radians
    double m1 = 1.99096871e-7;  // DELTET/M second value, radians per second
    // DELTET/DELTA_AT rows in file order: (UTC Julian date of the row's date at 0h, TAI - UTC, s).
    std::vector<std::pair<double, double>> delta_at;
    bool loaded = false;
};

// Parses the kernel text at `path` (file-system bytes) into a fresh NaifLsk (defaults first,
// whatever was loaded before). Does not touch the process-wide state. A name holding a NUL is
// refused before the file is opened (path_from_file_system_bytes, std::invalid_argument). A line
// longer than 1 MiB is refused ("NAIF LSK line is too long"); text quoted from the file or the
// name in a message is made valid UTF-8.
NaifLsk parse_naif_lsk(const std::string& path);
// The same parse of kernel text read from `in`; `path` only names the source in messages.
NaifLsk parse_naif_lsk_stream(std::istream& in, const std::string& path);

// Parses `path` and, on success, makes it the process-wide kernel.
void load_naif_lsk(const std::string& path);

// TDB seconds past J2000 of the UTC Julian date `jd_utc`, through the loaded kernel. The epoch must
// not be earlier than the first table row ("Native NAIF LSK time admission does not support
// pre-1972 UTC epochs"); a non-finite epoch passes that test and gives a non-finite result.
double jd_utc_to_et_seconds_past_j2000(double jd_utc);

// The steps of the parser, each usable on its own.
std::string trim_whitespace(const std::string& text);
std::string fortran_exponent_to_e(std::string text);
// A month name JAN ... DEC (upper case) as 1 to 12.
int parse_naif_month_token(const std::string& token);
// "@1972-JAN-1" as the Julian date of that day at 0h; year and day are whole numbers (a sign and
// white space around them allowed).
double parse_naif_date_token(const std::string& token);
// "10, @1972-JAN-1" appended to `out` as (Julian date, seconds); an empty row adds nothing. The
// seconds are read as the scalar keys read a number (D or d exponent, "3.7D1" is 37), with nothing
// after the number but white space; the date must be later than that of the last row in `out`.
void parse_delta_at_row(const std::string& row, std::vector<std::pair<double, double>>& out);

}  // namespace zuvra::native
