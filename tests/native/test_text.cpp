// Quoted text in messages: valid UTF-8 kept, each maximal ill-formed subpart one U+FFFD, the same
// as Python's bytes.decode("utf-8", "replace"), and a NUL shown as \x00. Stored text read back
// keeps its NUL.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "zuvra/native/text.hpp"

namespace zn = zuvra::native;

TEST(ValidUtf8, KeepsWellFormedTextAndReplacesEachIllFormedSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        // Kept as written: a literal split in two ("\xE2\x82" "A") ends a hex escape, and
        // clang-format would put each half on a line of its own.
        // clang-format off
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x95", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x95"},
        {"@1972-JAN-\xF1", "@1972-JAN-" + fffd},
        {"\xF1\x80\x80", fffd},                       // truncated four-byte sequence: one subpart
        {"\xC0\xAF", fffd + fffd},                    // overlong lead byte
        {"\xED\xA0\x80", fffd + fffd + fffd},         // surrogate: E0 A0 not in ED's range
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"a\x80" "b", "a" + fffd + "b"},
        {"\xE2\x82", fffd},
        {"\xE2\x82" "A", fffd + "A"},
        {std::string("\0", 1), "\\x00"},
        {std::string("top_hat\0x", 9), "top_hat\\x00x"},
        {std::string("\0\xC3\0\xC3\xA9", 5), "\\x00" + fffd + "\\x00\xC3\xA9"},
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zn::valid_utf8(c.in), c.out) << c.in;
        // The same replacement, each NUL kept as it is.
        std::string kept = c.out;
        for (std::size_t at; (at = kept.find("\\x00")) != std::string::npos;) {
            kept.replace(at, 4, 1, '\0');
        }
        EXPECT_EQ(zn::replace_ill_formed_utf8(c.in), kept) << c.in;
    }
}

TEST(FirstCharacterUtf8, QuotesOneWholeCharacterByTheSameRule) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        // Kept as written, as above.
        // clang-format off
        {"", ""},
        {"P", "P"},
        {"\xC3\xA9P", "\xC3\xA9"},
        {"\xF0\x9F\x8C\x95x", "\xF0\x9F\x8C\x95"},
        {"\xFFP", fffd},
        {"\xE2\x82" "A", fffd},
        {std::string("\0P", 2), "\\x00"},
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zn::first_character_utf8(c.in), c.out) << c.in;
    }
}

TEST(CutUtf8, CutsLongTextAtACharactersBoundary) {
    const std::string e_acute = "\xC3\xA9";
    const std::string moon = "\xF0\x9F\x8C\x95";
    const struct {
        std::string in;
        std::size_t longest;
        std::string out;
    } cases[] = {
        // clang-format off
        {"", 0, ""},
        {"abc", 3, "abc"},                              // no longer than the bound: whole
        {"abcd", 3, "abc..."},
        {"a" + e_acute + e_acute, 4, "a" + e_acute + "..."},   // 5 bytes: the second cut whole
        {"a" + e_acute + e_acute, 5, "a" + e_acute + e_acute},
        {"x" + std::string(60, 'y'), 2, "xy..."},
        {moon + moon, 7, moon + "..."},                 // never three bytes of the second
        {moon + moon, 3, "..."},
        {"\xE2\x82" "AB", 3, "\xE2\x82" "A..."},         // an ill-formed subpart is one unit
        {"\xF0\x9F\x8C" "AB", 2, "..."},
        {"ab\x80\x80\x80\x80\x80", 4, "ab\x80\x80..."}, // stray continuation bytes, one each
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zn::cut_utf8(c.in, c.longest), c.out) << c.in << " " << c.longest;
    }
}
