#pragma once
// File names arrive from Python as UTF-8 text. Building the path from a UTF-8 string keeps
// non-ASCII names intact where the narrow-string constructor would read them in the system code
// page (Windows).

#include <filesystem>
#include <string>

namespace zuvra::native {

inline std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zuvra::native
