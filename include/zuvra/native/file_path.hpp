#pragma once
// File names arrive from Python as the bytes the operating system names the file by: a str
// encoded with the file-system encoding and its error handler (surrogateescape on POSIX, so that
// a name read from a folder whose names are not UTF-8 comes back to the same bytes), a bytes
// object as it is, an os.PathLike through its __fspath__. On POSIX those bytes are the name; on
// Windows the file-system encoding is UTF-8, and the path is built from UTF-8 so that names
// outside the system code page stay intact where the narrow-string constructor would read them in
// that code page.

#include <filesystem>
#include <string>

namespace zuvra::native {

// The path named by the file-system bytes `name`, for every opener of the module's files. A name
// holding a NUL is refused before the file system sees it: opening passes a C string, which would
// end at the NUL and so open a file other than the one named. std::invalid_argument "file name
// holds a NUL byte: " followed by the name (valid_utf8, which shows the NUL as \x00).
std::filesystem::path path_from_file_system_bytes(const std::string& name);

}  // namespace zuvra::native
