// Whole-file reads and in-place writes of small files (no temporary file, no flush, no
// rename), with errors as the operating system's text: "<message> (os error N)".
#pragma once

#include "support/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

Result<std::string> read_whole_file(const std::filesystem::path& path);
// Creates or truncates the file, then writes the bytes.
Result<void> write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

} // namespace support
