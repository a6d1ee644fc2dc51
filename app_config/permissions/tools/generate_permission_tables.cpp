// Build step: expands every group's commands into its permissions by the naming rule,
// resolves the application's capability against that catalogue, and writes both as constant
// rows (table_rows.h) into one C++ file. Fails the build when the outcome is not the shape
// the program relies on (17 groups, 404 permissions, 133 keys, 195 records, nothing denied).
//
// usage: generate_permission_tables OUTPUT.cpp

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Extra {
    std::string identifier;
    std::string allowed;
    std::string denied;
};

struct Group {
    std::vector<std::string> commands;
    std::vector<std::string> default_members; // stored order
    std::vector<Extra> extras = {};           // permissions beyond the naming rule
};

// Every group of the catalogue: its commands and its default set in stored order.
std::map<std::string, Group> catalogue_source() {
    std::map<std::string, Group> g;
    g["autostart"] = {{"disable", "enable", "is_enabled"},
                      {"allow-enable", "allow-disable", "allow-is-enabled"}};
    g["core"] = {{},
                 {"core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"}};
    // "ui_host_version" is the host-version command: its name sorts between
    // "supports_multiple_windows" and "version", which keeps it the seventh key.
    g["core:app"] = {{"app_hide", "app_show", "bundle_type", "default_window_icon",
                      "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                      "remove_data_store", "remove_listener", "set_app_theme",
                      "set_dock_visibility", "supports_multiple_windows", "ui_host_version",
                      "version"},
                     {"allow-version", "allow-name", "allow-ui-host-version", "allow-identifier",
                      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                      "allow-supports-multiple-windows"}};
    g["core:event"] = {{"emit", "emit_to", "listen", "unlisten"},
                       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}};
    g["core:image"] = {
        {"from_bytes", "from_path", "new", "rgba", "size"},
        {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}};
    g["core:menu"] = {{"append",
                       "create_default",
                       "get",
                       "insert",
                       "is_checked",
                       "is_enabled",
                       "items",
                       "new",
                       "popup",
                       "prepend",
                       "remove",
                       "remove_at",
                       "set_accelerator",
                       "set_as_app_menu",
                       "set_as_help_menu_for_nsapp",
                       "set_as_window_menu",
                       "set_as_windows_menu_for_nsapp",
                       "set_checked",
                       "set_enabled",
                       "set_icon",
                       "set_text",
                       "text"},
                      {"allow-new",
                       "allow-append",
                       "allow-prepend",
                       "allow-insert",
                       "allow-remove",
                       "allow-remove-at",
                       "allow-items",
                       "allow-get",
                       "allow-popup",
                       "allow-create-default",
                       "allow-set-as-app-menu",
                       "allow-set-as-window-menu",
                       "allow-text",
                       "allow-set-text",
                       "allow-is-enabled",
                       "allow-set-enabled",
                       "allow-set-accelerator",
                       "allow-set-as-windows-menu-for-nsapp",
                       "allow-set-as-help-menu-for-nsapp",
                       "allow-is-checked",
                       "allow-set-checked",
                       "allow-set-icon"}};
    g["core:path"] = {{"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                       "resolve", "resolve_directory"},
                      {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                       "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}};
    g["core:resources"] = {{"close"}, {"allow-close"}};
    g["core:tray"] = {{"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                       "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                       "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
                      {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon",
                       "allow-set-menu", "allow-set-tooltip", "allow-set-title",
                       "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
                       "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}};
    g["core:webview"] = {{"clear_all_browsing_data", "create_webview", "create_webview_window",
                          "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
                          "set_webview_auto_resize", "set_webview_background_color",
                          "set_webview_focus", "set_webview_position", "set_webview_size",
                          "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
                          "webview_show", "webview_size"},
                         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                          "allow-internal-toggle-devtools"}};
    g["core:window"] = {{"activity_name",
                         "available_monitors",
                         "center",
                         "close",
                         "create",
                         "current_monitor",
                         "cursor_position",
                         "destroy",
                         "get_all_windows",
                         "hide",
                         "inner_position",
                         "inner_size",
                         "internal_toggle_maximize",
                         "is_always_on_top",
                         "is_closable",
                         "is_decorated",
                         "is_enabled",
                         "is_focused",
                         "is_fullscreen",
                         "is_maximizable",
                         "is_maximized",
                         "is_minimizable",
                         "is_minimized",
                         "is_resizable",
                         "is_visible",
                         "maximize",
                         "minimize",
                         "monitor_from_point",
                         "outer_position",
                         "outer_size",
                         "primary_monitor",
                         "request_user_attention",
                         "scale_factor",
                         "scene_identifier",
                         "set_always_on_bottom",
                         "set_always_on_top",
                         "set_background_color",
                         "set_badge_count",
                         "set_badge_label",
                         "set_closable",
                         "set_content_protected",
                         "set_cursor_grab",
                         "set_cursor_icon",
                         "set_cursor_position",
                         "set_cursor_visible",
                         "set_decorations",
                         "set_effects",
                         "set_enabled",
                         "set_focus",
                         "set_focusable",
                         "set_fullscreen",
                         "set_icon",
                         "set_ignore_cursor_events",
                         "set_max_size",
                         "set_maximizable",
                         "set_min_size",
                         "set_minimizable",
                         "set_overlay_icon",
                         "set_position",
                         "set_progress_bar",
                         "set_resizable",
                         "set_shadow",
                         "set_simple_fullscreen",
                         "set_size",
                         "set_size_constraints",
                         "set_skip_taskbar",
                         "set_theme",
                         "set_title",
                         "set_title_bar_style",
                         "set_visible_on_all_workspaces",
                         "show",
                         "start_dragging",
                         "start_resize_dragging",
                         "theme",
                         "title",
                         "toggle_maximize",
                         "unmaximize",
                         "unminimize"},
                        {"allow-get-all-windows",    "allow-scale-factor",
                         "allow-inner-position",     "allow-outer-position",
                         "allow-inner-size",         "allow-outer-size",
                         "allow-is-fullscreen",      "allow-is-minimized",
                         "allow-is-maximized",       "allow-is-focused",
                         "allow-is-decorated",       "allow-is-resizable",
                         "allow-is-maximizable",     "allow-is-minimizable",
                         "allow-is-closable",        "allow-is-visible",
                         "allow-is-enabled",         "allow-title",
                         "allow-current-monitor",    "allow-primary-monitor",
                         "allow-monitor-from-point", "allow-available-monitors",
                         "allow-cursor-position",    "allow-theme",
                         "allow-is-always-on-top",   "allow-activity-name",
                         "allow-scene-identifier",   "allow-internal-toggle-maximize"}};
    g["deep-link"] = {{"get_current", "is_registered", "register", "unregister"},
                      {"allow-get-current"}};
    // The ask and confirm forms of the message box act on `message`, which is their command.
    g["dialog"] = {{"message", "open", "save"},
                   {"allow-message", "allow-save", "allow-open"},
                   {{"allow-ask", "message", ""},
                    {"allow-confirm", "message", ""},
                    {"deny-ask", "", "message"},
                    {"deny-confirm", "", "message"}}};
    g["global-shortcut"] = {
        {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}};
    g["notification"] = {{"batch", "cancel", "check_permissions", "create_channel",
                          "delete_channel", "get_active", "get_pending", "is_permission_granted",
                          "list_channels", "notify", "permission_state", "register_action_types",
                          "register_listener", "remove_active", "request_permission", "show"},
                         {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
                          "allow-register-action-types", "allow-register-listener", "allow-cancel",
                          "allow-get-pending", "allow-remove-active", "allow-get-active",
                          "allow-check-permissions", "allow-show", "allow-batch",
                          "allow-list-channels", "allow-delete-channel", "allow-create-channel",
                          "allow-permission-state"}};
    g["process"] = {{"exit", "restart"}, {"allow-exit", "allow-restart"}};
    g["updater"] = {
        {"check", "download", "download_and_install", "install"},
        {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}};
    return g;
}

// The application's capability: the permission references it grants to the windows "main",
// "overlay" and "recordbar", for our own pages only.
std::vector<std::string> capability() {
    std::vector<std::string> refs = {
        "core:default",
        "core:event:default",
        "core:event:allow-emit",
        "core:event:allow-emit-to",
        "core:event:allow-listen",
        "core:webview:allow-set-webview-zoom",
        "core:menu:default",
        "core:window:default",
    };
    for (const char* command :
         {"close", "create", "hide", "minimize", "outer-position", "outer-size", "primary-monitor",
          "scale-factor", "set-always-on-top", "set-badge-count", "set-focus", "set-position",
          "set-size", "set-theme", "show", "start-dragging", "toggle-maximize", "unminimize"})
        refs.push_back(std::string("core:window:allow-") + command);
    for (const char* ref :
         {"notification:default", "deep-link:default", "deep-link:allow-get-current",
          "dialog:allow-message", "global-shortcut:allow-is-registered",
          "global-shortcut:allow-register", "global-shortcut:allow-unregister",
          "process:allow-restart", "updater:default"})
        refs.push_back(ref);
    return refs;
}

std::string dashed(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

struct PermissionEntry {
    std::string allowed;
    std::string denied;
};

using Manifest = std::map<std::string, PermissionEntry>; // key order
struct Built {
    std::map<std::string, Manifest> permissions;
    std::map<std::string, std::vector<std::string>> defaults;
};

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "generate_permission_tables: " << why << "\n";
    std::exit(1);
}

Built expand(const std::map<std::string, Group>& source) {
    Built built;
    for (const auto& [key, group] : source) {
        Manifest& manifest = built.permissions[key];
        for (const auto& command : group.commands) {
            manifest["allow-" + dashed(command)] = {command, ""};
            manifest["deny-" + dashed(command)] = {"", command};
        }
        for (const auto& extra : group.extras)
            manifest[extra.identifier] = {extra.allowed, extra.denied};
        built.defaults[key] = group.default_members;
    }
    return built;
}

using Counts = std::map<std::string, unsigned>;

// Each time a permission is reached its commands get one more record; nothing is merged.
void resolve(const Built& built, const std::string& ref, Counts& allowed, Counts& denied) {
    const auto split = ref.rfind(':');
    if (split == std::string::npos)
        fail("reference without a group: " + ref);
    const std::string group = ref.substr(0, split);
    const std::string name = ref.substr(split + 1);
    auto manifest = built.permissions.find(group);
    if (manifest == built.permissions.end())
        fail("unknown group in " + ref);
    if (name == "default") {
        for (const auto& member : built.defaults.at(group))
            resolve(built, member.find(':') != std::string::npos ? member : group + ":" + member,
                    allowed, denied);
        return;
    }
    auto permission = manifest->second.find(name);
    if (permission == manifest->second.end())
        fail("unknown permission " + ref);
    const std::string prefix =
        "plugin:" + (group.rfind("core:", 0) == 0 ? group.substr(5) : group) + "|";
    if (!permission->second.allowed.empty())
        ++allowed[prefix + permission->second.allowed];
    if (!permission->second.denied.empty())
        ++denied[prefix + permission->second.denied];
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

void write_grants(std::ofstream& out, const char* name, const Counts& counts) {
    out << "constexpr std::array<GrantRow, " << counts.size() << "> " << name << "{{\n";
    for (const auto& [key, records] : counts)
        out << "    {" << quoted(key) << ", " << records << "},\n";
    out << "}};\n\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        fail("usage: generate_permission_tables OUTPUT.cpp");
    const Built built = expand(catalogue_source());
    Counts allowed, denied;
    for (const auto& ref : capability())
        resolve(built, ref, allowed, denied);

    std::size_t permission_total = 0, member_total = 0, record_total = 0;
    for (const auto& [key, manifest] : built.permissions) {
        permission_total += manifest.size();
        member_total += built.defaults.at(key).size();
    }
    for (const auto& [key, records] : allowed)
        record_total += records;
    if (built.permissions.size() != 17 || permission_total != 404 || allowed.size() != 133 ||
        record_total != 195 || !denied.empty())
        fail("the tables are not those the program expects: " +
             std::to_string(built.permissions.size()) + " groups, " +
             std::to_string(permission_total) + " permissions, " + std::to_string(allowed.size()) +
             " keys, " + std::to_string(record_total) + " records, " +
             std::to_string(denied.size()) + " denied keys");

    std::ofstream out(argv[1], std::ios::trunc);
    out << "// Generated by generate_permission_tables from its own transcription; do not edit.\n"
           "#include \"app_config/permissions/table_rows.h\"\n\n#include <array>\n\n"
           "namespace app_config::permission_rows {\nnamespace {\n\n";
    out << "constexpr std::array<GroupRow, " << built.permissions.size() << "> kGroups{{\n";
    std::size_t first_permission = 0, first_member = 0;
    for (const auto& [key, manifest] : built.permissions) {
        const std::size_t members = built.defaults.at(key).size();
        out << "    {" << quoted(key) << ", " << first_permission << ", " << manifest.size() << ", "
            << first_member << ", " << members << "},\n";
        first_permission += manifest.size();
        first_member += members;
    }
    out << "}};\n\n";
    out << "constexpr std::array<PermissionRow, " << permission_total << "> kPermissions{{\n";
    for (const auto& [key, manifest] : built.permissions)
        for (const auto& [identifier, entry] : manifest)
            out << "    {" << quoted(identifier) << ", " << quoted(entry.allowed) << ", "
                << quoted(entry.denied) << "},\n";
    out << "}};\n\n";
    out << "constexpr std::array<std::string_view, " << member_total << "> kMembers{{\n";
    for (const auto& [key, manifest] : built.permissions)
        for (const auto& member : built.defaults.at(key))
            out << "    " << quoted(member) << ",\n";
    out << "}};\n\n";
    write_grants(out, "kAllowed", allowed);
    write_grants(out, "kDenied", denied);
    out << "} // namespace\n\n"
           "std::span<const GroupRow> groups() { return kGroups; }\n"
           "std::span<const PermissionRow> permissions() { return kPermissions; }\n"
           "std::span<const std::string_view> default_members() { return kMembers; }\n"
           "std::span<const GrantRow> allowed_commands() { return kAllowed; }\n"
           "std::span<const GrantRow> denied_commands() { return kDenied; }\n\n"
           "} // namespace app_config::permission_rows\n";
    out.close();
    if (!out)
        fail(std::string("cannot write ") + argv[1]);
    return 0;
}
