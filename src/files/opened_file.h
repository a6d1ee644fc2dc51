// A file handed to the program to open (a path on its command line, at start or from a
// second launch), passed to the front end in two steps: take_pending announces it and moves
// it on, read answers its bytes once.
#pragma once

#include "files/picked_files.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace files {

// The two process-wide slots: the file waiting to be announced, and the one announced and
// waiting to be read.
PathSlot& pending_opened_file();
ChosenSlot& current_opened_file();

// Announces the waiting file: its info (the file then waits for opened_file_read), or null
// when none waits, its lock is poisoned, or its metadata cannot be read (it is dropped).
nlohmann::ordered_json opened_file_take_pending();

// The bytes of the announced file, once. "no opened file", the poisoned-lock text, or the
// system's text of a failed read.
support::Result<platform::host::Bytes> opened_file_read();

// A range of the announced file (read_chosen_file_range), which stays announced so that it
// can be taken in pieces: "no opened file", the poisoned-lock text, or the read's failure.
support::Result<platform::host::Bytes> opened_file_read_range(std::uint64_t offset,
                                                              std::uint64_t length);

// The audio file that a launch's arguments ask to open (program path first): the last
// argument that names an existing regular file with an audio file's extension, made
// absolute against cwd. Options and anything else are passed over.
std::optional<std::filesystem::path> audio_file_to_open(const std::vector<std::string>& args,
                                                        const std::filesystem::path& cwd);

// The audio file types the program opens and imports, as extensions without the dot.
const std::vector<std::string>& audio_file_extensions();

} // namespace files
