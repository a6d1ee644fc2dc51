// Files the person picks for upload. A pick answers only each file's name and size; the
// paths stay here, in two slots: the one file of the last single pick (read once), and the
// list of the last multiple pick (read by position, as often as asked).
#pragma once

#include "platform/host/file_dialogs.h"
#include "platform/host/invocation.h"
#include "platform/host/task_runtime.h"
#include "recording_store/store_files.h"
#include "support/poisonable.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace files {

// A file as the person chose it: the path they gave, and which file it led to then (links
// followed), so that a later range reads that file and no other put in its place.
struct ChosenFile {
    std::filesystem::path path;
    std::filesystem::path resolved; // the path without links, as it was when chosen
    recording_store::FileIdentity identity;
};

using PathSlot = support::Poisonable<std::optional<std::filesystem::path>>;
using ChosenSlot = support::Poisonable<std::optional<ChosenFile>>;
using ChosenList = support::Poisonable<std::vector<ChosenFile>>;

// A chosen file as the front end sees it: {"name", "size"} in that order.
struct PickedFileInfo {
    std::string name;   // the path's last component (U+FFFD for bytes that are no UTF-8),
                        // or "file" when it has none
    std::uint64_t size; // from the file's metadata at the time of the pick
    nlohmann::ordered_json to_json() const;
};

// The info of the file at path (links followed), or the errno of the failed lookup.
std::variant<PickedFileInfo, int> picked_file_info(const std::filesystem::path& path);

// The file at path and its info, looked at once (links followed), or the errno.
struct LookedAtFile {
    PickedFileInfo info;
    ChosenFile file;
};
std::variant<LookedAtFile, int> look_at_chosen_file(const std::filesystem::path& path);

// Where a command's dialog is shown: the desktop's dialogs, the calling window, and the
// runtime whose blocking pool waits for the person.
struct DialogContext {
    platform::host::TaskRuntime& runtime;
    platform::host::FileDialogs* dialogs; // null: no dialog facility
    std::string window_label;
};

// The open dialog for one file. Answers its info (the slot then holds the path) or null when
// the person cancelled (the slot is emptied). A failed dialog, or a file whose metadata
// cannot be read (the system's text alone), leaves the slot as it was.
support::Result<nlohmann::ordered_json> pick_upload_file(const DialogContext& dialog,
                                                         const platform::host::FileFilter& filter,
                                                         PathSlot& slot);

// The chooser for several files. Files whose metadata cannot be read are left out; the list
// is replaced by the rest (an empty list when the person cancelled), and the answer is their
// infos in the same order.
support::Result<nlohmann::ordered_json> pick_upload_files(const DialogContext& dialog,
                                                          const platform::host::FileFilter& filter,
                                                          ChosenList& list);

// The bytes of the single picked file; the slot is empty afterwards whatever the read gave.
// "no file picked", or the system's text of a failed read.
support::Result<platform::host::Bytes> read_picked_file(PathSlot& slot);

// The bytes of file `index` of the last multiple pick. "index out of range", or
// "read picked file failed: {}".
support::Result<platform::host::Bytes> read_picked_file_at(ChosenList& list, std::uint64_t index);

// Reads a file the person chose: regular files only, never waiting on a FIFO or a device.
// The system's text of a failure ("Is a directory (os error 21)" for a folder,
// "Invalid argument (os error 22)" for anything else that is not a regular file).
support::Result<platform::host::Bytes> read_chosen_file(const std::filesystem::path& path);

// The most one ranged read answers, so that a page taking a long file in pieces never has
// the program hold more than a piece of it.
inline constexpr std::uint64_t kMaxFileRangeBytes = 16u << 20;

// Up to `length` bytes of a file the person chose, from `offset` (fewer at its end, none past
// it); files as read_chosen_file reads them. "length over 16777216 bytes" beyond the limit.
// Only the file that was chosen is read: one put in its place since (renamed over it, or a
// link) is refused with kReplacedFileText.
support::Result<platform::host::Bytes>
read_chosen_file_range(const ChosenFile& file, std::uint64_t offset, std::uint64_t length);

inline constexpr std::string_view kReplacedFileText =
    "the file is no longer the one that was chosen";

// A range of file `index` of the last multiple pick: "index out of range", or
// "read picked file failed: {}" as read_picked_file_at.
support::Result<platform::host::Bytes> read_picked_file_range(ChosenList& list, std::uint64_t index,
                                                              std::uint64_t offset,
                                                              std::uint64_t length);

} // namespace files
