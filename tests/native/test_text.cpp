// Quoted text in messages: valid UTF-8 kept, each maximal ill-formed subpart one U+FFFD, the same
// as Python's bytes.decode("utf-8", "replace").

#include <gtest/gtest.h>

#include <string>

#include "zuvra/native/text.hpp"

namespace zn = zuvra::native;

TEST(ValidUtf8, KeepsWellFormedTextAndReplacesEachIllFormedSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zn::valid_utf8(c.in), c.out) << c.in;
    }
}
