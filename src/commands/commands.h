// The arms of the command table, one function per command (main_thread_probe shares the
// arm of pause_media_players), each defined in the file of the code that holds its body:
// commands_shell.cpp, commands_audio.cpp, commands_aec.cpp, commands_store.cpp,
// commands_files.cpp. An arm decodes the arguments, calls the body and answers.
#pragma once

namespace norvane_lib {

// A forward declaration is enough because the arms take the call by reference. It lets the command
// table include this header without pulling in the dispatch code; a file that defines an arm
// includes dispatch/command_call.h itself.
class CommandCall;

namespace commands {

// commands_shell.cpp
void clear_relaunch_to_tray(CommandCall& call);
// An arm's signature must stay void(CommandCall&), since the table stores its address as a
// CommandArm. Declaring an arm here does not make it callable: the front end reaches it only
// through a row in command_table.cpp.
void prepare_relaunch_to_tray(CommandCall& call);
void quit_completely(CommandCall& call);
void set_update_pending(CommandCall& call);
void show_main_window(CommandCall& call);
void soft_quit(CommandCall& call);
void set_tray_recording(CommandCall& call);
void set_tray_title(CommandCall& call);
void set_dock_menu(CommandCall& call);
void set_tray_menu(CommandCall& call);
void elevate_window(CommandCall& call);
void enter_compact_recording(CommandCall& call);
void exit_compact_recording(CommandCall& call);
void mouse_buttons_down(CommandCall& call);
void overlay_set_band(CommandCall& call);
void recordbar_set_band(CommandCall& call);
void set_nonactivating_panels(CommandCall& call);
void set_screen_share_visible(CommandCall& call);
void set_theme(CommandCall& call);
void get_autostart(CommandCall& call);
void set_autostart(CommandCall& call);
void set_sleep_assertion(CommandCall& call);
void velmora_installed(CommandCall& call);
void macos_version(CommandCall& call);
void open_settings_pane(CommandCall& call);
void open_url(CommandCall& call);
// The one arm of this group that the table runs as a task; the others here are direct and so
// occupy the main thread while they run.
void os_locale(CommandCall& call);
void windows_version(CommandCall& call);
void handoff_clear_activity(CommandCall& call);
void handoff_set_activity(CommandCall& call);
void handoff_take_pending_open(CommandCall& call);
void handoff_update_title(CommandCall& call);
void install_health(CommandCall& call);
void move_to_applications(CommandCall& call);
void pause_media_players(CommandCall& call);
void play_system_sound(CommandCall& call);
void tcc_reset(CommandCall& call);
void universal_link_take_pending(CommandCall& call);
void recordbar_release_key(CommandCall& call);
void recordbar_take_key(CommandCall& call);
void set_call_detection_active(CommandCall& call);
void set_recording_watch_active(CommandCall& call);

// commands_audio.cpp
void start_mic_capture(CommandCall& call);
void start_system_audio(CommandCall& call);
// Takes an optional generation, as stop_system_audio and stop_echo_cancel do.
void stop_mic_capture(CommandCall& call);
void stop_system_audio(CommandCall& call);
void mic_permission_status(CommandCall& call);
// The two request arms run as task_blocking, while the two status arms beside them are direct.
void request_mic_permission(CommandCall& call);
void request_system_audio_permission(CommandCall& call);
void system_audio_permission_status(CommandCall& call);
void default_input_device(CommandCall& call);
void list_input_devices(CommandCall& call);
void system_audio_render_peaks(CommandCall& call);
void start_default_input_watch(CommandCall& call);
void start_default_output_watch(CommandCall& call);
void stop_default_input_watch(CommandCall& call);
void stop_default_output_watch(CommandCall& call);
void output_audio_state(CommandCall& call);
void output_route_kind(CommandCall& call);
void system_tap_input_rate(CommandCall& call);
void browser_meeting_url(CommandCall& call);
void slack_huddle_info(CommandCall& call);
void mic_activity_names(CommandCall& call);

// commands_aec.cpp
void echo_cancel_stats(CommandCall& call);
// Takes no arguments, like echo_cancel_stats. The four arms of this group run on the main thread,
// so their bodies must keep to short locks.
void echo_cancel_measures(CommandCall& call);
void start_echo_cancel(CommandCall& call);
void stop_echo_cancel(CommandCall& call);

// commands_store.cpp
void recordings_free_space(CommandCall& call);
// This whole group runs as tasks, off the direct path. The one-at-a-time rule of direct commands
// therefore does not cover these arms, and their bodies cannot rely on it for order between a
// write and a delete.
void session_chunk_delete(CommandCall& call);
void session_chunk_write(CommandCall& call);
void session_delete(CommandCall& call);
void session_disk_usage(CommandCall& call);
void session_list(CommandCall& call);
void session_write_manifest(CommandCall& call);
void upload_spool_delete(CommandCall& call);
void upload_spool_list(CommandCall& call);
void upload_spool_read(CommandCall& call);
void upload_spool_write(CommandCall& call);
void upload_chunk_from_disk(CommandCall& call);

// commands_files.cpp
void pick_upload_file(CommandCall& call);
// Both pick arms are task_blocking, as are download_file and save_file below, so their waiting is
// kept off the main thread.
void pick_upload_files(CommandCall& call);
void read_picked_file(CommandCall& call);
void read_picked_file_at(CommandCall& call);
void opened_file_read(CommandCall& call);
// The three range readers (opened, picked and dropped files) are tasks, whereas read_picked_file,
// read_picked_file_at and opened_file_read are direct.
void opened_file_read_range(CommandCall& call);
void read_picked_file_range(CommandCall& call);
void opened_file_take_pending(CommandCall& call);
void dropped_files_take(CommandCall& call);
void read_dropped_file_range(CommandCall& call);
void download_file(CommandCall& call);
void save_file(CommandCall& call);
void spotlight_clear(CommandCall& call);
void spotlight_index_notes(CommandCall& call);
void spotlight_remove_notes(CommandCall& call);
// Direct, unlike the other three spotlight arms, which are tasks.
void spotlight_take_pending_open(CommandCall& call);

} // namespace commands

} // namespace norvane_lib
