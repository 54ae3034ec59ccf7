#include "zuvra/native/daf.hpp"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "zuvra/native/file_path.hpp"

namespace zuvra::native {

namespace {

// A chain of this many summary records is accepted; one more visit is refused.
constexpr std::uint64_t MAX_SUMMARY_RECORD_VISITS = 1'000'000;

std::string trim_trailing_blanks(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') {
        --end;
    }
    return std::string(text.substr(0, end));
}

std::string trim_blanks(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && text[begin] == ' ') {
        ++begin;
    }
    return trim_trailing_blanks(text.substr(begin));
}

std::string_view record_text(const DafRecord& record, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const char*>(record.data()) + offset, length};
}

std::string_view field_text(const DafRecord& file_record, DafField field) {
    return record_text(file_record, field.offset, field.length);
}

std::uint32_t field_u32(const DafRecord& file_record, DafField field, bool little_endian) {
    return daf_decode_u32(file_record.data() + field.offset, little_endian);
}

// A control value of a summary record (NEXT or NSUM): finite, integral and within [0, limit].
bool is_count_in_range(double value, double limit) {
    return std::isfinite(value) && value >= 0.0 && value <= limit && std::floor(value) == value;
}

// Seeks to record `record` and reads up to its 1024 bytes into `buffer` (zero-filled first);
// returns the number of bytes read. (record - 1) wraps modulo 2^32 before it is widened, as the
// container's unsigned arithmetic does. std::runtime_error "failed to seek DAF record".
std::uint64_t read_record_bytes(std::istream& stream, std::uint32_t record, DafRecord& buffer) {
    buffer.fill(0);
    const std::uint32_t index = record - 1u;
    const auto offset =
        static_cast<std::streamoff>(static_cast<std::uint64_t>(index) * DAF_RECORD_BYTES);
    stream.clear();
    stream.seekg(offset, std::ios::beg);
    if (!stream.good()) {
        throw std::runtime_error("failed to seek DAF record");
    }
    stream.read(reinterpret_cast<char*>(buffer.data()),
                static_cast<std::streamsize>(buffer.size()));
    return static_cast<std::uint64_t>(stream.gcount());
}

// The name record of a summary record. NAIF's toolkit writes character records 1000 bytes long, so
// a file whose chain ends in a fresh summary record ends 1000 bytes into that record's name record.
// A name record that ends early is read as zero-filled when it still holds all `nsum` names of
// `summary_bytes` bytes each (`nsum` is not yet checked here: a value outside [0, per_record]
// keeps the full-record requirement). Every other short read fails as read_daf_record does.
DafRecord read_daf_name_record(std::istream& stream, std::uint32_t record, double nsum,
                               std::uint64_t per_record, std::uint64_t summary_bytes) {
    DafRecord buffer;
    const std::uint64_t read = read_record_bytes(stream, record, buffer);
    if (read != buffer.size()) {
        const bool names_present = is_count_in_range(nsum, static_cast<double>(per_record)) &&
                                   read >= static_cast<std::uint64_t>(nsum) * summary_bytes;
        if (!names_present) {
            throw std::runtime_error("failed to read full DAF record");
        }
    }
    return buffer;
}

}  // namespace

DafRecord read_daf_record(std::istream& stream, std::uint32_t record) {
    DafRecord buffer;
    if (read_record_bytes(stream, record, buffer) != buffer.size()) {
        throw std::runtime_error("failed to read full DAF record");
    }
    return buffer;
}

namespace {

// The FTP validation string of a file whose identification is known, found as NAIF's toolkit
// finds it: the last "ENDFTP" within bytes 499 to 999 of the record and the last "FTPSTR" before
// it, so that a string its writer placed elsewhere in that span, or moved by a few bytes, is still
// read. The test characters between them (trailing blanks dropped) are sound when they are a part
// of this toolkit's test characters (an older writer's shorter string) or hold all of them (a later
// writer's longer one); any other text, or one delimiter word without the other, is the damage of
// a text-mode transfer, which changes the CR and LF bytes. A span holding neither word predates the
// string (older writers leave the bytes NUL or blank) and is accepted.
void check_ftp_string(const DafRecord& file_record) {
    using namespace daf_file_record;
    constexpr std::string_view opening = "FTPSTR";
    constexpr std::string_view closing = "ENDFTP";
    const std::string_view span = field_text(file_record, FTP_SEARCH);
    const std::size_t right = span.rfind(closing);
    if (right == std::string_view::npos && span.find(opening) == std::string_view::npos) {
        return;
    }
    const std::string_view expected = daf_ftp_test_characters();
    if (right != std::string_view::npos) {
        const std::size_t left = span.rfind(opening, right);
        if (left != std::string_view::npos) {
            const std::size_t first = left + opening.size();
            std::string_view tests = span.substr(first, right - first);
            while (!tests.empty() && tests.back() == ' ') {
                tests.remove_suffix(1);
            }
            const bool sound = tests.size() <= expected.size()
                                   ? expected.find(tests) != std::string_view::npos
                                   : tests.find(expected) != std::string_view::npos;
            if (!tests.empty() && sound) {
                return;
            }
        }
    }
    throw std::runtime_error(
        "DAF file record's FTP validation string is damaged: the file was corrupted by a "
        "text-mode (ASCII) transfer");
}

// The identification word and the byte order of the file record: a pre-LOCFMT "NAIF/DAF" file is
// read in the order in which ND reads as 2 (SPK's value), a "DAF/" file in the order its LOCFMT
// marker names. The FTP string is checked between the two, so that a damaged transfer is named
// as such before its shifted bytes fail a later check.
void read_format(const DafRecord& file_record, DafCatalog& catalog) {
    using namespace daf_file_record;
    const std::string idw = trim_trailing_blanks(field_text(file_record, LOCIDW));
    const bool pre_locfmt = idw == "NAIF/DAF";
    if (!pre_locfmt && !idw.starts_with("DAF/")) {
        throw std::runtime_error("file is not a recognized DAF kernel");
    }
    check_ftp_string(file_record);
    if (pre_locfmt) {
        if (field_u32(file_record, ND, true) == 2) {
            catalog.little_endian = true;
            catalog.locfmt = "LTL-IEEE";
        } else if (field_u32(file_record, ND, false) == 2) {
            catalog.little_endian = false;
            catalog.locfmt = "BIG-IEEE";
        } else {
            throw std::runtime_error("unable to determine endianness for NAIF/DAF file");
        }
    } else {
        const std::string locfmt = trim_trailing_blanks(field_text(file_record, LOCFMT));
        if (locfmt == "LTL-IEEE") {
            catalog.little_endian = true;
        } else if (locfmt == "BIG-IEEE") {
            catalog.little_endian = false;
        } else {
            throw std::runtime_error("unsupported DAF format marker");
        }
        catalog.locfmt = locfmt;
    }
    catalog.locidw = idw;
}

// The control words of the file record: ND, NI and the forward, backward and free addresses.
void read_control_words(const DafRecord& file_record, DafCatalog& catalog) {
    using namespace daf_file_record;
    const bool le = catalog.little_endian;
    catalog.nd = field_u32(file_record, ND, le);
    catalog.ni = field_u32(file_record, NI, le);
    catalog.fward = field_u32(file_record, FWARD, le);
    catalog.bward = field_u32(file_record, BWARD, le);
    catalog.free = field_u32(file_record, FREE, le);
}

// The size of one summary, ND doubles and NI integers (two to a word), and how many fit in the
// 1000 bytes of a summary record after its three control doubles.
struct SummaryLayout {
    std::uint64_t nd;
    std::uint64_t ni;
    std::uint64_t summary_bytes;
    std::uint64_t per_record;
    bool spk_layout;  // ND = 2 and NI = 6: the SPK and PCK fields are filled
};

SummaryLayout summary_layout(const DafCatalog& catalog) {
    if (catalog.nd == 0 || catalog.ni == 0) {
        throw std::runtime_error("DAF summary format must contain double and integer components");
    }
    const std::uint64_t nd = catalog.nd;
    const std::uint64_t ni = catalog.ni;
    const std::uint64_t summary_bytes = 8 * (nd + (ni + 1) / 2);
    if (summary_bytes - 1 > 999) {
        throw std::runtime_error("DAF summary format does not fit in a summary record");
    }
    return {nd, ni, summary_bytes, 1000 / summary_bytes, nd == 2 && ni == 6};
}

// Summary j of a summary record and the name record that follows it.
DafSummary decode_summary(const DafRecord& summary_record, const DafRecord& name_record,
                          std::uint64_t j, const SummaryLayout& layout, bool le) {
    DafSummary summary;
    summary.name =
        trim_blanks(record_text(name_record, j * layout.summary_bytes, layout.summary_bytes));
    const unsigned char* p = summary_record.data() + 24 + j * layout.summary_bytes;
    summary.doubles.resize(layout.nd);
    for (std::uint64_t k = 0; k < layout.nd; ++k) {
        summary.doubles[k] = daf_decode_f64(p + 8 * k, le);
    }
    p += 8 * layout.nd;
    summary.ints.resize(layout.ni);
    for (std::uint64_t k = 0; k < layout.ni; ++k) {
        summary.ints[k] = daf_decode_i32(p + 4 * k, le);
    }
    if (layout.spk_layout) {
        summary.start_et = summary.doubles[0];
        summary.end_et = summary.doubles[1];
        summary.target = summary.ints[0];
        summary.center = summary.ints[1];
        summary.frame = summary.ints[2];
        summary.data_type = summary.ints[3];
        summary.start_i = summary.ints[4];
        summary.end_i = summary.ints[5];
    }
    return summary;
}

}  // namespace

// The file record, then the chain of summary records from FWARD, each followed by its name record.
DafCatalog read_daf_catalog_stream(std::istream& stream) {
    const DafRecord file_record = read_daf_record(stream, 1);
    DafCatalog catalog;
    read_format(file_record, catalog);
    read_control_words(file_record, catalog);
    const SummaryLayout layout = summary_layout(catalog);
    const bool le = catalog.little_endian;

    std::unordered_set<std::uint32_t> visited;
    std::uint64_t visits = 0;
    std::uint32_t record = catalog.fward;
    while (record != 0) {
        ++visits;
        if (visits > MAX_SUMMARY_RECORD_VISITS || !visited.insert(record).second) {
            throw std::runtime_error("DAF summary record chain is cyclic or unbounded");
        }
        const DafRecord summary_record = read_daf_record(stream, record);
        const double next = daf_decode_f64(summary_record.data(), le);
        const double nsum = daf_decode_f64(summary_record.data() + 16, le);
        const DafRecord name_record = read_daf_name_record(stream, record + 1u, nsum,
                                                           layout.per_record, layout.summary_bytes);

        if (!is_count_in_range(next, 4294967295.0) ||
            !is_count_in_range(nsum, static_cast<double>(layout.per_record))) {
            throw std::runtime_error("invalid DAF summary record control values");
        }

        const auto count = static_cast<std::uint64_t>(nsum);
        for (std::uint64_t j = 0; j < count; ++j) {
            catalog.summaries.push_back(decode_summary(summary_record, name_record, j, layout, le));
        }
        record = static_cast<std::uint32_t>(next);
    }
    return catalog;
}

std::ifstream open_daf_file(const std::string& path) {
    std::ifstream stream(path_from_file_system_bytes(path), std::ios::binary);
    if (!stream.is_open()) {
        throw std::runtime_error("unable to open DAF file");
    }
    return stream;
}

DafCatalog read_daf_catalog_path(const std::string& path) {
    std::ifstream stream = open_daf_file(path);
    return read_daf_catalog_stream(stream);
}

}  // namespace zuvra::native
