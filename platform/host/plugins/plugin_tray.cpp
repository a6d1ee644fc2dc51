// The tray group: tray icons that pages make, beside the shell's own. Each is a resource of
// the page that made it and goes when that page goes.
#include "platform/host/plugins/call.h"

namespace platform::host::plugins {

namespace {

// Walks the resources of every page, not just the caller's, so an id is looked up across the whole
// application. The resource id goes to rid only on a match; otherwise rid keeps its value.
std::shared_ptr<TrayResource> find_tray(CorePlugins::State& state, const std::string& id,
                                        std::uint32_t* rid = nullptr) {
    for (const auto& [key, owned] : state.resources)
        if (auto* tray = std::get_if<std::shared_ptr<TrayResource>>(&owned.resource))
            if ((*tray)->tray.id == id) {
                if (rid)
                    *rid = key;
                return *tray;
            }
    return nullptr;
}

// Hands the tray's present state to the backend; the creating, changing and redrawing code all go
// through here. The menu is rebuilt from its resource id on each call, which is how changes to
// menu entries reach the icon.
void show(CorePlugins::State& state, App& app, TrayResource& tray) {
    // Cleared first, so that a tray whose menu was taken away or no longer exists is shown without
    // one instead of with the old tree.
    tray.tray.menu.reset();
    if (tray.menu_rid)
        if (auto menu = state.find<MenuItem>(*tray.menu_rid))
            tray.tray.menu = menu_node(*menu);
    // The callback keeps references and runs later, when an entry is picked, so state and app must
    // outlive the icon. The rid it receives is that of the picked entry, not of the tray.
    auto shown = state.backend.show_tray(tray.tray, [&state, &app](std::uint32_t rid) {
        pick_menu_entry(state, app, "", rid);
    });
    if (!shown)
        throw Refusal{shown.error_text()};
}

// Accepts a menu or a submenu and refuses other menu items, which have no entries to open. It
// returns the id instead of the object because show looks the menu up again each time.
std::uint32_t menu_argument(Call& call, const char* name) {
    std::uint32_t rid = call.rid(name);
    auto menu = call.state.find<MenuItem>(rid);
    if (!menu || (menu->kind != MenuItem::Kind::Menu && menu->kind != MenuItem::Kind::Submenu))
        call.refuse("no menu with resource id " + std::to_string(rid));
    return rid;
}

std::optional<std::string> optional_text(Call& call, const char* name) {
    return call.has(name) ? std::optional(call.string(name)) : std::nullopt;
}

Answer tray_new(Call& call) {
    auto tray = std::make_shared<TrayResource>();
    std::string id = optional_text(call, "id").value_or("");
    // An id chosen by the page must be unused, since get_by_id and remove_by_id stop at the first
    // match. Without an id there is nothing to compare yet.
    if (!id.empty() && find_tray(call.state, id))
        call.refuse("a tray icon with id '" + id + "' already exists");
    if (call.has("icon"))
        tray->tray.icon = picture_argument(call, "icon");
    if (call.has("menu"))
        tray->menu_rid = menu_argument(call, "menu");
    tray->tray.tooltip = optional_text(call, "tooltip").value_or("");
    tray->tray.title = optional_text(call, "title").value_or("");
    if (call.has("iconAsTemplate"))
        tray->icon_as_template = call.boolean("iconAsTemplate");
    if (call.has("menuOnLeftClick"))
        tray->tray.menu_on_left_click = call.boolean("menuOnLeftClick");
    if (call.has("tempDirPath"))
        tray->tray.temp_dir = call.string("tempDirPath");
    // The arguments have been read by now, so a refused one leaves no resource behind. Adding
    // comes before naming because the default name is made from the resource id: 7 gives "tray-7".
    std::uint32_t rid = call.state.add(call.caller.label(), tray);
    tray->tray.id = id.empty() ? "tray-" + std::to_string(rid) : id;
    try {
        show(call.state, call.app, *tray);
    } catch (const Refusal&) {
        // The page never learns the id of a tray that could not be shown, so the resource is taken
        // out again before the refusal goes on to run.
        call.state.resources.erase(rid);
        throw;
    }
    // The page gets both handles: the number for the set commands and the text for the commands
    // that work by id.
    return nlohmann::json::array({rid, tray->tray.id});
}

Answer tray_get_by_id(Call& call) {
    std::uint32_t rid = 0;
    // An unknown id is an ordinary answer here, null, while remove_by_id refuses it.
    return find_tray(call.state, call.string("id"), &rid) ? nlohmann::json(rid)
                                                           : nlohmann::json(nullptr);
}
Answer tray_remove_by_id(Call& call) {
    std::string id = call.string("id");
    std::uint32_t rid = 0;
    if (!find_tray(call.state, id, &rid))
        call.refuse("no tray icon with id '" + id + "'");
    // Both steps are needed: the backend takes the icon off the desktop, and the erase drops the
    // record that find_tray and redraw_trays would still see.
    call.state.backend.remove_tray(id);
    call.state.resources.erase(rid);
    return nullptr;
}

// Finds the tray by the call's resource id for change; a missing one is refused, so the result is
// not null.
std::shared_ptr<TrayResource> tray_of(Call& call) {
    std::uint32_t rid = call.rid();
    auto tray = call.state.find<TrayResource>(rid);
    if (!tray)
        call.refuse("no tray icon with resource id " + std::to_string(rid));
    return tray;
}
// Changes the tray icon and shows it again.
template <class Change> Answer change(Call& call, Change apply) {
    // Callers read their own arguments before they get here, so a wrong argument is refused while
    // the tray is still untouched.
    auto tray = tray_of(call);
    apply(*tray);
    show(call.state, call.app, *tray);
    return nullptr;
}

Answer tray_set_icon(Call& call) {
    auto icon = call.has("icon") ? std::optional(picture_argument(call, "icon")) : std::nullopt;
    // The icon is moved out of the captured variable, so change may run this function only once. A
    // missing icon argument clears the present one.
    return change(call, [&](TrayResource& tray) { tray.tray.icon = std::move(icon); });
}
Answer tray_set_icon_as_template(Call& call) {
    bool as_template = call.boolean("asTemplate");
    return change(call, [&](TrayResource& tray) { tray.icon_as_template = as_template; });
}
Answer tray_set_icon_with_as_template(Call& call) {
    auto icon = call.has("icon") ? std::optional(picture_argument(call, "icon")) : std::nullopt;
    bool as_template = call.boolean("asTemplate");
    // Both values are set in one change, so the tray is shown once and not with the new picture
    // and the old flag in between.
    return change(call, [&](TrayResource& tray) {
        tray.tray.icon = std::move(icon);
        tray.icon_as_template = as_template;
    });
}
Answer tray_set_menu(Call& call) {
    auto menu = call.has("menu") ? std::optional(menu_argument(call, "menu")) : std::nullopt;
    // No menu argument means an empty id, and show then takes the menu off the icon.
    return change(call, [&](TrayResource& tray) { tray.menu_rid = menu; });
}
Answer tray_set_show_menu_on_left_click(Call& call) {
    bool on_left = call.boolean("onLeft");
    return change(call, [&](TrayResource& tray) { tray.tray.menu_on_left_click = on_left; });
}
Answer tray_set_temp_dir_path(Call& call) {
    auto path = optional_text(call, "path");
    return change(call, [&](TrayResource& tray) {
        // A missing path clears the folder instead of setting an empty one.
        tray.tray.temp_dir = path ? std::optional<std::filesystem::path>(*path) : std::nullopt;
    });
}
Answer tray_set_title(Call& call) {
    auto title = optional_text(call, "title").value_or("");
    return change(call, [&](TrayResource& tray) { tray.tray.title = title; });
}
Answer tray_set_tooltip(Call& call) {
    auto tooltip = optional_text(call, "tooltip").value_or("");
    return change(call, [&](TrayResource& tray) { tray.tray.tooltip = tooltip; });
}
Answer tray_set_visible(Call& call) {
    bool visible = call.boolean("visible");
    return change(call, [&](TrayResource& tray) { tray.tray.visible = visible; });
}

} // namespace

void redraw_trays(CorePlugins::State& state, App& app) {
    // The resources are walked while trays are shown, so show must not add or erase any. Trays
    // without a menu are passed over, as a change to menus cannot alter them.
    for (const auto& [rid, owned] : state.resources)
        if (auto* tray = std::get_if<std::shared_ptr<TrayResource>>(&owned.resource))
            if ((*tray)->menu_rid) {
                // The refusal is caught for each tray separately, so one that cannot be shown does
                // not keep the others from being redrawn.
                try {
                    show(state, app, **tray);
                } catch (const Refusal&) {
                    // The change itself succeeded; the tray keeps its last menu.
                }
            }
}

void add_tray_bodies(BodyTable& table) {
    table.insert({
        {"plugin:tray|get_by_id", tray_get_by_id},
        {"plugin:tray|new", tray_new},
        {"plugin:tray|remove_by_id", tray_remove_by_id},
        {"plugin:tray|set_icon", tray_set_icon},
        {"plugin:tray|set_icon_as_template", tray_set_icon_as_template},
        {"plugin:tray|set_icon_with_as_template", tray_set_icon_with_as_template},
        {"plugin:tray|set_menu", tray_set_menu},
        {"plugin:tray|set_show_menu_on_left_click", tray_set_show_menu_on_left_click},
        {"plugin:tray|set_temp_dir_path", tray_set_temp_dir_path},
        {"plugin:tray|set_title", tray_set_title},
        {"plugin:tray|set_tooltip", tray_set_tooltip},
        {"plugin:tray|set_visible", tray_set_visible},
    });
}

} // namespace platform::host::plugins
