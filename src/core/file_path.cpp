#include "zuvra/native/file_path.hpp"

#include <stdexcept>

#include "zuvra/native/text.hpp"

namespace zuvra::native {

std::filesystem::path path_from_utf8(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        throw std::invalid_argument("file name holds a NUL byte: " + valid_utf8(text));
    }
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zuvra::native
