#pragma once
// File names arrive from Python as UTF-8 text. Building the path from a UTF-8 string keeps
// non-ASCII names intact where the narrow-string constructor would read them in the system code
// page (Windows).

#include <filesystem>
#include <string>

namespace zuvra::native {

// The path named by the UTF-8 text `text`, for every opener of the module's files. A name holding
// a NUL is refused before the file system sees it: opening passes a C string, which would end at
// the NUL and so open a file other than the one named. std::invalid_argument "file name holds a
// NUL byte: " followed by the name (valid_utf8, which shows the NUL as \x00).
std::filesystem::path path_from_utf8(const std::string& text);

}  // namespace zuvra::native
