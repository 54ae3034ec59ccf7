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
    const auto offset = static_cast<std::streamoff>(static_cast<std::uint64_t>(index) * DAF_RECORD_BYTES);
    stream.clear();
    stream.seekg(offset, std::ios::beg);
    if (!stream.good()) {
        throw std::runtime_error("failed to seek DAF record");
    }
    stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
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

DafCatalog read_daf_catalog_stream(std::istream& stream) {
    const DafRecord file_record = read_daf_record(stream, 1);

    DafCatalog catalog;
    const std::string idw = trim_trailing_blanks(record_text(file_record, 0, 8));
    if (idw == "NAIF/DAF") {
        // Pre-LOCFMT files: the byte order is the one in which ND reads as 2 (SPK's value).
        if (daf_decode_u32(file_record.data() + 8, true) == 2) {
            catalog.little_endian = true;
            catalog.locfmt = "LTL-IEEE";
        } else if (daf_decode_u32(file_record.data() + 8, false) == 2) {
            catalog.little_endian = false;
            catalog.locfmt = "BIG-IEEE";
        } else {
            throw std::runtime_error("unable to determine endianness for NAIF/DAF file");
        }
    } else {
        if (!idw.starts_with("DAF/")) {
            throw std::runtime_error("file is not a recognized DAF kernel");
        }
        const std::string locfmt = trim_trailing_blanks(record_text(file_record, 88, 8));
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

    const bool le = catalog.little_endian;
    catalog.nd = daf_decode_u32(file_record.data() + 8, le);
    catalog.ni = daf_decode_u32(file_record.data() + 12, le);
    catalog.fward = daf_decode_u32(file_record.data() + 76, le);
    catalog.bward = daf_decode_u32(file_record.data() + 80, le);
    catalog.free = daf_decode_u32(file_record.data() + 84, le);

    if (catalog.nd == 0 || catalog.ni == 0) {
        throw std::runtime_error("DAF summary format must contain double and integer components");
    }
    const std::uint64_t nd = catalog.nd;
    const std::uint64_t ni = catalog.ni;
    const std::uint64_t summary_bytes = 8 * (nd + (ni + 1) / 2);
    if (summary_bytes - 1 > 999) {
        throw std::runtime_error("DAF summary format does not fit in a summary record");
    }
    const std::uint64_t per_record = 1000 / summary_bytes;
    const bool spk_layout = nd == 2 && ni == 6;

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
        const DafRecord name_record =
            read_daf_name_record(stream, record + 1u, nsum, per_record, summary_bytes);

        if (!is_count_in_range(next, 4294967295.0) ||
            !is_count_in_range(nsum, static_cast<double>(per_record))) {
            throw std::runtime_error("invalid DAF summary record control values");
        }

        const auto count = static_cast<std::uint64_t>(nsum);
        for (std::uint64_t j = 0; j < count; ++j) {
            DafSummary summary;
            summary.name = trim_blanks(record_text(name_record, j * summary_bytes, summary_bytes));
            const unsigned char* p = summary_record.data() + 24 + j * summary_bytes;
            summary.doubles.resize(nd);
            for (std::uint64_t k = 0; k < nd; ++k) {
                summary.doubles[k] = daf_decode_f64(p + 8 * k, le);
            }
            p += 8 * nd;
            summary.ints.resize(ni);
            for (std::uint64_t k = 0; k < ni; ++k) {
                summary.ints[k] = daf_decode_i32(p + 4 * k, le);
            }
            if (spk_layout) {
                summary.start_et = summary.doubles[0];
                summary.end_et = summary.doubles[1];
                summary.target = summary.ints[0];
                summary.center = summary.ints[1];
                summary.frame = summary.ints[2];
                summary.data_type = summary.ints[3];
                summary.start_i = summary.ints[4];
                summary.end_i = summary.ints[5];
            }
            catalog.summaries.push_back(std::move(summary));
        }
        record = static_cast<std::uint32_t>(next);
    }
    return catalog;
}

std::ifstream open_daf_file(const std::string& path) {
    std::ifstream stream(path_from_utf8(path), std::ios::binary);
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
