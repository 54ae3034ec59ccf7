/*
 * Builds a filesystem path from raw name bytes and refuses any NUL byte; on Windows the bytes are
 * read as UTF-8 rather than the active code page.
 */
#include "zuvra/native/file_path.hpp"

#include <stdexcept>

#include "zuvra/native/text.hpp"

namespace zuvra::native {

std::filesystem::path path_from_file_system_bytes(const std::string& name) {
    if (name.find('\0') != std::string::npos) {
        throw std::invalid_argument("file name holds a NUL byte: " + valid_utf8(name));
    }
#ifdef _WIN32
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
    return std::filesystem::path(name);
#endif
}

}  // namespace zuvra::native
