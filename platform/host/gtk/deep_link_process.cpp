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
#include <nlohmann/json.hpp>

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

} // namespace

void register_link_scheme(const std::string& scheme, const std::string& identifier) {
    const std::string folder = std::string(g_get_user_data_dir()) + "/applications";
    const std::string path = folder + "/" + identifier + "-links.desktop";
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
    gchar* old = nullptr;
    const bool same = g_file_get_contents(path.c_str(), &old, nullptr, nullptr) && text == old;
    g_free(old);
    if (same)
        return;
    GError* error = nullptr;
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 ||
        !g_file_set_contents(path.c_str(), text.c_str(), -1, &error)) {
        std::fprintf(stderr, "[norvane] cannot register the %s: links: %s\n", scheme.c_str(),
                     error ? error->message : g_strerror(errno));
        g_clear_error(&error);
        return;
    }
    // The desktop's cache of handlers, where the tool is installed; the entry works without.
    if (gchar* tool = g_find_program_in_path("update-desktop-database")) {
        gchar* argv[] = {tool, const_cast<gchar*>(folder.c_str()), nullptr};
        g_spawn_async(nullptr, argv, nullptr,
                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr);
        g_free(tool);
    }
}

} // namespace platform::host::gtk
