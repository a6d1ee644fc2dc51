// gtk: global keyboard shortcuts on X11 (keybinder-3.0, which grabs the keys on the root window).
// A page registers accelerator texts such as "Ctrl+Alt+R" or "CommandOrControl+Shift+F9"; each
// press of a registered shortcut reaches every page as a "global-shortcut" event:
// {"shortcut": <the text as the page registered it>, "state": "Pressed"}.
// Arguments: register/unregister {shortcut: text} or {shortcuts: [text, ...]} (all or none);
// is_registered {shortcut: text}. Two spellings of the same keys ("ctrl+alt+r", "Alt+Ctrl+R")
// are the same shortcut.
#include "platform/host/app.h"
#include "platform/host/gtk/plugin_bodies.h"
#include "platform/host/shortcut_rules.h"

#include <algorithm>
#include <cctype>
#include <gdk/gdkx.h>
#include <keybinder.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::host::gtk {

namespace {

using nlohmann::json;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The key names pages use that differ from the X key names.
guint named_key(const std::string& name) {
    static const std::map<std::string, const char*> names = {{"space", "space"},
                                                             {"enter", "Return"},
                                                             {"return", "Return"},
                                                             {"tab", "Tab"},
                                                             {"escape", "Escape"},
                                                             {"esc", "Escape"},
                                                             {"backspace", "BackSpace"},
                                                             {"delete", "Delete"},
                                                             {"del", "Delete"},
                                                             {"insert", "Insert"},
                                                             {"home", "Home"},
                                                             {"end", "End"},
                                                             {"pageup", "Page_Up"},
                                                             {"pagedown", "Page_Down"},
                                                             {"up", "Up"},
                                                             {"down", "Down"},
                                                             {"left", "Left"},
                                                             {"right", "Right"},
                                                             {"arrowup", "Up"},
                                                             {"arrowdown", "Down"},
                                                             {"arrowleft", "Left"},
                                                             {"arrowright", "Right"},
                                                             {"plus", "plus"},
                                                             {"minus", "minus"},
                                                             {"comma", "comma"},
                                                             {"period", "period"},
                                                             {"slash", "slash"},
                                                             {"backslash", "backslash"},
                                                             {"semicolon", "semicolon"},
                                                             {"quote", "apostrophe"},
                                                             {"backquote", "grave"},
                                                             {"bracketleft", "bracketleft"},
                                                             {"bracketright", "bracketright"},
                                                             {"equal", "equal"},
                                                             {"printscreen", "Print"},
                                                             {"pause", "Pause"}};
    if (auto found = names.find(lower(name)); found != names.end())
        return gdk_keyval_from_name(found->second);
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(name[0])));
    // F1 .. F24, written either way round in case.
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f') &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(c); })) {
        int number = std::stoi(name.substr(1));
        if (number >= 1 && number <= 24)
            return GDK_KEY_F1 + guint(number - 1);
    }
    return GDK_KEY_VoidSymbol;
}

// A shortcut as keybinder takes it ("<Control><Alt>r"), one text for every spelling of the
// same keys; or the reason the text is no shortcut.
struct Accelerator {
    std::string keys;
    std::string error; // empty when the text is a shortcut
    ShortcutKeys pressed;
};

Accelerator accelerator_of(const std::string& text) {
    auto no = [&](const std::string& why) {
        return Accelerator{{}, "\"" + text + "\" is not a shortcut: " + why, {}};
    };
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t plus; (plus = text.find('+', start)) != std::string::npos; start = plus + 1)
        parts.push_back(text.substr(start, plus - start));
    parts.push_back(text.substr(start));
    for (auto& part : parts) {
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        if (part.empty())
            return no("an empty part (write \"Plus\" for the + key)");
    }
    GdkModifierType modifiers = GdkModifierType(0);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name = lower(parts[i]);
        if (name == "ctrl" || name == "control" || name == "commandorcontrol" ||
            name == "cmdorctrl" || name == "cmdorcontrol" || name == "commandorctrl")
            modifiers = GdkModifierType(modifiers | GDK_CONTROL_MASK);
        else if (name == "alt" || name == "option")
            modifiers = GdkModifierType(modifiers | GDK_MOD1_MASK);
        else if (name == "shift")
            modifiers = GdkModifierType(modifiers | GDK_SHIFT_MASK);
        else if (name == "super" || name == "meta" || name == "command" || name == "cmd")
            modifiers = GdkModifierType(modifiers | GDK_SUPER_MASK);
        else
            return no("unknown modifier \"" + parts[i] + "\"");
    }
    const guint key = named_key(parts.back());
    if (key == GDK_KEY_VoidSymbol || key == 0 || !gtk_accelerator_valid(key, modifiers))
        return no("unknown key \"" + parts.back() + "\"");
    gchar* name = gtk_accelerator_name(key, modifiers);
    Accelerator accelerator{name, {}, {}};
    g_free(name);
    accelerator.pressed =
        ShortcutKeys{(modifiers & GDK_CONTROL_MASK) != 0, (modifiers & GDK_MOD1_MASK) != 0,
                     (modifiers & GDK_SHIFT_MASK) != 0, (modifiers & GDK_SUPER_MASK) != 0,
                     key >= GDK_KEY_F1 && key <= GDK_KEY_F24 ? int(key - GDK_KEY_F1) + 1 : 0};
    return accelerator;
}

struct ShortcutState;

// What a press hands back: the shortcut's state and its accelerator.
struct PressTarget {
    std::weak_ptr<ShortcutState> state;
    std::string accelerator;
};

struct Registered {
    std::string text; // as the page wrote it
    std::unique_ptr<PressTarget> target;
};

// The shortcuts registered, by accelerator; main thread only.
struct ShortcutState {
    App* app = nullptr;
    bool initialised = false;
    std::map<std::string, Registered> registered;
};

void on_press(const char*, void* data) {
    auto* target = static_cast<PressTarget*>(data);
    auto state = target->state.lock();
    if (!state || !state->app)
        return;
    auto found = state->registered.find(target->accelerator);
    if (found == state->registered.end())
        return;
    state->app->emit("global-shortcut",
                     json({{"shortcut", found->second.text}, {"state", "Pressed"}}).dump());
}

// The shortcut texts of the arguments: {shortcut} or {shortcuts: [...]}; or an error text.
std::variant<std::vector<std::string>, std::string> texts_of(const json& args, bool many) {
    if (args.is_object()) {
        if (auto one = args.find("shortcut"); one != args.end()) {
            if (one->is_string())
                return std::vector<std::string>{one->get<std::string>()};
            return std::string("shortcut must be a string");
        }
        if (auto list = args.find("shortcuts"); many && list != args.end()) {
            std::vector<std::string> texts;
            if (list->is_array())
                for (const auto& each : *list)
                    if (each.is_string())
                        texts.push_back(each.get<std::string>());
            if (!list->is_array() || texts.size() != list->size() || texts.empty())
                return std::string("shortcuts must be a list of strings");
            return texts;
        }
    }
    return std::string(many ? "a shortcut (a string) or shortcuts (a list of strings) is needed"
                            : "shortcut must be a string");
}

// The accelerators of the texts, in order; or the first error.
std::variant<std::vector<Accelerator>, std::string>
accelerators_of(const std::vector<std::string>& texts) {
    std::vector<Accelerator> accelerators;
    for (const auto& text : texts) {
        auto accelerator = accelerator_of(text);
        if (!accelerator.error.empty())
            return accelerator.error;
        accelerators.push_back(std::move(accelerator));
    }
    return accelerators;
}

bool ready(ShortcutState& state, PluginCall& call) {
    state.app = &call.app;
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        call.reply->reject("global shortcuts need an X11 display");
        return false;
    }
    if (!state.initialised) {
        keybinder_init();
        // "<Control><Shift>1" means those keys, not the symbol that Shift+1 types.
        keybinder_set_use_cooked_accelerators(FALSE);
        state.initialised = true;
    }
    return true;
}

// The shortcuts a register or unregister call names, as written and as accelerators; nothing
// (and the call is answered with the reason) when one of them is not a shortcut.
struct Named {
    std::vector<std::string> texts;
    std::vector<std::string> keys;
    std::vector<ShortcutKeys> pressed;
};

std::optional<Named> named_shortcuts(PluginCall& call) {
    auto texts = texts_of(call.args, true);
    if (auto* error = std::get_if<std::string>(&texts)) {
        call.reply->reject(*error);
        return std::nullopt;
    }
    auto accelerators = accelerators_of(std::get<0>(texts));
    if (auto* error = std::get_if<std::string>(&accelerators)) {
        call.reply->reject(*error);
        return std::nullopt;
    }
    Named named{std::move(std::get<0>(texts)), {}, {}};
    for (const auto& accelerator : std::get<0>(accelerators)) {
        named.keys.push_back(accelerator.keys);
        named.pressed.push_back(accelerator.pressed);
    }
    return named;
}

void do_register(PluginCall& call, const std::shared_ptr<ShortcutState>& state) {
    auto named = named_shortcuts(call);
    if (!named)
        return;
    const auto& names = named->texts;
    const auto& keys = named->keys;
    // Checked here, not only in the settings' field, so that no page can take keys that every
    // program uses, whatever it sends.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (auto refusal = refusal_of(named->pressed[i], names[i]))
            return call.reply->reject(*refusal);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (state->registered.count(keys[i]) ||
            std::find(keys.begin(), keys.begin() + long(i), keys[i]) != keys.begin() + long(i))
            return call.reply->reject(names[i] + " is already registered");
    // All or none: what this call grabbed goes again when one of its keys is taken.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto target = std::make_unique<PressTarget>(PressTarget{state, keys[i]});
        if (!keybinder_bind(keys[i].c_str(), on_press, target.get())) {
            for (std::size_t j = 0; j < i; ++j) {
                keybinder_unbind(keys[j].c_str(), on_press);
                state->registered.erase(keys[j]);
            }
            return call.reply->reject(names[i] + " is taken by another program");
        }
        state->registered[keys[i]] = Registered{names[i], std::move(target)};
    }
    call.reply->resolve_json("null");
}

void do_unregister(PluginCall& call, ShortcutState& state) {
    auto named = named_shortcuts(call);
    if (!named)
        return;
    // A shortcut that is not registered has nothing to give up.
    for (const auto& key : named->keys)
        if (auto found = state.registered.find(key); found != state.registered.end()) {
            keybinder_unbind(key.c_str(), on_press);
            state.registered.erase(found);
        }
    call.reply->resolve_json("null");
}

void do_is_registered(PluginCall& call, ShortcutState& state) {
    auto texts = texts_of(call.args, false);
    if (auto* error = std::get_if<std::string>(&texts))
        return call.reply->reject(*error);
    auto accelerator = accelerator_of(std::get<0>(texts).front());
    if (!accelerator.error.empty())
        return call.reply->reject(accelerator.error);
    call.reply->resolve_json(state.registered.count(accelerator.keys) ? "true" : "false");
}

} // namespace

void add_global_shortcut_bodies(PluginCommands& bodies) {
    auto state = std::make_shared<ShortcutState>();
    bodies.add("plugin:global-shortcut|register", [state](PluginCall& call) {
        if (ready(*state, call))
            do_register(call, state);
    });
    bodies.add("plugin:global-shortcut|unregister", [state](PluginCall& call) {
        if (ready(*state, call))
            do_unregister(call, *state);
    });
    bodies.add("plugin:global-shortcut|is_registered", [state](PluginCall& call) {
        if (ready(*state, call))
            do_is_registered(call, *state);
    });
}

} // namespace platform::host::gtk
