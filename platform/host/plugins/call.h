// Inside the core plugins: the state the bodies share, one call as a body sees it, and the
// argument readers whose failures become the call's error text.
#pragma once

#include "platform/host/plugins/plugins.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <variant>

namespace platform::host::plugins {

// Thrown inside a body only, and caught at the body's edge, where it becomes the rejection.
struct Refusal {
    std::string text;
};

struct MenuItem;
using MenuItemPtr = std::shared_ptr<MenuItem>;

// A menu, a submenu or an entry of one, kept by the host for the page that made it.
struct MenuItem {
    enum class Kind { Menu, Submenu, Item, Check, Icon, Predefined };
    Kind kind = Kind::Item;
    std::uint32_t rid = 0;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::optional<Picture> icon;
    std::string predefined; // Predefined only: "Separator", "Copy", ...
    std::vector<MenuItemPtr> items;
    ChannelPtr handler; // told the id of the entry when a person picks it
};

struct TrayResource {
    PageTray tray;
    std::optional<std::uint32_t> menu_rid;
    bool icon_as_template = false; // kept for the other desktop; Linux draws icons as they are
};

using Resource = std::variant<std::shared_ptr<Picture>, MenuItemPtr, std::shared_ptr<TrayResource>>;

struct CorePlugins::State {
    State(AppInfo app_info, Backend& host) : info(std::move(app_info)), backend(host) {}

    AppInfo info;
    Backend& backend;
    std::uint32_t next_rid = 1;
    struct Owned {
        std::string label; // the window whose page made it
        Resource resource;
    };
    std::map<std::uint32_t, Owned> resources;
    std::uint64_t next_listener = 1;
    struct Listener {
        std::string label;
        std::string event;
        ChannelPtr channel; // app listeners only
    };
    std::map<std::uint64_t, Listener> event_listeners;
    std::map<std::uint64_t, Listener> app_listeners;
    std::optional<std::uint32_t> app_menu;
    std::map<std::string, std::uint32_t> window_menus; // window label to menu

    std::uint32_t add(const std::string& label, Resource resource) {
        std::uint32_t rid = next_rid++;
        resources.emplace(rid, Owned{label, std::move(resource)});
        return rid;
    }
    template <class T> std::shared_ptr<T> find(std::uint32_t rid) const {
        auto found = resources.find(rid);
        if (found == resources.end())
            return nullptr;
        auto* held = std::get_if<std::shared_ptr<T>>(&found->second.resource);
        return held ? *held : nullptr;
    }
};

using Answer = std::variant<nlohmann::json, Bytes>;
struct Call;
using Body = Answer (*)(Call&);

struct Call {
    CorePlugins::State& state;
    PluginCall& plugin;
    App& app;
    Window& caller;
    const nlohmann::json& args;
    std::string_view key;
    const Bytes* body = nullptr; // a raw byte body in place of JSON arguments

    [[noreturn]] void refuse(std::string text) const { throw Refusal{std::move(text)}; }

    bool has(const char* name) const {
        return args.is_object() && args.contains(name) && !args[name].is_null();
    }
    const nlohmann::json& raw(const char* name) const {
        if (!has(name))
            refuse(std::string(key) + ": missing argument '" + name + "'");
        return args[name];
    }
    std::string string(const char* name) const {
        const auto& value = raw(name);
        if (!value.is_string())
            refuse(wrong(name, "a string"));
        return value.get<std::string>();
    }
    double number(const char* name) const {
        const auto& value = raw(name);
        if (!value.is_number())
            refuse(wrong(name, "a number"));
        return value.get<double>();
    }
    bool boolean(const char* name) const {
        const auto& value = raw(name);
        if (!value.is_boolean())
            refuse(wrong(name, "true or false"));
        return value.get<bool>();
    }
    std::uint32_t rid(const char* name = "rid") const {
        auto id = whole_number(raw(name), 0xffffffffu);
        if (!id)
            refuse(wrong(name, "a resource id"));
        return static_cast<std::uint32_t>(*id);
    }
    // A JSON integer from 0 to limit.
    static std::optional<std::uint64_t> whole_number(const nlohmann::json& value,
                                                     std::uint64_t limit) {
        if (value.is_number_unsigned())
            return value.get<std::uint64_t>() <= limit ? std::optional(value.get<std::uint64_t>())
                                                       : std::nullopt;
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
            static_cast<std::uint64_t>(value.get<std::int64_t>()) <= limit)
            return static_cast<std::uint64_t>(value.get<std::int64_t>());
        return std::nullopt;
    }
    template <class T, class Read> std::optional<T> optional(const char* name, Read read) const {
        if (!has(name))
            return std::nullopt;
        return (this->*read)(name);
    }
    std::string wrong(const char* name, const char* what) const {
        return std::string(key) + ": argument '" + name + "' must be " + what;
    }

    // The window the command is about: the one named by "label", else the caller's own.
    Window& target() const {
        if (!has("label"))
            return caller;
        std::string label = string("label");
        Window* window = app.window(label);
        if (window == nullptr)
            refuse("no window with label '" + label + "'");
        return *window;
    }
    // The value of a result, or the call fails with its error text.
    template <class T> T checked(support::Result<T> result) const {
        if (!result)
            refuse(result.error_text());
        if constexpr (!std::is_void_v<T>)
            return std::move(result).value();
    }
};

// Channels the page passes as arguments, resolved against the calling page.
inline ChannelPtr channel_argument(Call& call, const char* name) {
    ChannelPtr channel =
        call.plugin.resolve_channel ? call.plugin.resolve_channel(call.raw(name)) : nullptr;
    if (!channel)
        call.refuse(call.wrong(name, "a channel"));
    return channel;
}

using BodyTable = std::map<std::string_view, Body>;

// Each group adds its bodies under their keys.
void add_app_bodies(BodyTable& table);
void add_window_bodies(BodyTable& table);
void add_path_bodies(BodyTable& table);
void add_image_bodies(BodyTable& table);
void add_menu_bodies(BodyTable& table);
void add_tray_bodies(BodyTable& table);

// A picture given as an image resource id, as encoded bytes, or as a file path; the error
// names the argument.
Picture picture_argument(Call& call, const char* name);
// The JSON of a resource id and the page's id, as new answers it.
nlohmann::json resource_pair(std::uint32_t rid, const std::string& id);
// A menu resource as backends draw it.
MenuNode menu_node(const MenuItem& item);
// A person picked the entry in the menu of the window with this label (empty for a tray's):
// a check entry flips, a predefined one does its work, and its handler channel is told the
// entry's id.
void pick_menu_entry(CorePlugins::State& state, App& app, const std::string& label,
                     std::uint32_t rid);
// Shows every page tray again after a change of a menu.
void redraw_trays(CorePlugins::State& state, App& app);

} // namespace platform::host::plugins
