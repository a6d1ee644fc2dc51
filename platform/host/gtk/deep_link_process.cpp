// gtk: the deep-link and process commands a page may call: the links of the launch
// ("plugin:deep-link|get_current") and the program's restart ("plugin:process|restart");
// and the user's registration of our link scheme with the desktop.
#include "platform/host/app.h"
#include "platform/host/gtk/gtk_internal.h"
#include "platform/host/gtk/plugin_bodies.h"
#include "platform/system/linux/xdg_autostart.h"
#include "support/json_text.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>

namespace platform::host::gtk {

void add_deep_link_process_bodies(PluginCommands& bodies) {
    // The links of our scheme that the latest launch carried (the first launch's, or those a
    // second launch handed over); null when it carried none.
    bodies.add("plugin:deep-link|get_current", [](PluginCall& call) {
        DeepLink* deep_link = call.app.deep_link();
        auto links = deep_link ? deep_link->current() : std::vector<std::string>{};
        call.reply->resolve_json(links.empty() ? "null"
                                               : support::json_text(nlohmann::json(links)));
    });
    // Answers first: the restart runs once this call's turn of the event loop is over.
    bodies.add("plugin:process|restart", [](PluginCall& call) {
        call.reply->resolve_json("null");
        call.app.restart();
    });
}

} // namespace platform::host::gtk

namespace platform::host::gtk {

namespace {

// One value of a desktop entry's Exec key: each argument quoted as the entry requires, then
// its backslashes escaped once more since the key's value is itself a string.
std::string exec_value(const std::vector<std::string>& command) {
    std::string exec;
    for (const auto& argument : command)
        exec += (exec.empty() ? "" : " ") +
                platform::system::linux_backend::desktop_exec_argument(argument);
    std::string value;
    for (char c : exec)
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

// Puts the text in place of the file's (atomically), making its folder first; the failure's
// text, or nothing. An existing file keeps its mode; a new one gets the usual one (0666 less
// the umask).
std::optional<std::string> replace_file(const std::string& folder, const std::string& path,
                                        const std::string& text) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return std::string(g_strerror(errno));
    struct stat existing {};
    const int mode = stat(path.c_str(), &existing) == 0 ? int(existing.st_mode & 07777) : 0666;
    GError* error = nullptr;
    if (g_file_set_contents_full(path.c_str(), text.c_str(), -1, G_FILE_SET_CONTENTS_CONSISTENT,
                                 mode, &error))
        return std::nullopt;
    std::string why = error->message;
    g_error_free(error);
    return why;
}

bool holds(const std::string& path, const std::string& text) {
    gchar* old = nullptr;
    const bool same = g_file_get_contents(path.c_str(), &old, nullptr, nullptr) && text == old;
    g_free(old);
    return same;
}

// The user's default for the scheme in $XDG_CONFIG_HOME/mimeapps.list, written where it is
// not ours, the rest of the list kept. GLib (gio open, and the browsers through it) finds a
// handler in that list or in the desktop's cache of handlers, never by the entries' own
// MimeType lines alone, and the cache exists only where a desktop-database tool made it.
void make_default_handler(const std::string& scheme, const std::string& desktop_id) {
    const std::string folder = g_get_user_config_dir();
    const std::string path = folder + "/mimeapps.list";
    const std::string type = "x-scheme-handler/" + scheme;
    constexpr const char* kDefaults = "Default Applications";
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> list(g_key_file_new(), g_key_file_free);
    GError* error = nullptr;
    if (!g_key_file_load_from_file(
            list.get(), path.c_str(),
            GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error) &&
        !g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
        // A list GLib cannot read stays as the user has it.
        std::fprintf(stderr, "[norvane] cannot make us the %s: handler in %s: %s\n", scheme.c_str(),
                     path.c_str(), error->message);
        g_error_free(error);
        return;
    }
    g_clear_error(&error);
    gchar* current = g_key_file_get_string(list.get(), kDefaults, type.c_str(), nullptr);
    const bool ours = current && desktop_id == current;
    g_free(current);
    if (ours)
        return;
    g_key_file_set_string(list.get(), kDefaults, type.c_str(), desktop_id.c_str());
    gchar* text = g_key_file_to_data(list.get(), nullptr, nullptr);
    const auto failed = replace_file(folder, path, text);
    g_free(text);
    if (failed)
        std::fprintf(stderr, "[norvane] cannot make us the %s: handler in %s: %s\n", scheme.c_str(),
                     path.c_str(), failed->c_str());
}

} // namespace

void register_link_scheme(const std::string& scheme, const std::string& identifier) {
    const std::string folder = std::string(g_get_user_data_dir()) + "/applications";
    const std::string desktop_id = identifier + "-links.desktop";
    const std::string path = folder + "/" + desktop_id;
    const std::string program = platform::system::linux_backend::current_executable().string();
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Norvane Desktop\n"
                             "Exec=" +
                             exec_value({program}) +
                             " %u\n"
                             "NoDisplay=true\n"
                             "MimeType=x-scheme-handler/" +
                             scheme + ";\n";
    const bool unchanged = holds(path, text);
    if (!unchanged) {
        if (auto failed = replace_file(folder, path, text)) {
            std::fprintf(stderr, "[norvane] cannot register the %s: links: %s\n", scheme.c_str(),
                         failed->c_str());
            return;
        }
    }
    make_default_handler(scheme, desktop_id);
    // The desktop's cache of handlers, where the tool is installed.
    if (gchar* tool = unchanged ? nullptr : g_find_program_in_path("update-desktop-database")) {
        gchar* argv[] = {tool, const_cast<gchar*>(folder.c_str()), nullptr};
        g_spawn_async(nullptr, argv, nullptr,
                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr);
        g_free(tool);
    }
}

} // namespace platform::host::gtk
