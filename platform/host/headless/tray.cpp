/*
 * Tray changes pass through one recording step that logs the call and may answer with a planned
 * failure; the stored definition changes only when that step succeeds.
 */
#include "platform/host/headless/tray.h"

#include "platform/host/headless/headless.h"

namespace platform::host::headless {

std::string menu_text(const Menu& menu) {
    std::string text;
    for (const auto& entry : menu) {
        // Each entry adds at least one character, so text is empty only before the first. An
        // enabled entry, a separator and a disabled entry give "open:Open|-|!quit:Quit".
        if (!text.empty())
            text += "|";
        if (entry.kind == MenuEntry::Kind::Separator)
            text += "-";
        else
            text += (entry.enabled ? "" : "!") + entry.id + ":" + entry.text;
    }
    return text;
}

HeadlessTray::HeadlessTray(HeadlessApp& app, TrayDefinition definition)
    : definition(std::move(definition)), app_(app) {}

void HeadlessTray::fail(const std::string& op, std::string text, int times) {
    // A second plan for the same op replaces the first, including its remaining count.
    failures_[op] = {std::move(text), times};
}

support::Result<void> HeadlessTray::record(const std::string& op, std::string args) {
    // Logged before the failure check, so failed requests appear too. With times 2, the first two
    // requests fail and the third succeeds.
    app_.record(Call{definition.id, op, std::move(args)});
    auto found = failures_.find(op);
    if (found != failures_.end() && found->second.second > 0) {
        --found->second.second;
        return support::make_error(found->second.first);
    }
    return {};
}

support::Result<void> HeadlessTray::set_tooltip(const std::string& text) {
    auto recorded = record("set_tooltip", text);
    if (recorded)
        definition.tooltip = text;
    return recorded;
}

support::Result<void> HeadlessTray::set_icon(const Image& icon) {
    auto recorded =
        record("set_icon", std::to_string(icon.width) + "x" + std::to_string(icon.height));
    if (recorded)
        definition.icon = icon;
    return recorded;
}

support::Result<void> HeadlessTray::set_menu(const Menu& menu) {
    auto recorded = record("set_menu", menu_text(menu));
    if (recorded)
        definition.menu = menu;
    return recorded;
}

} // namespace platform::host::headless
