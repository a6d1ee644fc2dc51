// Arms of the recording store, the upload spool and the chunk upload: each decodes its
// arguments in the body's order and hands them, with the data folder as the host resolves
// it for this call, to the body.
#include "commands/commands.h"
#include "dispatch/command_call.h"
#include "recording_store/sessions.h"
#include "recording_store/unwritten_parts.h"
#include "recording_store/upload.h"
#include "upload_spool/upload_spool.h"

#include <cstdint>
#include <string>
#include <utility>

namespace norvane_lib::commands {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

void session_write_manifest(CommandCall& call) {
    auto args = call.args<std::string, std::string>("sessionId", "json");
    if (!args)
        return;
    auto& [session_id, json] = *args;
    call.answer(
        recording_store::session_write_manifest(call.app().app_data_dir(), session_id, json));
}

void session_chunk_write(CommandCall& call) {
    auto args = call.args<std::string, u32, ByteArray>("sessionId", "index", "bytes");
    if (!args)
        return;
    auto& [session_id, index, bytes] = *args;
    auto written =
        recording_store::session_chunk_write(call.app().app_data_dir(), session_id, index, bytes);
    // A refused id names no part that a page could hold.
    if (auto* unwritten = call.app().states().try_get<recording_store::UnwrittenParts>();
        unwritten != nullptr && recording_store::is_valid_store_id(session_id))
        unwritten->note_write(session_id, index, written.ok());
    call.answer(std::move(written));
}

void session_chunk_delete(CommandCall& call) {
    auto args = call.args<std::string, u32>("sessionId", "index");
    if (!args)
        return;
    auto& [session_id, index] = *args;
    call.answer(
        recording_store::session_chunk_delete(call.app().app_data_dir(), session_id, index));
}

void session_delete(CommandCall& call) {
    auto args = call.args<std::string>("sessionId");
    if (!args)
        return;
    const std::string& session_id = std::get<0>(*args);
    auto deleted = recording_store::session_delete(call.app().app_data_dir(), session_id);
    if (auto* unwritten = call.app().states().try_get<recording_store::UnwrittenParts>();
        unwritten != nullptr && deleted.ok())
        unwritten->forget_session(session_id);
    call.answer(std::move(deleted));
}

void session_list(CommandCall& call) {
    call.answer(recording_store::session_list(call.app().app_data_dir()));
}

void session_disk_usage(CommandCall& call) {
    call.answer(recording_store::session_disk_usage(call.app().app_data_dir()));
}

void recordings_free_space(CommandCall& call) {
    call.answer(recording_store::recordings_free_space(call.app().app_data_dir()));
}

void upload_spool_write(CommandCall& call) {
    auto args = call.args<std::string, std::string, ByteArray>("noteId", "metaJson", "bytes");
    if (!args)
        return;
    auto& [note_id, meta_json, bytes] = *args;
    call.answer(
        upload_spool::upload_spool_write(call.app().app_data_dir(), note_id, meta_json, bytes));
}

void upload_spool_read(CommandCall& call) {
    auto args = call.args<std::string>("noteId");
    if (!args)
        return;
    call.answer(upload_spool::upload_spool_read(call.app().app_data_dir(), std::get<0>(*args)));
}

void upload_spool_list(CommandCall& call) {
    call.answer(upload_spool::upload_spool_list(call.app().app_data_dir()));
}

void upload_spool_delete(CommandCall& call) {
    auto args = call.args<std::string>("noteId");
    if (!args)
        return;
    call.answer(upload_spool::upload_spool_delete(call.app().app_data_dir(), std::get<0>(*args)));
}

void upload_chunk_from_disk(CommandCall& call) {
    auto args = call.args<std::string, std::string, u64, std::string, u32>(
        "url", "contentType", "maxBytes", "sessionId", "index");
    if (!args)
        return;
    // The transfer waits on a server for as long as the server takes: it runs on the blocking
    // pool, so that stalled uploads hold none of the workers that other commands need.
    call.runtime().spawn_blocking([answer = call.answer_later(), dir = call.app().app_data_dir(),
                                   args = std::move(*args)]() mutable {
        auto& [url, content_type, max_bytes, session_id, index] = args;
        answer.answer(recording_store::upload_chunk_from_disk(dir, url, content_type, max_bytes,
                                                              session_id, index));
    });
}

} // namespace norvane_lib::commands
