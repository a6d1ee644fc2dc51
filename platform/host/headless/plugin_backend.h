// headless: what the host's own commands need beyond App and Window, in memory. Every request
// is recorded in the application's calls; menus and page trays are kept so that a test can
// read them and pick an entry; pictures decode to what the test set.
#pragma once

#include "platform/host/headless/headless.h"
#include "platform/host/plugins/plugins.h"

#include <map>

namespace platform::host::headless {

class RecordingPluginBackend : public plugins::Backend {
  public:
    // The application is known once it is built; the bodies are made before that.
    void attach(HeadlessApp& app) { app_ = &app; }

    std::string host_version() override { return "headless"; }
    std::vector<std::string> window_labels() override;
    support::Result<void> create_window(const app_config::WindowConfig& config) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload) override;
    support::Result<PhysicalPosition> cursor_position() override;
    support::Result<plugins::Picture> decode_image(const Bytes& encoded) override;
    support::Result<plugins::Picture> load_image(const std::filesystem::path& path) override;
    support::Result<void> set_badge_count(std::optional<std::int64_t> count) override;
    support::Result<void> popup_menu(Window& window, const plugins::MenuNode& menu,
                                     std::optional<PhysicalPosition> at,
                                     plugins::MenuActivation on_pick) override;
    support::Result<void> set_window_menu(Window& window, const plugins::MenuNode* menu,
                                          plugins::MenuActivation on_pick) override;
    void edit(Window& window, std::string_view command) override;
    support::Result<void> show_tray(const plugins::PageTray& tray,
                                    plugins::MenuActivation on_pick) override;
    void remove_tray(const std::string& id) override;

    // --- what tests set and read
    PhysicalPosition cursor{0, 0};
    // What decoding answers: this picture, or the error when none is set.
    std::optional<plugins::Picture> picture;
    std::optional<plugins::MenuNode> last_popup;
    std::map<std::string, plugins::MenuNode> window_menus;
    std::map<std::string, plugins::PageTray> trays;
    // Picks an entry of the last pop-up menu, as a person's click does.
    void pick_in_popup(std::uint32_t rid) const;
    void pick_in_tray(const std::string& id, std::uint32_t rid) const;

  private:
    HeadlessApp* app_ = nullptr;
    plugins::MenuActivation popup_pick_;
    std::map<std::string, plugins::MenuActivation> tray_picks_;
};

} // namespace platform::host::headless
