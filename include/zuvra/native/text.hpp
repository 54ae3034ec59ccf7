#pragma once
// Text quoted in error messages: a caller's selector, a file name, a token read from a file.
// Messages reach Python as str, so quoted text is made valid UTF-8 first; an error must never turn
// into UnicodeDecodeError on its way out.

#include <string>
#include <string_view>

namespace zuvra::native {

// `text` with every well-formed UTF-8 sequence kept and every byte that does not begin or continue
// one replaced by U+FFFD (one replacement per maximal ill-formed subpart, as Unicode 15, ch. 3,
// "U+FFFD Substitution of Maximal Subparts", and Python's "replace" error handler do).
std::string valid_utf8(std::string_view text);

// The first character of `text` for a message that quotes a one-character code: its first
// well-formed UTF-8 sequence whole, or one U+FFFD for the ill-formed subpart it begins with; empty
// for empty text.
std::string first_character_utf8(std::string_view text);

}  // namespace zuvra::native
