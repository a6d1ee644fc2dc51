// Arms of the file commands: picked files, the opened file, save and download, and the
// note-search commands.
#include "lib/command_call.h"
#include "lib/commands.h"

#include <cstdint>
#include <string>
#include <vector>

namespace norvane_lib::commands {

using Strings = std::vector<std::string>;

// Bodies not built yet: the arms decode what the page sends and answer that.

void pick_upload_file(CommandCall& call) {
    call.not_available<std::string, Strings>("filterName", "extensions");
}

void pick_upload_files(CommandCall& call) {
    call.not_available<std::string, Strings>("filterName", "extensions");
}

void read_picked_file(CommandCall& call) {
    call.not_available();
}

void read_picked_file_at(CommandCall& call) {
    call.not_available<std::uint64_t>("index");
}

void opened_file_read(CommandCall& call) {
    call.not_available();
}
void opened_file_take_pending(CommandCall& call) {
    call.not_available();
}

void download_file(CommandCall& call) {
    call.not_available<std::string, std::string, std::string, Strings>("url", "defaultName",
                                                                       "filterName", "extensions");
}

void save_file(CommandCall& call) {
    call.not_available<std::string, std::string, Strings, ByteArray>("defaultName", "filterName",
                                                                     "extensions", "contents");
}

void spotlight_index_notes(CommandCall& call) {
    call.not_available<std::vector<nlohmann::json>>("items");
}

void spotlight_remove_notes(CommandCall& call) {
    call.not_available<Strings>("ids");
}

void spotlight_clear(CommandCall& call) {
    call.not_available<std::string>("domain");
}

void spotlight_take_pending_open(CommandCall& call) {
    call.not_available();
}

} // namespace norvane_lib::commands
