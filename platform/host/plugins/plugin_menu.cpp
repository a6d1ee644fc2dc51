// The menu group: menus, submenus and their entries as resources of the page that made
// them, shown as a pop-up at the pointer or above a window's page. A person's pick reaches
// the channel the entry was made with as the entry's id.
#include "platform/host/plugins/call.h"

#include <algorithm>

namespace platform::host::plugins {

namespace {

using Kind = MenuItem::Kind;

// The names pages use for the kinds, read in both directions: by key when an entry is made and by
// value in kind_name. The plain entry is called "MenuItem" here although its enumerator is Item.
const std::map<std::string, Kind>& kinds() {
    static const std::map<std::string, Kind> names = {
        {"Menu", Kind::Menu},   {"Submenu", Kind::Submenu}, {"MenuItem", Kind::Item},
        {"Check", Kind::Check}, {"Icon", Kind::Icon},       {"Predefined", Kind::Predefined}};
    return names;
}
std::string kind_name(Kind kind) {
    for (const auto& [name, value] : kinds())
        if (value == kind)
            return name;
    return "MenuItem";
}

// What a predefined entry is called and does when picked.
const std::map<std::string, std::string>& predefined_texts() {
    static const std::map<std::string, std::string> texts = {
        {"Separator", ""},          {"Copy", "Copy"},   {"Cut", "Cut"},
        {"Paste", "Paste"},         {"SelectAll", "Select All"},
        {"Undo", "Undo"},           {"Redo", "Redo"},   {"Minimize", "Minimize"},
        {"Maximize", "Maximize"},   {"Fullscreen", "Toggle Full Screen"},
        {"CloseWindow", "Close Window"}, {"Quit", "Quit"}};
    return texts;
}

// The short form in which an entry is reported to a page. It leaves out text and state, which the
// page asks for by rid.
nlohmann::json item_json(const MenuItem& item) {
    return {{"rid", item.rid}, {"id", item.id}, {"kind", kind_name(item.kind)}};
}

// Only these two kinds may have items, and only they are searched or changed as menus.
bool is_container(const MenuItem& item) {
    return item.kind == Kind::Menu || item.kind == Kind::Submenu;
}

// Resolves a resource id to the shared entry itself, not a copy, so a change made through the
// result shows in every menu that contains the entry.
MenuItemPtr item_of(Call& call, std::uint32_t rid) {
    auto item = call.state.find<MenuItem>(rid);
    if (!item)
        call.refuse("no menu or menu item with resource id " + std::to_string(rid));
    return item;
}
MenuItemPtr container_of(Call& call) {
    auto item = item_of(call, call.rid());
    if (!is_container(*item))
        call.refuse("resource " + std::to_string(item->rid) + " is a " + kind_name(item->kind) +
                    ", not a menu or submenu");
    return item;
}

// Declared ahead because three functions call each other in a ring: make_item reads "items"
// through entries_of, which calls entry_of, which calls make_item for a new entry. Each round goes
// one level deeper into the nested options.
MenuItemPtr make_item(Call& call, Kind kind, const nlohmann::json& options, ChannelPtr handler);

// An entry of "items": an existing resource (its id, or [id, kind]) or the options of a new
// entry with its "kind".
MenuItemPtr entry_of(Call& call, const nlohmann::json& value, const ChannelPtr& handler) {
    // For a pair such as [7, "Check"] only the 7 is used. The kind in the pair is not compared
    // with the resource's real kind.
    const auto& first = value.is_array() && !value.empty() ? value[0] : value;
    if (auto rid = Call::whole_number(first, 0xffffffffu))
        return item_of(call, static_cast<std::uint32_t>(*rid));
    if (value.is_object()) {
        std::string kind = value.value("kind", std::string("MenuItem"));
        auto found = kinds().find(kind);
        // Menu is a known kind but is refused here, because only menu_new and menu_create_default
        // may make a top-level menu.
        if (found == kinds().end() || found->second == Kind::Menu)
            call.refuse("unknown menu entry kind '" + kind + "'");
        return make_item(call, found->second, value, handler);
    }
    call.refuse(call.wrong("items", "a list of resource ids or entry options"));
}

// Resolves a whole list before the caller inserts any of it, so one bad entry leaves the target
// menu's items unchanged. The channel goes to newly made entries only; existing ones keep the
// channel they were made with.
std::vector<MenuItemPtr> entries_of(Call& call, const nlohmann::json& list,
                                    const ChannelPtr& handler, const MenuItem* into) {
    if (!list.is_array())
        call.refuse(call.wrong("items", "a list"));
    std::vector<MenuItemPtr> out;
    for (const auto& value : list) {
        auto entry = entry_of(call, value, handler);
        // entry_of already refuses new options of this kind, so this catches an existing menu that
        // was named by its id.
        if (entry->kind == Kind::Menu)
            call.refuse("a menu cannot be an entry of another menu; use a submenu");
        // Compares addresses, not ids, and is skipped when there is no target menu yet.
        if (into && (entry.get() == into))
            call.refuse("a submenu cannot be an entry of itself");
        out.push_back(std::move(entry));
    }
    return out;
}

// Builds an entry from its options, nested entries first, and registers it as a resource of the
// calling window. Options that are missing or null take their defaults, while a value of the wrong
// type is refused. The same channel is handed down to the new entries inside it.
MenuItemPtr make_item(Call& call, Kind kind, const nlohmann::json& options, ChannelPtr handler) {
    auto item = std::make_shared<MenuItem>();
    item->kind = kind;
    item->handler = handler;
    auto text = [&](const char* name) -> std::optional<std::string> {
        if (!options.contains(name) || options[name].is_null())
            return std::nullopt;
        if (!options[name].is_string())
            call.refuse(call.wrong(name, "a string"));
        return options[name].get<std::string>();
    };
    auto flag = [&](const char* name, bool fallback) {
        if (!options.contains(name) || options[name].is_null())
            return fallback;
        if (!options[name].is_boolean())
            call.refuse(call.wrong(name, "true or false"));
        return options[name].get<bool>();
    };
    item->text = text("text").value_or("");
    item->enabled = flag("enabled", true);
    item->checked = flag("checked", false);
    item->accelerator = text("accelerator");
    if (kind == Kind::Predefined) {
        // A predefined entry without "item" becomes a separator. The name is checked now because
        // run_predefined acts on it later, when there is no call left to refuse.
        item->predefined = text("item").value_or("Separator");
        auto found = predefined_texts().find(item->predefined);
        if (found == predefined_texts().end())
            call.refuse("unknown predefined menu entry '" + item->predefined + "'");
        // The standard label fills in only for missing or empty text, so a page can translate
        // "Copy" and keep its action.
        if (item->text.empty())
            item->text = found->second;
    }
    if (kind == Kind::Icon && options.contains("icon") && !options["icon"].is_null()) {
        // picture_argument reads a named argument of a call, but this icon may lie deep inside
        // nested options. A small call holding just the icon, with the same state and caller,
        // bridges the two.
        nlohmann::json icon_args = {{"icon", options["icon"]}};
        Call icon_call{call.state, call.plugin, call.app, call.caller, icon_args, call.key};
        item->icon = picture_argument(icon_call, "icon");
    }
    if (options.contains("items") && !options["items"].is_null()) {
        if (!is_container(*item))
            call.refuse("only a menu or a submenu has items");
        // No target is passed because this entry has no resource id yet, so nothing in the list
        // can refer to it.
        item->items = entries_of(call, options["items"], handler, nullptr);
    }
    // The resource id exists only once the entry is added, and the default id is made from it, so
    // these steps can't be swapped. An entry that gets rid 12 and has no "id" option ends up with
    // the id "12".
    item->rid = call.state.add(call.caller.label(), item);
    item->id = text("id").value_or(std::to_string(item->rid));
    return item;
}

// Menus shown above pages and in page trays are drawn again after every change.
void redraw_installed(Call& call);

// Makes the callback that the backend runs when an entry is picked. It outlives this call, so it
// keeps the window's label rather than the window, which may be closed by then; the label is
// looked up again at the pick. State and app are kept as plain pointers and must outlive every
// installed menu.
MenuActivation picker(Call& call, Window& window) {
    return [state = &call.state, app = &call.app, label = window.label()](std::uint32_t rid) {
        pick_menu_entry(*state, *app, label, rid);
    };
}

// Makes an entry of any kind, a top-level menu included, and answers [rid, id]. Without a
// "handler" the entry has no channel and picks of it are not reported.
Answer menu_new(Call& call) {
    std::string kind_text = call.string("kind");
    auto kind = kinds().find(kind_text);
    if (kind == kinds().end())
        call.refuse(call.wrong("kind", "one of Menu, Submenu, MenuItem, Check, Icon, Predefined"));
    ChannelPtr handler;
    if (call.has("handler")) {
        handler = channel_argument(call, "handler");
    }
    // A lasting empty object lets the reference below bind to either source without copying the
    // options.
    static const nlohmann::json no_options = nlohmann::json::object();
    const nlohmann::json& options = call.has("options") ? call.raw("options") : no_options;
    if (!options.is_object())
        call.refuse(call.wrong("options", "an object"));
    auto item = make_item(call, kind->second, options, std::move(handler));
    return nlohmann::json::array({item->rid, item->id});
}

// Builds the standard menu from the same options a page could send, so it passes through the same
// checks. In these braces, a list whose elements are all pairs starting with a string becomes a
// JSON object, and other lists become arrays. A changed nesting level can therefore silently
// change the type.
Answer menu_create_default(Call& call) {
    nlohmann::json options = {
        {"items",
         {{{"kind", "Submenu"},
           {"text", "File"},
           {"items",
            {{{"kind", "Predefined"}, {"item", "CloseWindow"}},
             {{"kind", "Predefined"}, {"item", "Quit"}}}}},
          {{"kind", "Submenu"},
           {"text", "Edit"},
           {"items",
            {{{"kind", "Predefined"}, {"item", "Undo"}},
             {{"kind", "Predefined"}, {"item", "Redo"}},
             {{"kind", "Predefined"}, {"item", "Separator"}},
             {{"kind", "Predefined"}, {"item", "Cut"}},
             {{"kind", "Predefined"}, {"item", "Copy"}},
             {{"kind", "Predefined"}, {"item", "Paste"}},
             {{"kind", "Predefined"}, {"item", "SelectAll"}}}}},
          {{"kind", "Submenu"},
           {"text", "Window"},
           {"items",
            {{{"kind", "Predefined"}, {"item", "Minimize"}},
             {{"kind", "Predefined"}, {"item", "Maximize"}},
             {{"kind", "Predefined"}, {"item", "Fullscreen"}}}}}}}};
    // No channel is needed: predefined entries act through run_predefined, which doesn't depend on
    // one.
    auto menu = make_item(call, Kind::Menu, options, nullptr);
    return nlohmann::json::array({menu->rid, menu->id});
}

// Reads "position" and checks it against the menu's present size. With three entries, 0 to 3 are
// accepted when the end is allowed and 0 to 2 when it isn't.
std::size_t position_of(Call& call, const MenuItem& menu, bool may_be_end) {
    double position = call.number("position");
    // Calculated as a double so that an empty menu gives a limit of -1. In size_t the subtraction
    // would wrap to a huge number and let every position through.
    double limit = static_cast<double>(menu.items.size()) - (may_be_end ? 0 : 1);
    if (position < 0 || position != static_cast<double>(static_cast<std::size_t>(position)))
        call.refuse(call.wrong("position", "a whole number from 0"));
    if (position > limit)
        call.refuse("position " + std::to_string(static_cast<std::size_t>(position)) +
                    " is past the end of a menu of " + std::to_string(menu.items.size()) +
                    " entries");
    return static_cast<std::size_t>(position);
}

// One body serves three commands: 0 appends, 1 prepends and 2 inserts at "position", which is read
// only in that last case. The new entries keep their order, so putting x, y at 1 into a, b gives
// a, x, y, b.
template <int Where> Answer menu_add(Call& call) {
    auto menu = container_of(call);
    // New entries made here inherit the channel of the menu they are added to.
    auto added = entries_of(call, call.raw("items"), menu->handler, menu.get());
    std::size_t at = Where == 0 ? menu->items.size() : Where == 1 ? 0 : position_of(call, *menu, true);
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                       added.end());
    redraw_installed(call);
    return nullptr;
}

Answer menu_remove(Call& call) {
    auto menu = container_of(call);
    const auto& value = call.raw("item");
    // Checked before entry_of because that function would take an object as options and make a new
    // entry just to look for it.
    if (!value.is_number_integer() && !(value.is_array() && !value.empty()))
        call.refuse(call.wrong("item", "a resource id"));
    auto item = entry_of(call, value, nullptr);
    // Compares shared pointers, so it finds this very entry and not another with the same id. Only
    // the menu's direct entries are searched, and if the entry was added twice only the first
    // place is cleared.
    auto found = std::find(menu->items.begin(), menu->items.end(), item);
    if (found == menu->items.end())
        call.refuse("menu entry " + std::to_string(item->rid) + " is not in menu " +
                    std::to_string(menu->rid));
    menu->items.erase(found);
    redraw_installed(call);
    return nullptr;
}
Answer menu_remove_at(Call& call) {
    auto menu = container_of(call);
    double position = call.number("position");
    // A position outside the menu answers null and redraws nothing, unlike in insert, where it is
    // refused.
    if (position < 0 || position >= static_cast<double>(menu->items.size()))
        return nullptr;
    auto at = menu->items.begin() + static_cast<std::ptrdiff_t>(position);
    // The pointer is copied before the erase, which destroys the one in the list, so the entry can
    // still be described in the answer. Its resource stays open and can be added to a menu again.
    auto removed = *at;
    menu->items.erase(at);
    redraw_installed(call);
    return item_json(*removed);
}
// Lists direct entries only. A submenu appears as one item, and its own entries are asked for with
// its rid.
Answer menu_items(Call& call) {
    auto menu = container_of(call);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : menu->items)
        list.push_back(item_json(*item));
    return list;
}
// Searches depth first, so an entry inside an earlier submenu is found before a later entry at the
// top level. Pages choose ids freely and may repeat them, in which case the first match wins. The
// menu it starts from is not compared.
const MenuItem* find_by_id(const MenuItem& menu, const std::string& id) {
    for (const auto& item : menu.items) {
        if (item->id == id)
            return item.get();
        if (is_container(*item))
            if (const auto* found = find_by_id(*item, id))
                return found;
    }
    return nullptr;
}
Answer menu_get(Call& call) {
    auto menu = container_of(call);
    const auto* found = find_by_id(*menu, call.string("id"));
    return found ? item_json(*found) : nlohmann::json(nullptr);
}

// Shows the menu over the calling window unless "window" names another. The backend gets a copied
// tree, and redraw_installed doesn't revisit pop-ups, so later changes show only the next time one
// is opened.
Answer menu_popup(Call& call) {
    auto menu = container_of(call);
    Window* window = &call.caller;
    if (call.has("window")) {
        std::string label = call.string("window");
        window = call.app.window(label);
        if (window == nullptr)
            call.refuse("no window with label '" + label + "'");
    }
    std::optional<PhysicalPosition> at;
    if (call.has("at")) {
        const auto& place = call.raw("at");
        if (!place.is_object() || !place.contains("x") || !place.contains("y") ||
            !place["x"].is_number() || !place["y"].is_number())
            call.refuse(call.wrong("at", "an object {x, y}"));
        // Fractions are cut off, so an x of 10.7 becomes 10.
        at = PhysicalPosition{place["x"].get<std::int32_t>(), place["y"].get<std::int32_t>()};
    }
    call.checked(
        call.state.backend.popup_menu(*window, menu_node(*menu), at, picker(call, *window)));
    return nullptr;
}

// Sends the complete menu to one window, both the first time and at each redraw. The node lives
// only until this function returns, so its address is valid just for the duration of the backend
// call.
Answer install(Call& call, Window& window, const MenuItem& menu) {
    auto node = menu_node(menu);
    call.checked(call.state.backend.set_window_menu(window, &node, picker(call, window)));
    return nullptr;
}
// Linux has no menu bar of the whole application: the menu goes above every window's page.
Answer menu_set_as_app_menu(Call& call) {
    auto menu = container_of(call);
    // Stays null when no menu was set before or when that menu's resource has since been closed.
    nlohmann::json previous = nullptr;
    if (call.state.app_menu)
        if (auto old = call.state.find<MenuItem>(*call.state.app_menu))
            previous = nlohmann::json::array({old->rid, old->id});
    for (const auto& label : call.state.backend.window_labels())
        if (Window* window = call.app.window(label))
            install(call, *window, *menu);
    // Recorded by id, not by pointer, so the setting doesn't keep a closed menu alive. It is
    // stored after the loop, so a refused installation leaves the former setting in place.
    call.state.app_menu = menu->rid;
    return previous;
}
Answer menu_set_as_window_menu(Call& call) {
    auto menu = container_of(call);
    Window* window = &call.caller;
    if (call.has("window")) {
        std::string label = call.string("window");
        window = call.app.window(label);
        if (window == nullptr)
            call.refuse("no window with label '" + label + "'");
    }
    install(call, *window, *menu);
    // Remembering the pair is what lets redraw_installed find this window again. A second call for
    // the same window replaces the first.
    call.state.window_menus[window->label()] = menu->rid;
    return nullptr;
}
// The Window and Help menus of the other desktop's menu bar: nothing to do on Linux.
Answer menu_for_nsapp(Call& call) {
    // Called only for its refusals: a bad id is still reported although the command does nothing
    // else.
    container_of(call);
    return nullptr;
}

MenuItemPtr entry(Call& call) {
    return item_of(call, call.rid());
}
Answer menu_text(Call& call) {
    return entry(call)->text;
}
Answer menu_set_text(Call& call) {
    auto item = entry(call);
    item->text = call.string("text");
    redraw_installed(call);
    return nullptr;
}
Answer menu_is_enabled(Call& call) {
    return entry(call)->enabled;
}
Answer menu_set_enabled(Call& call) {
    auto item = entry(call);
    item->enabled = call.boolean("enabled");
    redraw_installed(call);
    return nullptr;
}
Answer menu_set_accelerator(Call& call) {
    auto item = entry(call);
    // Without an "accelerator" the shortcut is removed. The explicit optional gives both branches
    // a common type, which a plain string and nullopt don't have.
    item->accelerator = call.has("accelerator") ? std::optional(call.string("accelerator"))
                                                : std::nullopt;
    redraw_installed(call);
    return nullptr;
}
// Guards reading as well as setting, so asking a plain entry whether it is checked is refused and
// not answered with false.
MenuItemPtr check_entry(Call& call) {
    auto item = entry(call);
    if (item->kind != Kind::Check)
        call.refuse("menu entry " + std::to_string(item->rid) + " is not a check entry");
    return item;
}
Answer menu_is_checked(Call& call) {
    return check_entry(call)->checked;
}
Answer menu_set_checked(Call& call) {
    auto item = check_entry(call);
    item->checked = call.boolean("checked");
    redraw_installed(call);
    return nullptr;
}
Answer menu_set_icon(Call& call) {
    auto item = entry(call);
    if (item->kind != Kind::Icon)
        call.refuse("menu entry " + std::to_string(item->rid) + " is not an icon entry");
    // Without an "icon" the present picture is taken away. Otherwise any form that
    // picture_argument accepts will do.
    item->icon = call.has("icon") ? std::optional(picture_argument(call, "icon")) : std::nullopt;
    redraw_installed(call);
    return nullptr;
}

// Draws every installed menu again from the remembered ids, without working out which of them
// contain the changed entry. Each command that alters an entry or a list must call this last,
// because the backend only has copies.
void redraw_installed(Call& call) {
    auto& state = call.state;
    for (auto it = state.window_menus.begin(); it != state.window_menus.end();) {
        Window* window = call.app.window(it->first);
        auto menu = state.find<MenuItem>(it->second);
        if (window == nullptr || !menu) {
            // Entries whose window or menu is gone are dropped here. Erasing invalidates the
            // iterator, so the loop goes on from the one erase returns and advances by itself only
            // on the other path.
            it = state.window_menus.erase(it);
            continue;
        }
        install(call, *window, *menu);
        ++it;
    }
    if (state.app_menu)
        if (auto menu = state.find<MenuItem>(*state.app_menu))
            for (const auto& label : state.backend.window_labels())
                if (Window* window = call.app.window(label))
                    install(call, *window, *menu);
    redraw_trays(state, call.app);
}

} // namespace

// What a predefined entry does, for the window whose menu it was in (none for a tray's).
void run_predefined(CorePlugins::State& state, App& app, const std::string& label,
                    const std::string& name) {
    // Quit comes before the window lookup because it needs none, which lets it work from a tray,
    // where the label is empty. Every other action is skipped when no window is found.
    if (name == "Quit") {
        app.exit(0);
        return;
    }
    Window* window = label.empty() ? nullptr : app.window(label);
    if (window == nullptr)
        return;
    // Results are discarded throughout, since a pick has no waiting call that could be told of a
    // failure.
    if (name == "Minimize")
        (void)window->minimize();
    else if (name == "Maximize")
        (void)(window->is_maximized().ok() && *window->is_maximized() ? window->unmaximize()
                                                                       : window->maximize());
    else if (name == "Fullscreen")
        (void)window->set_fullscreen(!(window->is_fullscreen().ok() && *window->is_fullscreen()));
    else if (name == "CloseWindow")
        (void)window->close();
    else if (name != "Separator")
        state.backend.edit(*window, name);
}

// Copies an entry and everything below it into the form the backend draws. The result shares
// nothing with the resources, so a later change is invisible until a new tree is sent.
MenuNode menu_node(const MenuItem& item) {
    MenuNode node;
    node.rid = item.rid;
    node.id = item.id;
    node.text = item.text;
    node.enabled = item.enabled;
    node.checked = item.checked;
    node.accelerator = item.accelerator;
    node.icon = item.icon;
    switch (item.kind) {
    case Kind::Menu:
    case Kind::Submenu:
        // A top-level menu and a submenu look the same to the backend; the difference matters only
        // to the checks on entries.
        node.kind = MenuNode::Kind::Submenu;
        break;
    case Kind::Check:
        node.kind = MenuNode::Kind::Check;
        break;
    case Kind::Icon:
        node.kind = MenuNode::Kind::Icon;
        break;
    case Kind::Predefined:
        // Only the separator is drawn specially. Other predefined entries look like ordinary ones,
        // and their action is found by rid when picked.
        node.kind = item.predefined == "Separator" ? MenuNode::Kind::Separator
                                                   : MenuNode::Kind::Item;
        break;
    case Kind::Item:
        node.kind = MenuNode::Kind::Item;
        break;
    }
    for (const auto& child : item.items)
        node.entries.push_back(menu_node(*child));
    return node;
}

// Runs on a pick, outside any page's call, so an entry whose resource has been closed is ignored
// and not refused.
void pick_menu_entry(CorePlugins::State& state, App& app, const std::string& label,
                     std::uint32_t rid) {
    auto item = state.find<MenuItem>(rid);
    if (!item)
        return;
    // The mark is flipped before the message goes out, so a page that asks is_checked on receiving
    // it gets the new value.
    if (item->kind == Kind::Check)
        item->checked = !item->checked;
    if (item->kind == Kind::Predefined)
        run_predefined(state, app, label, item->predefined);
    // Every kind with a channel reports its pick, predefined ones after their action. The id is
    // sent as JSON text, so open arrives as "open" with the quotes.
    if (item->handler)
        item->handler->send(nlohmann::json(item->id).dump());
}

// The three adding commands differ only in the template number, and both nsapp commands share one
// body.
void add_menu_bodies(BodyTable& table) {
    table.insert({
        {"plugin:menu|append", menu_add<0>},
        {"plugin:menu|create_default", menu_create_default},
        {"plugin:menu|get", menu_get},
        {"plugin:menu|insert", menu_add<2>},
        {"plugin:menu|is_checked", menu_is_checked},
        {"plugin:menu|is_enabled", menu_is_enabled},
        {"plugin:menu|items", menu_items},
        {"plugin:menu|new", menu_new},
        {"plugin:menu|popup", menu_popup},
        {"plugin:menu|prepend", menu_add<1>},
        {"plugin:menu|remove", menu_remove},
        {"plugin:menu|remove_at", menu_remove_at},
        {"plugin:menu|set_accelerator", menu_set_accelerator},
        {"plugin:menu|set_as_app_menu", menu_set_as_app_menu},
        {"plugin:menu|set_as_help_menu_for_nsapp", menu_for_nsapp},
        {"plugin:menu|set_as_window_menu", menu_set_as_window_menu},
        {"plugin:menu|set_as_windows_menu_for_nsapp", menu_for_nsapp},
        {"plugin:menu|set_checked", menu_set_checked},
        {"plugin:menu|set_enabled", menu_set_enabled},
        {"plugin:menu|set_icon", menu_set_icon},
        {"plugin:menu|set_text", menu_set_text},
        {"plugin:menu|text", menu_text},
    });
}

} // namespace platform::host::plugins
