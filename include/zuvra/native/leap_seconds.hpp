#pragma once
// NAIF leap-seconds kernel (LSK) and the conversion of UTC Julian dates to TDB seconds past J2000
// (ephemeris time) with it, as in the NAIF "Time Required Reading": ET - UTC = DELTA_T_A + dAT +
// K sin E, E = M + EB sin M, M = M0 + M1 ET, iterated.
//
// One process-wide kernel is kept behind a mutex. Loading parses outside the mutex and replaces the
// whole state only on success; a failed load leaves the previous kernel in force.
//
// Errors: std::runtime_error for an unreadable file, a malformed table row, date token or month
// name, a missing table, and a conversion before loading or before the first table date; a numeric
// field holding no number throws std::invalid_argument ("invalid stod argument", "invalid stoi
// argument") and one out of range std::out_of_range ("stod argument out of range", "stoi argument
// out of range"). A year or day of a date token with anything after its digits but white space
// throws std::invalid_argument ("Trailing text after the year or day of NAIF date token in LSK: "
// and the token); so do a row's seconds with anything after the number but white space
// ("Trailing text after the seconds of DELTET/DELTA_AT row in LSK: " and the row). Every number
// (a row's seconds, DELTET/DELTA_T_A, K, EB and M) is a finite decimal number, as NAIF's readers
// take it: "nan", "inf" and hexadecimal forms, which the standard conversion would read, throw
// std::invalid_argument ("Seconds of DELTET/DELTA_AT row in LSK are not a finite decimal number: "
// and the row; "DELTET/K value in LSK is not a finite decimal number: " and the value, and the
// same for each key). A row whose date is not later than the row before it throws
// std::runtime_error ("DELTET/DELTA_AT row's date is not later than the previous row's in LSK: "
// and the row). CR, LF and CR LF all end a line.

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

// Parses the kernel text at `path` into a fresh NaifLsk (defaults first, whatever was loaded
// before). Does not touch the process-wide state. A name holding a NUL is refused before the file
// is opened (path_from_utf8, std::invalid_argument). A line longer than 1 MiB is refused
// ("NAIF LSK line is too long"); text quoted from the file in a message is made valid UTF-8.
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
