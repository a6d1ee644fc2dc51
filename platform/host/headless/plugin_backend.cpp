/*
 * Answers plugin requests from memory: a recorded request first writes a Call to the application,
 * then updates or reads fields that a test can inspect or set. The Call's target is the label of
 * the window handed in, or "app" for requests that get no window. Callbacks given with a pop-up
 * menu or a tray are stored, and the pick methods run them later, so a pick has an effect only
 * after the matching show. The application pointer is null until attach runs, so attach must come
 * before these requests.
 */
#include "platform/host/headless/plugin_backend.h"

#include <nlohmann/json.hpp>

namespace platform::host::headless {

namespace {

nlohmann::json node_json(const plugins::MenuNode& node) {
    // Starts as an array, not the default null, so an entry without children is written as
    // "entries": [].
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : node.entries)
        entries.push_back(node_json(entry));
    return {{"rid", node.rid},         {"id", node.id},           {"text", node.text},
            {"enabled", node.enabled}, {"checked", node.checked}, {"entries", entries}};
}

} // namespace

std::vector<std::string> RecordingPluginBackend::window_labels() {
    return app_->window_labels();
}

support::Result<void>
RecordingPluginBackend::create_window(const app_config::WindowConfig& config) {
    // A url that holds something other than an AppPage leaves page null, and the log then ends at
    // the comma, as in "main,".
    const auto* page = std::get_if<app_config::AppPage>(&config.url);
    app_->record(Call{"app", "create_window", config.label + "," + (page ? page->path : "")});
    auto& window = app_->add_window(WindowDefinition{config.label, config.visible, config.focus});
    window.window_title = config.title;
    return {};
}

void RecordingPluginBackend::emit_to(std::string_view label, std::string_view event,
                                     std::string payload) {
    app_->record(Call{std::string(label), "emit_to", std::string(event) + "," + payload});
}

support::Result<PhysicalPosition> RecordingPluginBackend::cursor_position() {
    app_->record(Call{"app", "cursor_position", ""});
    return cursor;
}

support::Result<plugins::Picture> RecordingPluginBackend::decode_image(const Bytes& encoded) {
    // Only the size goes into the log: 2048 encoded bytes are recorded as "2048", and the answer
    // does not depend on their content.
    app_->record(Call{"app", "decode_image", std::to_string(encoded.size())});
    if (!picture)
        return support::make_error("the picture cannot be decoded");
    return *picture;
}

support::Result<plugins::Picture>
RecordingPluginBackend::load_image(const std::filesystem::path& path) {
    app_->record(Call{"app", "load_image", path.string()});
    if (!picture)
        return support::make_error("the picture cannot be read: " + path.string());
    return *picture;
}

support::Result<void> RecordingPluginBackend::set_badge_count(std::optional<std::int64_t> count) {
    app_->record(Call{"app", "set_badge_count", count ? std::to_string(*count) : "none"});
    return {};
}

support::Result<void> RecordingPluginBackend::popup_menu(Window& window,
                                                         const plugins::MenuNode& menu,
                                                         std::optional<PhysicalPosition> at,
                                                         plugins::MenuActivation on_pick) {
    // A position of x 10 and y 20 is logged as "10,20"; no position is logged as "pointer".
    app_->record(Call{window.label(), "popup_menu",
                      at ? std::to_string(at->x) + "," + std::to_string(at->y) : "pointer"});
    last_popup = menu;
    // A later pop-up replaces this callback together with last_popup, so a pick goes to the newest
    // menu.
    popup_pick_ = std::move(on_pick);
    return {};
}

support::Result<void> RecordingPluginBackend::set_window_menu(Window& window,
                                                              const plugins::MenuNode* menu,
                                                              plugins::MenuActivation) {
    app_->record(Call{window.label(), "set_window_menu", menu ? node_json(*menu).dump() : "none"});
    // A null menu removes the window's entry, so a label missing from window_menus means no menu
    // is set; erasing an absent label does nothing.
    if (menu)
        window_menus[window.label()] = *menu;
    else
        window_menus.erase(window.label());
    return {};
}

void RecordingPluginBackend::edit(Window& window, std::string_view command) {
    app_->record(Call{window.label(), "edit", std::string(command)});
}

support::Result<void> RecordingPluginBackend::show_tray(const plugins::PageTray& tray,
                                                        plugins::MenuActivation on_pick) {
    app_->record(Call{"app", "show_tray", tray.id});
    // Showing a tray under an id already in use replaces both its description and its callback.
    trays[tray.id] = tray;
    tray_picks_[tray.id] = std::move(on_pick);
    return {};
}

void RecordingPluginBackend::remove_tray(const std::string& id) {
    app_->record(Call{"app", "remove_tray", id});
    // Both maps are keyed by tray id and change together, so a pick in a removed tray finds no
    // callback.
    trays.erase(id);
    tray_picks_.erase(id);
}

// The rid is passed on without looking it up in last_popup, and the callback stays stored, so a
// test can pick several times.
void RecordingPluginBackend::pick_in_popup(std::uint32_t rid) const {
    if (popup_pick_)
        popup_pick_(rid);
}

void RecordingPluginBackend::pick_in_tray(const std::string& id, std::uint32_t rid) const {
    auto found = tray_picks_.find(id);
    if (found != tray_picks_.end() && found->second)
        found->second(rid);
}

} // namespace platform::host::headless
