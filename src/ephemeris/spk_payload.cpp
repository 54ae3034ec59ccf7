// SPK segment payload readers, types 2, 3 and 13 (NAIF "SPK Required Reading").

#include <cmath>
#include <limits>
#include <stdexcept>

#include "zuvra/native/daf.hpp"
#include "zuvra/native/int32_conversion.hpp"
#include "zuvra/native/spk.hpp"

namespace zuvra::native {

namespace {

// Two error texts handed to the helpers below. The first is thrown for a negative or failed seek,
// the second for a short read or a word count larger than the file holds, so each caller names its
// own part of the segment.
struct PayloadMessages {
    const char* seek;
    const char* read;
};

// A double from the file that is to become a 32-bit count: finite and, after truncation toward
// zero, inside the signed 32-bit range.
bool read_int32_count(double value, std::int32_t& out) {
    // The count is written to `out` only when the conversion succeeds; on failure `out` keeps its
    // old value, so callers must test the returned flag before using it.
    const auto exact = exact_int32_truncation(value);
    if (exact) {
        out = *exact;
    }
    return exact.has_value();
}

// Byte offset of 1-based word `word`, in 64 bits.
std::int64_t word_offset(std::int64_t word) { return (word - 1) * 8; }

// The clear() comes first so that an EOF or fail flag left by an earlier read, or by
// stream_length's seek to the end, does not make this seek fail. A negative offset is refused
// before seekg; word_offset gives one for word 0 or any lower word.
void seek_or_throw(std::istream& stream, std::int64_t offset, const char* message) {
    stream.clear();
    if (offset < 0) {
        throw std::runtime_error(message);
    }
    stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!stream.good()) {
        throw std::runtime_error(message);
    }
}

// The stream's length in bytes; the position is left at the end.
std::int64_t stream_length(std::istream& stream, const char* seek_message) {
    // Clearing the state first lets a stream left at EOF by an earlier read still be measured.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    // tellg reports -1 when it fails, which the end < 0 test catches.
    if (!stream.good() || end < 0) {
        throw std::runtime_error(seek_message);
    }
    return static_cast<std::int64_t>(end);
}

// `count` raw 8-byte words from word address `first_word`. The words must lie inside the stream,
// tested before the buffer is allocated, so a size read from a damaged file cannot make the reader
// allocate or read beyond the file.
std::vector<unsigned char> read_words(std::istream& stream, std::int64_t first_word,
                                      std::uint64_t count, const PayloadMessages& messages) {
    // Word 1 is byte 0, so a first_word of 0 or below gives a negative offset, refused before any
    // seek.
    const std::int64_t offset = word_offset(first_word);
    if (offset < 0) {
        stream.clear();
        throw std::runtime_error(messages.seek);
    }
    // The stream is measured before seeking, because stream_length leaves the position at the end.
    const std::int64_t length = stream_length(stream, messages.seek);
    seek_or_throw(stream, offset, messages.seek);
    // Only whole words after the offset count; a trailing partial word does not. Example: length
    // 100 and offset 80 leave 20 bytes, which is 2 words.
    const std::uint64_t available =
        offset >= length ? 0 : static_cast<std::uint64_t>(length - offset) / 8;
    // Since count is at most length / 8, count * 8 below cannot overflow.
    if (count > available) {
        throw std::runtime_error(messages.read);
    }
    std::vector<unsigned char> buffer(count * 8);
    stream.read(reinterpret_cast<char*>(buffer.data()),
                static_cast<std::streamsize>(buffer.size()));
    // A read that comes up short despite the length test still throws.
    if (stream.gcount() != static_cast<std::streamsize>(buffer.size())) {
        throw std::runtime_error(messages.read);
    }
    return buffer;
}

// The `bytes` bytes starting at `offset` into `out` (a trailer).
void read_trailer(std::istream& stream, std::int64_t offset, unsigned char* out, std::size_t bytes,
                  const PayloadMessages& messages) {
    // No length test here, since callers pass a small fixed buffer and a short read throws.
    seek_or_throw(stream, offset, messages.seek);
    stream.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(bytes));
    if (stream.gcount() != static_cast<std::streamsize>(bytes)) {
        throw std::runtime_error(messages.read);
    }
}

}  // namespace

// start_i and end_i are the 1-based word addresses of the segment's first and last words. Type 2
// gives three polynomial components per record and type 3 gives six; any other type throws before
// anything is read.
ChebyshevPayload read_spk_chebyshev_payload_stream(std::istream& stream, std::int32_t start_i,
                                                   std::int32_t end_i, bool little_endian,
                                                   std::int32_t data_type, bool descending) {
    std::int32_t component_count = 0;
    if (data_type == 2) {
        component_count = 3;
    } else if (data_type == 3) {
        component_count = 6;
    } else {
        throw std::runtime_error("only SPK type 2 and type 3 payloads are supported");
    }

    // Trailer: INIT, INTLEN, RSIZE, N in the segment's last four words.
    unsigned char trailer[32];
    // The end address is widened to 64 bits before the 3 is subtracted, so an end_i near the int32
    // minimum does not overflow. The resulting offset is then negative and refused.
    read_trailer(stream, word_offset(static_cast<std::int64_t>(end_i) - 3), trailer, sizeof trailer,
                 {"failed to seek SPK segment metadata", "failed to read SPK segment metadata"});

    ChebyshevPayload payload;
    payload.init = daf_decode_f64(trailer, little_endian);
    payload.intlen = daf_decode_f64(trailer + 8, little_endian);
    // && stops after a failed RSIZE, so N is decoded only when RSIZE is a valid count.
    const bool sized =
        read_int32_count(daf_decode_f64(trailer + 16, little_endian), payload.record_size) &&
        read_int32_count(daf_decode_f64(trailer + 24, little_endian), payload.record_count);
    // A record size must exceed 2 because the two leading words of each record are skipped when
    // copying below.
    if (!sized || payload.record_size <= 2 || payload.record_count <= 0) {
        throw std::runtime_error("invalid SPK record sizing in segment payload");
    }
    payload.component_count = component_count;
    // Integer division drops leftover words. Example: type 2 with RSIZE 41 gives (41 - 2) / 3 = 13
    // coefficients per component.
    payload.coefficient_count = (payload.record_size - 2) / component_count;
    // Example: type 3 with RSIZE 7 gives 5 / 6 = 0 and is refused.
    if (payload.coefficient_count < 1) {
        throw std::runtime_error("invalid SPK coefficient count in segment payload");
    }

    // Both values are positive int32 here, so their 64-bit product cannot wrap; read_words then
    // checks it against the file length.
    const auto record_size = static_cast<std::uint64_t>(payload.record_size);
    const auto record_count = static_cast<std::uint64_t>(payload.record_count);
    const std::vector<unsigned char> block = read_words(
        stream, start_i, record_count * record_size,
        {"failed to seek SPK coefficient payload", "failed to read SPK coefficient payload"});

    const auto k_count = static_cast<std::uint64_t>(payload.coefficient_count);
    const auto c_count = static_cast<std::uint64_t>(component_count);
    payload.coefficients.resize(record_count * c_count * k_count);
    for (std::uint64_t i = 0; i < record_count; ++i) {
        for (std::uint64_t c = 0; c < c_count; ++c) {
            // source is the word index in the block: skip whole records, then the record's two
            // leading words, then earlier components. target packs the output by record, then
            // component, then coefficient. Example: RSIZE 41, 13 coefficients, i = 1, c = 2 gives
            // source 41 + 2 + 26 = 69 and target (3 + 2) * 13 = 65.
            const std::uint64_t source = i * record_size + 2 + c * k_count;
            const std::uint64_t target = (i * c_count + c) * k_count;
            for (std::uint64_t k = 0; k < k_count; ++k) {
                const double value = daf_decode_f64(block.data() + 8 * (source + k), little_endian);
                // When descending, each component's run is reversed so its highest-degree
                // coefficient comes first; otherwise file order (c_0 first) is kept.
                payload.coefficients[target + (descending ? k_count - 1 - k : k)] = value;
            }
        }
    }
    return payload;
}

// Opens the file at `path` and always asks for descending coefficient order.
ChebyshevPayload read_spk_chebyshev_payload_path(const std::string& path, std::int32_t start_i,
                                                 std::int32_t end_i, bool little_endian,
                                                 std::int32_t data_type) {
    std::ifstream stream = open_daf_file(path);
    return read_spk_chebyshev_payload_stream(stream, start_i, end_i, little_endian, data_type,
                                             true);
}

Type13Payload read_spk_type13_payload_stream(std::istream& stream, std::int32_t start_i,
                                             std::int32_t end_i, bool little_endian) {
    // Trailer: window size minus one, then N, in the segment's last two words.
    unsigned char trailer[16];
    // end_i - 1 is the segment's second-to-last word, where the two-word trailer begins.
    read_trailer(stream, word_offset(static_cast<std::int64_t>(end_i) - 1), trailer, sizeof trailer,
                 {"failed to seek SPK type 13 trailer", "failed to read SPK type 13 trailer"});

    Type13Payload payload;
    std::int32_t window_minus_one = 0;
    const bool sized =
        read_int32_count(daf_decode_f64(trailer, little_endian), window_minus_one) &&
        read_int32_count(daf_decode_f64(trailer + 8, little_endian), payload.record_count);
    // Widened before adding one so that a decoded INT32_MAX does not overflow; a negative decoded
    // value gives a size below 1, which is refused.
    payload.window_size = static_cast<std::int64_t>(window_minus_one) + 1;
    if (!sized || payload.record_count < 1 || payload.window_size < 1) {
        throw std::runtime_error("invalid SPK type 13 payload sizing");
    }

    // States, epochs, the epoch directory (one entry per 100 epochs after the first hundred) and
    // the trailer fill the segment exactly.
    const std::int64_t n = payload.record_count;
    // span is the segment length minus one. The segment holds 6n state words, n epochs, (n - 1) /
    // 100 directory entries and 2 trailer words. Example: n = 250 gives 1750 + 2 + 1 = 1753.
    const std::int64_t span = static_cast<std::int64_t>(end_i) - static_cast<std::int64_t>(start_i);
    if (span != 7 * n + (n - 1) / 100 + 1) {
        throw std::runtime_error("SPK type 13 payload length does not match descriptor bounds");
    }

    const auto count = static_cast<std::uint64_t>(n);
    // Only the 6n state words and n epochs are read; the directory and trailer are not needed.
    const std::vector<unsigned char> block =
        read_words(stream, start_i, 7 * count,
                   {"failed to seek SPK type 13 payload", "failed to read SPK type 13 payload"});

    payload.states.resize(6 * count);
    payload.epochs_seconds.resize(count);
    for (std::uint64_t j = 0; j < count; ++j) {
        for (std::uint64_t c = 0; c < 6; ++c) {
            // The file stores the six values of each record contiguously, while payload.states is
            // component-major: all x values, then all y, and so on. Example: count 4, j = 2, c = 1
            // reads word 13 and writes index 6.
            payload.states[c * count + j] =
                daf_decode_f64(block.data() + 8 * (6 * j + c), little_endian);
        }
        // The epochs follow all 6 * count state words.
        payload.epochs_seconds[j] =
            daf_decode_f64(block.data() + 8 * (6 * count + j), little_endian);
    }
    return payload;
}

// Opens the file at `path` and reads from its start.
Type13Payload read_spk_type13_payload_path(const std::string& path, std::int32_t start_i,
                                           std::int32_t end_i, bool little_endian) {
    std::ifstream stream = open_daf_file(path);
    return read_spk_type13_payload_stream(stream, start_i, end_i, little_endian);
}

}  // namespace zuvra::native
