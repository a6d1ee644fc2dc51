// gtk tray: a StatusNotifierItem with its menu exported over D-Bus (com.canonical.dbusmenu),
// through libayatana-appindicator3. The library takes pictures by name, so each picture is
// written as a PNG file under $XDG_RUNTIME_DIR and named after its content; the tooltip is
// the item's Title (the library has no ToolTip property). Without a tray host on the bus the
// item simply waits for one: that is no failure.
#pragma once

#include "platform/host/tray.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::host::gtk {

class GtkTray : public Tray {
  public:
    // The folder where the pictures are written, and the application the menu handler gets.
    static support::Result<std::unique_ptr<GtkTray>> create(App& app, TrayDefinition definition,
                                                            std::filesystem::path icon_folder);
    ~GtkTray() override;

    const std::string& id() const override { return id_; }
    support::Result<void> set_tooltip(const std::string& text) override;
    support::Result<void> set_icon(const Image& icon) override;
    support::Result<void> set_menu(const Menu& menu) override;

    struct Impl;

  private:
    explicit GtkTray(std::unique_ptr<Impl> impl, std::string id);
    std::unique_ptr<Impl> impl_;
    std::string id_;
};

// Adds folder to the default icon theme's search path unless it is there already. Where no
// tray host runs, the library shows its item as a status icon and looks for the item's
// picture folder in that path; when the folder is missing it reads one entry past the end of
// the path's list before adding it (which crashed the program under AddressSanitizer). Call
// it with the folder before the library is given it.
void add_to_icon_theme_path(const std::filesystem::path& folder);

// Writes an RGBA picture as a PNG file named after its content ("<prefix>-<hash>.png") into
// folder, and answers the name without ".png", as tray items take their pictures.
support::Result<std::string> write_tray_picture(const std::filesystem::path& folder,
                                                const std::string& prefix, std::uint32_t width,
                                                std::uint32_t height,
                                                const std::vector<std::uint8_t>& rgba);

// A menu's text as GTK shows it: "&&" is one "&".
std::string menu_label_text(const std::string& text);

} // namespace platform::host::gtk
