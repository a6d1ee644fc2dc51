// Arms of the recording store, the upload spool and the chunk upload.
#include "lib/command_call.h"
#include "lib/commands.h"

#include <cstdint>
#include <string>

namespace norvane_lib::commands {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Bodies not built yet: the arms decode what the page sends and answer that.

void session_write_manifest(CommandCall& call) {
    // Types and names pair up by position. Both types are strings here, so swapping the two names
    // would still compile and only mix up the arguments.
    call.not_available<std::string, std::string>("sessionId", "json");
}

void session_chunk_write(CommandCall& call) {
    // The index is decoded as an unsigned 32-bit number, the width that the recording store's
    // ChunkFileName takes, and the chunk itself as a ByteArray rather than as text.
    call.not_available<std::string, u32, ByteArray>("sessionId", "index", "bytes");
}

void session_chunk_delete(CommandCall& call) {
    call.not_available<std::string, u32>("sessionId", "index");
}

void session_delete(CommandCall& call) {
    call.not_available<std::string>("sessionId");
}

void session_list(CommandCall& call) {
    call.not_available();
}
void session_disk_usage(CommandCall& call) {
    call.not_available();
}
void recordings_free_space(CommandCall& call) {
    call.not_available();
}

void upload_spool_write(CommandCall& call) {
    call.not_available<std::string, std::string, ByteArray>("noteId", "metaJson", "bytes");
}

void upload_spool_read(CommandCall& call) {
    call.not_available<std::string>("noteId");
}

void upload_spool_list(CommandCall& call) {
    call.not_available();
}

void upload_spool_delete(CommandCall& call) {
    call.not_available<std::string>("noteId");
}

void upload_chunk_from_disk(CommandCall& call) {
    // Five types need five names in the same order. The size limit is 64 bits wide, while the
    // index keeps the 32 bits it has in session_chunk_write.
    call.not_available<std::string, std::string, u64, std::string, u32>(
        "url", "contentType", "maxBytes", "sessionId", "index");
}

} // namespace norvane_lib::commands
