// Putting a file where the person wants it: save_file writes bytes the front end holds,
// download_file fetches them over HTTPS. Both ask for the target in the save dialog, answer
// true once the file is written and false when the person cancelled. The target is replaced
// only when everything was written (ReplacingFile): a failed write or transfer leaves an
// existing file as it was.
#pragma once

#include "files/picked_files.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

namespace files {

// The name the save dialog suggests: the last part of default_name after any '/', so a name
// from the page can never point the dialog at another folder; "." and ".." suggest nothing.
std::string suggested_file_name(const std::string& default_name);

// The system's text alone when the file cannot be written.
support::Result<nlohmann::json> save_file(const DialogContext& dialog,
                                          const std::string& default_name,
                                          const platform::host::FileFilter& filter,
                                          std::span<const std::uint8_t> contents);

// "Refused to download: only https is allowed" before any dialog; then "request error: {}"
// (the request could not be made or no final answer came), "HTTP {}" (a status outside 2xx;
// the body is not read), "read error: {}" (the body broke off), or the system's text alone
// when the file cannot be written. The body streams to disk as it arrives.
support::Result<nlohmann::json> download_file(const DialogContext& dialog, const std::string& url,
                                              const std::string& default_name,
                                              const platform::host::FileFilter& filter);

} // namespace files
