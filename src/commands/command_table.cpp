/*
 * Maps a command name from the front end to the arm that serves it, through one constant table and
 * a linear search. Each row ties the name to the place where the arm runs, the subsystem of its
 * body and a pointer to one of the functions declared in commands.h. A caller hands find_command
 * the raw name and gets back a pointer to a row, from which it reads the kind and the arm; an
 * unknown name gives null. Nothing here runs an arm or changes state, so lookups may come from
 * several threads at once.
 */
#include "commands/command_table.h"

#include "commands/commands.h"

#include <cstring>

namespace norvane_lib {

namespace {

// Short names that keep a table row to one line. The choice matters for a direct row: it runs on
// the main thread, one at a time, so a body that waits there holds up the direct commands behind
// it. That is why mic_permission_status is direct while request_mic_permission is task_blocking.
constexpr CommandKind direct = CommandKind::direct;
constexpr CommandKind task = CommandKind::task;
constexpr CommandKind task_blocking = CommandKind::task_blocking;
// The subsystem is set by hand in each row and does not follow from the arm's source file: the
// echo_cancel rows are audio though their arms live in commands_aec.cpp, and recordings covers
// both commands_store.cpp and commands_files.cpp.
constexpr Subsystem shell = Subsystem::shell;
// This constant has the same name as the namespace norvane_lib::audio. Including a header here
// that declares that namespace would make the plain word audio in the rows ambiguous.
constexpr Subsystem audio = Subsystem::audio;
constexpr Subsystem recordings = Subsystem::recordings;

} // namespace

// The rows are a compile-time constant, so there is no set-up on the first call and no lock. The
// array's size is fixed by kCommandCount, which has to change together with the rows: one row too
// many does not compile, but one too few does, and leaves a last entry with an empty name and a
// null arm. A new name outside 8 to 31 bytes also needs the length limits in the header moved, or
// find_command will refuse it although its row exists.
const std::array<CommandEntry, kCommandCount>& command_table() {
    // main_thread_probe shares the arm of pause_media_players.
    static constexpr std::array<CommandEntry, kCommandCount> table{{
        {"clear_relaunch_to_tray", direct, shell, &commands::clear_relaunch_to_tray},
        {"prepare_relaunch_to_tray", direct, shell, &commands::prepare_relaunch_to_tray},
        {"quit_completely", direct, shell, &commands::quit_completely},
        {"set_update_pending", direct, shell, &commands::set_update_pending},
        {"show_main_window", direct, shell, &commands::show_main_window},
        {"soft_quit", direct, shell, &commands::soft_quit},
        {"set_tray_recording", direct, shell, &commands::set_tray_recording},
        {"set_tray_title", direct, shell, &commands::set_tray_title},
        {"set_dock_menu", direct, shell, &commands::set_dock_menu},
        {"set_tray_menu", direct, shell, &commands::set_tray_menu},
        {"elevate_window", direct, shell, &commands::elevate_window},
        {"enter_compact_recording", direct, shell, &commands::enter_compact_recording},
        {"exit_compact_recording", direct, shell, &commands::exit_compact_recording},
        {"mouse_buttons_down", direct, shell, &commands::mouse_buttons_down},
        {"overlay_set_band", direct, shell, &commands::overlay_set_band},
        {"recordbar_set_band", direct, shell, &commands::recordbar_set_band},
        {"set_nonactivating_panels", direct, shell, &commands::set_nonactivating_panels},
        {"set_screen_share_visible", direct, shell, &commands::set_screen_share_visible},
        {"set_theme", direct, shell, &commands::set_theme},
        {"get_autostart", direct, shell, &commands::get_autostart},
        {"set_autostart", direct, shell, &commands::set_autostart},
        {"set_sleep_assertion", direct, shell, &commands::set_sleep_assertion},
        {"velmora_installed", direct, shell, &commands::velmora_installed},
        {"macos_version", direct, shell, &commands::macos_version},
        {"open_settings_pane", direct, shell, &commands::open_settings_pane},
        {"open_url", direct, shell, &commands::open_url},
        {"os_locale", task, shell, &commands::os_locale},
        {"windows_version", direct, shell, &commands::windows_version},
        {"handoff_clear_activity", direct, shell, &commands::handoff_clear_activity},
        {"handoff_set_activity", direct, shell, &commands::handoff_set_activity},
        {"handoff_take_pending_open", direct, shell, &commands::handoff_take_pending_open},
        {"handoff_update_title", direct, shell, &commands::handoff_update_title},
        {"install_health", direct, shell, &commands::install_health},
        {"main_thread_probe", direct, shell, &commands::pause_media_players},
        {"move_to_applications", direct, shell, &commands::move_to_applications},
        {"pause_media_players", direct, shell, &commands::pause_media_players},
        {"play_system_sound", direct, shell, &commands::play_system_sound},
        {"tcc_reset", direct, shell, &commands::tcc_reset},
        {"universal_link_take_pending", direct, shell, &commands::universal_link_take_pending},
        {"recordbar_release_key", direct, shell, &commands::recordbar_release_key},
        {"recordbar_take_key", direct, shell, &commands::recordbar_take_key},
        {"set_call_detection_active", direct, shell, &commands::set_call_detection_active},
        {"set_recording_watch_active", direct, shell, &commands::set_recording_watch_active},
        {"start_mic_capture", task_blocking, audio, &commands::start_mic_capture},
        {"start_system_audio", task_blocking, audio, &commands::start_system_audio},
        {"stop_mic_capture", task_blocking, audio, &commands::stop_mic_capture},
        {"stop_system_audio", task_blocking, audio, &commands::stop_system_audio},
        {"mic_permission_status", direct, audio, &commands::mic_permission_status},
        {"request_mic_permission", task_blocking, audio, &commands::request_mic_permission},
        {"request_system_audio_permission", task_blocking, audio,
         &commands::request_system_audio_permission},
        {"system_audio_permission_status", direct, audio,
         &commands::system_audio_permission_status},
        {"default_input_device", direct, audio, &commands::default_input_device},
        {"list_input_devices", direct, audio, &commands::list_input_devices},
        {"system_audio_render_peaks", direct, audio, &commands::system_audio_render_peaks},
        {"start_default_input_watch", direct, audio, &commands::start_default_input_watch},
        {"start_default_output_watch", direct, audio, &commands::start_default_output_watch},
        {"stop_default_input_watch", direct, audio, &commands::stop_default_input_watch},
        {"stop_default_output_watch", direct, audio, &commands::stop_default_output_watch},
        {"output_audio_state", direct, audio, &commands::output_audio_state},
        {"output_route_kind", direct, audio, &commands::output_route_kind},
        {"system_tap_input_rate", direct, audio, &commands::system_tap_input_rate},
        {"echo_cancel_stats", direct, audio, &commands::echo_cancel_stats},
        {"echo_cancel_measures", direct, audio, &commands::echo_cancel_measures},
        {"start_echo_cancel", direct, audio, &commands::start_echo_cancel},
        {"stop_echo_cancel", direct, audio, &commands::stop_echo_cancel},
        {"browser_meeting_url", task, audio, &commands::browser_meeting_url},
        {"slack_huddle_info", task, audio, &commands::slack_huddle_info},
        {"mic_activity_names", task, audio, &commands::mic_activity_names},
        {"recordings_free_space", task, recordings, &commands::recordings_free_space},
        {"session_chunk_delete", task, recordings, &commands::session_chunk_delete},
        {"session_chunk_write", task, recordings, &commands::session_chunk_write},
        {"session_delete", task, recordings, &commands::session_delete},
        {"session_disk_usage", task, recordings, &commands::session_disk_usage},
        {"session_list", task, recordings, &commands::session_list},
        {"session_write_manifest", task, recordings, &commands::session_write_manifest},
        {"upload_spool_delete", task, recordings, &commands::upload_spool_delete},
        {"upload_spool_list", task, recordings, &commands::upload_spool_list},
        {"upload_spool_read", task, recordings, &commands::upload_spool_read},
        {"upload_spool_write", task, recordings, &commands::upload_spool_write},
        {"upload_chunk_from_disk", task, recordings, &commands::upload_chunk_from_disk},
        {"pick_upload_file", task_blocking, recordings, &commands::pick_upload_file},
        {"pick_upload_files", task_blocking, recordings, &commands::pick_upload_files},
        {"read_picked_file", direct, recordings, &commands::read_picked_file},
        {"read_picked_file_at", direct, recordings, &commands::read_picked_file_at},
        {"opened_file_read", direct, recordings, &commands::opened_file_read},
        {"read_picked_file_range", task, recordings, &commands::read_picked_file_range},
        {"opened_file_read_range", task, recordings, &commands::opened_file_read_range},
        {"opened_file_take_pending", direct, recordings, &commands::opened_file_take_pending},
        {"dropped_files_take", direct, recordings, &commands::dropped_files_take},
        {"read_dropped_file_range", task, recordings, &commands::read_dropped_file_range},
        {"download_file", task_blocking, recordings, &commands::download_file},
        {"save_file", task_blocking, recordings, &commands::save_file},
        {"spotlight_clear", task, recordings, &commands::spotlight_clear},
        {"spotlight_index_notes", task, recordings, &commands::spotlight_index_notes},
        {"spotlight_remove_notes", task, recordings, &commands::spotlight_remove_notes},
        {"spotlight_take_pending_open", direct, recordings, &commands::spotlight_take_pending_open},
    }};
    // The table has static storage, so this reference, and a row pointer taken from it, stay valid
    // until the program ends.
    return table;
}

// The view need not end in a NUL, since only its size and its bytes are used. The result points
// into the shared table: the caller does not own it and must test it for null before using the
// arm.
const CommandEntry* find_command(std::string_view name) {
    // Both limits are inclusive: open_url has 8 bytes and request_system_audio_permission has 31,
    // and both pass. An empty name stops here, so it can never match a row left empty by a wrong
    // count.
    if (name.size() < kShortestCommandName || name.size() > kLongestCommandName)
        return nullptr;
    // The order of the rows has no effect on the result as long as names are unique. With a name
    // entered twice, the first row would win and the second would never be reached.
    for (const auto& entry : command_table()) {
        // The sizes must be compared first, because memcmp reads name.size() bytes from both sides
        // and could run past a shorter entry. It also keeps prefixes apart: read_picked_file (16
        // bytes) would otherwise match the first 16 bytes of read_picked_file_at (19 bytes).
        if (entry.name.size() == name.size() &&
            std::memcmp(entry.name.data(), name.data(), name.size()) == 0)
            return &entry;
    }
    // Reached by a name of allowed length that equals no row, for example Set_theme, whose capital
    // letter differs from set_theme.
    return nullptr;
}

} // namespace norvane_lib
