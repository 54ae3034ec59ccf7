#pragma once
// NAIF DAF (Double precision Array File) container: the file record and the chain of summary and
// name records, in either byte order. NAIF "DAF Required Reading" describes the format.
//
// Addressing: record n (1-based, 1024 bytes) starts at byte ((n - 1) mod 2^32) * 1024; word w
// (1-based, one 8-byte double) starts at byte (w - 1) * 8. Offsets are 64-bit.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace zuvra::native {

inline constexpr std::size_t DAF_RECORD_BYTES = 1024;

using DafRecord = std::array<unsigned char, DAF_RECORD_BYTES>;

// A field of the file record (record 1): its first byte and its length in bytes.
struct DafField {
    std::size_t offset;
    std::size_t length;
    constexpr std::size_t end() const { return offset + length; }
};

// The fields of the file record in file order, every byte of the record in one of them. Numbers
// are in the file's byte order. ("NAIF/DAF" files, older, end after FREE: the rest is not read
// but for the FTP check.)
namespace daf_file_record {
inline constexpr DafField LOCIDW{0, 8};      // identification word, "DAF/SPK", "NAIF/DAF", ...
inline constexpr DafField ND{8, 4};          // unsigned 32-bit: doubles per summary
inline constexpr DafField NI{12, 4};         // unsigned 32-bit: integers per summary
inline constexpr DafField LOCIFN{16, 60};    // internal file name, text (not read)
inline constexpr DafField FWARD{76, 4};      // unsigned 32-bit: first summary record (0: none)
inline constexpr DafField BWARD{80, 4};      // unsigned 32-bit: last summary record
inline constexpr DafField FREE{84, 4};       // unsigned 32-bit: first free word address
inline constexpr DafField LOCFMT{88, 8};     // binary format marker, "LTL-IEEE" or "BIG-IEEE"
inline constexpr DafField PRENUL{96, 603};   // NUL bytes
inline constexpr DafField FTPSTR{699, 28};   // FTP validation string
inline constexpr DafField PSTNUL{727, 297};  // NUL bytes
static_assert(ND.offset == LOCIDW.end() && NI.offset == ND.end() && LOCIFN.offset == NI.end() &&
              FWARD.offset == LOCIFN.end() && BWARD.offset == FWARD.end() &&
              FREE.offset == BWARD.end() && LOCFMT.offset == FREE.end() &&
              PRENUL.offset == LOCFMT.end() && FTPSTR.offset == PRENUL.end() &&
              PSTNUL.offset == FTPSTR.end() && PSTNUL.end() == DAF_RECORD_BYTES);
// The bytes in which the FTP validation string is looked for (NAIF's toolkit reads characters
// 500 to 1000 of the record): FTPSTR and some 200 bytes on either side.
inline constexpr DafField FTP_SEARCH{499, 501};
static_assert(FTP_SEARCH.offset < FTPSTR.offset && FTPSTR.end() < FTP_SEARCH.end());
}  // namespace daf_file_record

// The FTP validation string that NAIF's writers put in the FTPSTR field: the delimiters "FTPSTR:"
// and ":ENDFTP" around the bytes that a text-mode (ASCII) transfer alters (CR, LF, CR LF, CR NUL,
// bytes with the high bit set, DLE). A transfer that converts line ends changes or shifts them.
inline constexpr std::string_view DAF_FTP_VALIDATION_STRING{
    "FTPSTR:\r:\n:\r\n:\r\x00:\x81:\x10\xce:ENDFTP", 28};
static_assert(DAF_FTP_VALIDATION_STRING.size() == daf_file_record::FTPSTR.length &&
              DAF_FTP_VALIDATION_STRING.starts_with("FTPSTR") &&
              DAF_FTP_VALIDATION_STRING.ends_with(":ENDFTP"));

// The test characters of the string: the 16 bytes between "FTPSTR" and "ENDFTP".
constexpr std::string_view daf_ftp_test_characters() {
    return DAF_FTP_VALIDATION_STRING.substr(6, DAF_FTP_VALIDATION_STRING.size() - 12);
}

// One summary. For ND = 2, NI = 6 (SPK) the named fields repeat doubles[0..1] and ints[0..5];
// for any other layout they are 0.
struct DafSummary {
    std::string name;                // name bytes with leading and trailing blanks (0x20) removed
    std::vector<double> doubles;     // ND doubles
    std::vector<std::int32_t> ints;  // NI integers
    double start_et = 0.0;           // coverage start, TDB seconds past J2000
    double end_et = 0.0;             // coverage end, TDB seconds past J2000
    std::int32_t target = 0;
    std::int32_t center = 0;
    std::int32_t frame = 0;
    std::int32_t data_type = 0;
    std::int32_t start_i = 0;  // first word of the segment's data, 1-based
    std::int32_t end_i = 0;    // last word of the segment's data

    friend bool operator==(const DafSummary&, const DafSummary&) = default;
};

struct DafCatalog {
    std::string locidw;  // identification word, trailing blanks removed
    std::string locfmt;  // "LTL-IEEE" or "BIG-IEEE"
    std::uint32_t nd = 0;
    std::uint32_t ni = 0;
    std::uint32_t fward = 0;  // first summary record (0: none)
    std::uint32_t bward = 0;  // kept, not used
    std::uint32_t free = 0;   // kept, not used
    bool little_endian = true;
    std::vector<DafSummary> summaries;  // chain order

    friend bool operator==(const DafCatalog&, const DafCatalog&) = default;
};

// Decoding of file values in the file's byte order, independent of the machine's.
inline std::uint32_t daf_decode_u32(const unsigned char* bytes, bool little_endian) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int b = little_endian ? 3 - i : i;
        v = (v << 8) | bytes[b];
    }
    return v;
}

inline std::int32_t daf_decode_i32(const unsigned char* bytes, bool little_endian) {
    return static_cast<std::int32_t>(daf_decode_u32(bytes, little_endian));
}

inline double daf_decode_f64(const unsigned char* bytes, bool little_endian) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int b = little_endian ? 7 - i : i;
        v = (v << 8) | bytes[b];
    }
    return std::bit_cast<double>(v);
}

// The 1024 bytes of record `record` (zero-filled first). The stream's state is cleared before the
// seek. std::runtime_error "failed to seek DAF record" or "failed to read full DAF record".
DafRecord read_daf_record(std::istream& stream, std::uint32_t record);

// Parses the container through a caller-owned binary stream (seeks to byte 0 first). Every failure
// is a std::runtime_error; no partial catalog is returned. The FTP validation string is checked
// once the identification word is known, in the bytes FTP_SEARCH: the test characters between the
// last "ENDFTP" and the last "FTPSTR" before it, trailing blanks dropped, are sound when they are
// a part of daf_ftp_test_characters() (an older, shorter string) or hold all of them (a longer
// one); bytes holding neither delimiter word predate the string (older writers leave NUL or blank
// bytes there) and are accepted; any other file was damaged by a text-mode transfer ("DAF file
// record's FTP validation string is damaged: the file was corrupted by a text-mode (ASCII)
// transfer"). A summary chain that comes back to a record it has already visited fails at once, so
// the catalog never holds more summaries than the file's distinct records carry.
DafCatalog read_daf_catalog_stream(std::istream& stream);

// Opens the kernel file at `path`, the file-system bytes of its name as Python hands them over,
// for binary reading; std::runtime_error "unable to open DAF file". The name reaches the file
// system through path_from_file_system_bytes, so names outside the system code page open on
// Windows and a name holding a NUL is refused first (std::invalid_argument). Every reader of a
// kernel by name opens it here.
std::ifstream open_daf_file(const std::string& path);

// Opens `path` (file-system bytes) as a binary file, parses it and closes it ("unable to open DAF
// file").
DafCatalog read_daf_catalog_path(const std::string& path);

}  // namespace zuvra::native
