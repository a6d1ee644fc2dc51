// Arms of the file commands: picked files, the opened file, save and download, and the
// note-search commands.
#include "commands/commands.h"
#include "dispatch/command_call.h"
#include "files/dropped_files.h"
#include "files/opened_file.h"
#include "files/picked_files.h"
#include "files/save_download.h"
#include "shell/state.h"
#include "spotlight/spotlight.h"
#include "spotlight/spotlight_items.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norvane_lib::commands {

namespace {

using Strings = std::vector<std::string>;
using platform::host::FileFilter;

// Gathers what a file dialog needs from the call. The label is the calling window's, so the four
// arms that open a dialog tie it to the page that asked.
files::DialogContext dialog_context(CommandCall& call) {
    return {call.runtime(), call.app().file_dialogs(), call.window_label()};
}

} // namespace

// Both arguments are decoded before the state lookup. When either step yields nothing the arm just
// returns; run_arm rejects a call that is still unanswered, so the page does not wait forever.
void pick_upload_file(CommandCall& call) {
    auto args = call.args<std::string, Strings>("filterName", "extensions");
    if (!args)
        return;
    auto* slot = call.state<PickedUploadFile>();
    if (!slot)
        return;
    // The names bind by reference into args, so the moves below empty the decoded strings instead
    // of copying them. Neither may be read after the FileFilter is built.
    auto& [name, extensions] = *args;
    // The slot belongs to the app state and outlives this call. read_picked_file takes no path
    // from the page and works from this same slot, so picking has to come first.
    call.answer(files::pick_upload_file(
        dialog_context(call), FileFilter{std::move(name), std::move(extensions)}, slot->path));
}

void pick_upload_files(CommandCall& call) {
    auto args = call.args<std::string, Strings>("filterName", "extensions");
    if (!args)
        return;
    // The list is a state of its own, apart from the single slot of pick_upload_file. The indexes
    // given to read_picked_file_at and read_picked_file_range refer to it.
    auto* list = call.state<PickedUploadFiles>();
    if (!list)
        return;
    auto& [name, extensions] = *args;
    call.answer(files::pick_upload_files(
        dialog_context(call), FileFilter{std::move(name), std::move(extensions)}, list->paths));
}

void read_picked_file(CommandCall& call) {
    if (auto* slot = call.state<PickedUploadFile>())
        call.answer(files::read_picked_file(slot->path));
}

// The index is passed on as decoded, with no range check in this arm; the body receives the list
// together with it.
void read_picked_file_at(CommandCall& call) {
    auto index = call.arg<std::uint64_t>("index");
    if (!index)
        return;
    if (auto* list = call.state<PickedUploadFiles>())
        call.answer(files::read_picked_file_at(list->paths, *index));
}

void opened_file_read(CommandCall& call) {
    call.answer(files::opened_file_read());
}

// Ranges of a picked or opened file, so that a long file crosses to the page in pieces. Off
// the main loop: a piece is up to 16 MiB of disk reads.
void read_picked_file_range(CommandCall& call) {
    // All three values have the same type, so the compiler cannot notice a swap: the order of the
    // keys must match the order of the bindings below.
    auto args = call.args<std::uint64_t, std::uint64_t, std::uint64_t>("index", "offset", "length");
    if (!args)
        return;
    auto& [index, offset, length] = *args;
    if (auto* list = call.state<PickedUploadFiles>())
        call.answer(files::read_picked_file_range(list->paths, index, offset, length));
}

void opened_file_read_range(CommandCall& call) {
    auto args = call.args<std::uint64_t, std::uint64_t>("offset", "length");
    if (!args)
        return;
    auto& [offset, length] = *args;
    call.answer(files::opened_file_read_range(offset, length));
}

void opened_file_take_pending(CommandCall& call) {
    // ordered_json keeps object keys in the order they were inserted, where plain nlohmann::json
    // sorts them.
    call.answer(support::Result<nlohmann::ordered_json>(files::opened_file_take_pending()));
}

// Files dropped on the calling window (its page got the drop without them), then their pieces.
void dropped_files_take(CommandCall& call) {
    // The window label goes with the request here and again in read_dropped_file_range, so both
    // must come from the same window for an index to mean the same file.
    if (auto* dropped = call.state<files::DroppedFiles>())
        call.answer(dropped->take(call.window_label()));
}

void read_dropped_file_range(CommandCall& call) {
    auto args = call.args<std::uint64_t, std::uint64_t, std::uint64_t>("index", "offset", "length");
    if (!args)
        return;
    auto& [index, offset, length] = *args;
    if (auto* dropped = call.state<files::DroppedFiles>())
        call.answer(dropped->read_range(call.window_label(), index, offset, length));
}

void download_file(CommandCall& call) {
    auto args = call.args<std::string, std::string, std::string, Strings>(
        "url", "defaultName", "filterName", "extensions");
    if (!args)
        return;
    auto& [url, default_name, name, extensions] = *args;
    call.answer(files::download_file(dialog_context(call), url, default_name,
                                     FileFilter{std::move(name), std::move(extensions)}));
}

void save_file(CommandCall& call) {
    // The contents may arrive as a marked base64 string or as an array of numbers; the ByteArray
    // decoder takes both.
    auto args = call.args<std::string, std::string, Strings, ByteArray>("defaultName", "filterName",
                                                                        "extensions", "contents");
    if (!args)
        return;
    auto& [default_name, name, extensions, contents] = *args;
    call.answer(files::save_file(dialog_context(call), default_name,
                                 FileFilter{std::move(name), std::move(extensions)}, contents));
}

// The desktop has no note index: the three index commands check their argument in full,
// then drop it.
void spotlight_index_notes(CommandCall& call) {
    // Taken as raw JSON so that decode_note_items can produce its own reason for a bad item.
    auto items = call.arg<nlohmann::json>("items");
    if (!items)
        return;
    // A repeated key can only be seen in the argument text, because a parsed JSON object holds one
    // value per key. Without that text, duplicate stays empty.
    std::optional<DuplicateItemField> duplicate;
    if (auto text = call.args_text())
        duplicate = find_duplicate_item_field(*text);
    // Filled only because decoding needs a target; the items are discarded when the arm returns.
    std::vector<spotlight::SpotlightNoteItem> decoded;
    if (auto failure = decode_note_items(*items, duplicate, decoded))
        return call.reject(invalid_args_text("items", call.command(), *failure));
    call.answer_null();
}

void spotlight_remove_notes(CommandCall& call) {
    if (call.args<Strings>("ids"))
        call.answer_null();
}

void spotlight_clear(CommandCall& call) {
    if (call.args<std::string>("domain"))
        call.answer_null();
}

void spotlight_take_pending_open(CommandCall& call) {
    auto note = spotlight::spotlight_take_pending_open();
    // No pending note is a normal outcome and is answered with null, not a rejection.
    call.answer(note ? nlohmann::json(*note) : nlohmann::json(nullptr));
}

} // namespace norvane_lib::commands
