#pragma once
// Text quoted in error messages (a caller's selector, a file name, a token read from a file) and
// stored text read back as str. Both reach Python as str, so the text is made valid UTF-8 first:
// an error must never turn into UnicodeDecodeError on its way out, nor a field on being read.

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvra::native {

// The one rule for text echoed in a message: every well-formed UTF-8 sequence kept, every byte
// that does not begin or continue one replaced by U+FFFD (one replacement per maximal ill-formed
// subpart, as Unicode 15, ch. 3, "U+FFFD Substitution of Maximal Subparts", and Python's "replace"
// error handler do), and each NUL shown as the four characters \x00: a message travels as a C
// string to Python, and would otherwise end at the first NUL.
std::string valid_utf8(std::string_view text);

// The same replacement without the NUL rule, for stored text that Python reads back as str (a
// record's name or description): such text round-trips whole, NUL included.
std::string replace_ill_formed_utf8(std::string_view text);

// The first character of `text` for a message that quotes a one-character code, by the rule of
// valid_utf8: its first well-formed UTF-8 sequence whole (a NUL as \x00), or one U+FFFD for the
// ill-formed subpart it begins with; empty for empty text.
std::string first_character_utf8(std::string_view text);

// Text cut to at most `longest` bytes for a message, at a character's boundary: `text` whole when
// it is no longer, otherwise its longest prefix of whole characters (well-formed sequences or
// maximal ill-formed subparts, as valid_utf8 reads them) within `longest` bytes, followed by
// "...". A cut never splits a character, so the message stays valid UTF-8 when the text was.
std::string cut_utf8(std::string_view text, std::size_t longest);

}  // namespace zuvra::native
