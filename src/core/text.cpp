#include "zuvra/native/text.hpp"

#include <cstddef>

namespace zuvra::native {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr std::string_view NUL_SHOWN = "\\x00";

// The length of the well-formed sequence that starts at text[i], or 0 with `consumed` set to the
// length of the maximal ill-formed subpart (at least 1). Unicode Table 3-7 gives the second-byte
// ranges that exclude overlong forms, surrogates and code points above U+10FFFF.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t& consumed) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k < length && i + k < text.size(); ++k) {
        const unsigned char next = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (next < lo || next > hi) {
            break;
        }
    }
    if (k == length) {
        return length;
    }
    consumed = k;
    return 0;
}

// Appends the character that starts at text[i] and returns its length in bytes: a well-formed
// sequence as it stands, an ill-formed subpart as one U+FFFD, and, when `show_nul`, a NUL as the
// four characters \x00.
std::size_t append_character(std::string& out, std::string_view text, std::size_t i,
                             bool show_nul) {
    std::size_t consumed = 0;
    const std::size_t length = sequence_length(text, i, consumed);
    if (length == 0) {
        out.append(REPLACEMENT_CHARACTER);
        return consumed;
    }
    if (show_nul && text[i] == '\0') {
        out.append(NUL_SHOWN);
    } else {
        out.append(text.substr(i, length));
    }
    return length;
}

std::string convert(std::string_view text, bool show_nul) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        i += append_character(out, text, i, show_nul);
    }
    return out;
}

}  // namespace

std::string valid_utf8(std::string_view text) { return convert(text, /*show_nul=*/true); }

std::string replace_ill_formed_utf8(std::string_view text) {
    return convert(text, /*show_nul=*/false);
}

std::string first_character_utf8(std::string_view text) {
    std::string out;
    if (!text.empty()) {
        append_character(out, text, 0, /*show_nul=*/true);
    }
    return out;
}

std::string cut_utf8(std::string_view text, std::size_t longest) {
    if (text.size() <= longest) {
        return std::string(text);
    }
    std::size_t cut = 0;
    while (cut < text.size()) {
        std::size_t consumed = 0;
        const std::size_t length = sequence_length(text, cut, consumed);
        const std::size_t next = cut + (length != 0 ? length : consumed);
        if (next > longest) {
            break;
        }
        cut = next;
    }
    return std::string(text.substr(0, cut)) + "...";
}

}  // namespace zuvra::native
