#include "platform/host/gtk/file_chooser.h"
#include "platform/host/gtk/gtk_internal.h"
#include "platform/host/gtk/plugin_backend.h"
#include "platform/host/gtk/plugin_bodies.h"
#include "platform/host/gtk/program_icon.h"
#include "platform/host/gtk/test_driver.h"
#include "platform/host/gtk/web_process_module.h"
#include "platform/system/linux/xdg_autostart.h"
#include "support/json_text.h"

#include <csignal>
#include <cstdio>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <linux/close_range.h>
#include <unistd.h>

namespace platform::host::gtk {

// Runs work on a later turn of the main loop, also when called there.
void later_on_main(std::function<void()> work) {
    using Work = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

// g_main_context_invoke would run the work on the calling thread whenever no loop holds the
// context (before the loop starts, after it ends): never on a capture thread.
void on_main(std::function<void()> work) {
    if (g_main_context_is_owner(g_main_context_default()))
        work();
    else
        later_on_main(std::move(work));
}

std::string javascript_string(std::string_view text) {
    return support::json_text(nlohmann::json(std::string(text)));
}

namespace {

std::string without_trailing_slash(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto* app = static_cast<AppImpl*>(data);
    // The program's own launch arrives here too; only a second launch is handed over.
    if (!g_application_command_line_get_is_remote(command_line) || !app->on_second_instance_)
        return 0;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    // The person who launched it learns in their own terminal what was left out.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (app->deep_link_ && app->deep_link_->refuses(args[i]))
            g_application_command_line_printerr(
                command_line, "[norvane] a link that is not valid UTF-8 was ignored: %s\n",
                support::escaped_bytes(args[i]).c_str());
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    app->on_second_instance_(*app, std::move(args), cwd ? cwd : "");
    return 0;
}

gboolean on_stop_signal(gpointer data) {
    // An interrupt or a hang-up asks to exit without a code, as a system request does.
    auto* app = static_cast<AppImpl*>(data);
    app->request_exit(std::nullopt);
    // The shell keeps the program in the tray: a person at a terminal learns why it is still
    // there and how to end it.
    if (!app->exiting_)
        std::fprintf(stderr,
                     "[norvane] interrupted: Norvane keeps running in the tray (a "
                     "recording goes on). Quit it with \"Quit Norvane\" in the tray or "
                     "the window, or end it with SIGTERM (kill %d).\n",
                     static_cast<int>(getpid()));
    return G_SOURCE_CONTINUE;
}

gboolean on_terminate_signal(gpointer data) {
    // A termination is an explicit exit: logging out must not wait on the tray.
    static_cast<AppImpl*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
}

std::string deep_link_scheme(const app_config::Config& settings) {
    auto found = settings.plugins.find("deep-link");
    if (found != settings.plugins.end()) {
        const nlohmann::json* schemes = nullptr;
        if (found->second.contains("desktop") && found->second["desktop"].is_object())
            schemes = found->second["desktop"].contains("schemes")
                          ? &found->second["desktop"]["schemes"]
                          : nullptr;
        if (schemes && schemes->is_array() && !schemes->empty() && (*schemes)[0].is_string())
            return (*schemes)[0].get<std::string>();
    }
    return std::string(app_config::kDeepLinkScheme);
}

// The configuration's "updater" entry; a test program may give its own (a loopback endpoint
// and a key made by the test).
nlohmann::json updater_settings(const app_config::Config& settings) {
    if (auto given = test_updater_settings())
        return nlohmann::json::parse(*given, nullptr, false);
    auto found = settings.plugins.find("updater");
    return found != settings.plugins.end() ? found->second : nlohmann::json();
}
} // namespace

support::Result<Tray*> AppImpl::add_tray(TrayDefinition definition) {
    // Pictures go where the session keeps its runtime files, private to the user.
    const char* runtime = g_get_user_runtime_dir();
    std::filesystem::path folder = std::filesystem::path(runtime) / identifier_ / "tray";
    auto made = GtkTray::create(*this, std::move(definition), folder);
    if (!made)
        return made.error();
    trays_.push_back(std::move(*made));
    return static_cast<Tray*>(trays_.back().get());
}

void AppImpl::restart() {
    later_on_main([this] {
        if (exiting_)
            return;
        // Asked like an exit, so that the shell may hold it (a recording to finish first).
        RunEvent request{RunEvent::Kind::ExitRequested, 0};
        request.restart = true;
        if (run_handler_)
            run_handler_(*this, request);
        if (request.exit_prevented)
            return;
        exiting_ = true;
        RunEvent exit_event{RunEvent::Kind::Exit, std::nullopt};
        if (run_handler_)
            run_handler_(*this, exit_event);
        // Give up the single-instance name first, or the new process would hand itself over
        // to this one and end: ReleaseName answers once the bus has let the name go.
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp_))) {
            GVariant* released = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", identifier_.c_str()), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (released != nullptr)
                g_variant_unref(released);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
        }
        // Nothing this image opened goes over to the new one but the standard streams.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // The program's file as it was found at start: an update may have replaced it since,
        // and then /proc/self/exe names the old, deleted one.
        execv(executable_.empty() ? "/proc/self/exe" : executable_.c_str(), argv_);
        std::fprintf(stderr, "[norvane] restart failed: %s\n", g_strerror(errno));
        std::_Exit(1);
    });
}

int AppImpl::run(RunEventHandler handler) {
    run_handler_ = std::move(handler);
    g_application_hold(G_APPLICATION(gapp_));
    later_on_main([this] {
        if (setup_) {
            auto outcome = setup_(*this);
            if (!outcome) {
                std::fprintf(stderr, "[norvane] %s\n",
                             setup_failure_text(outcome.error_text()).c_str());
                exit_code_ = 101;
                g_application_quit(G_APPLICATION(gapp_));
                return;
            }
        }
        RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
        if (run_handler_)
            run_handler_(*this, ready);
        std::vector<std::string> labels;
        for (const auto& window : windows_)
            labels.push_back(window->label());
        install_test_driver(
            [this](std::string_view label) -> WebKitWebView* {
                GtkWindowImpl* window = find(label);
                return window ? window->view : nullptr;
            },
            std::move(labels), [this] { restart(); });
    });
    g_unix_signal_add(SIGINT, on_stop_signal, this);
    g_unix_signal_add(SIGHUP, on_stop_signal, this);
    g_unix_signal_add(SIGTERM, on_terminate_signal, this);
    int status = g_application_run(G_APPLICATION(gapp_), argc_, argv_);
    return exit_code_.value_or(status);
}

// ---------------------------------------------------------------- builder

struct GtkHostBuilder::Impl {
    int argc = 0;
    char** argv = nullptr;
    std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
    std::vector<Facility> facilities;
    SetupStep setup;
    std::vector<WindowEventHandler> window_listeners;
    CommandHandler command_handler;
    PageLostHandler page_lost_handler;
    FilesDroppedHandler files_dropped_handler;
    std::unique_ptr<AppImpl> app;
};

GtkHostBuilder::GtkHostBuilder(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
    impl_->argc = argc;
    impl_->argv = argv;
}

GtkHostBuilder::~GtkHostBuilder() = default;

void GtkHostBuilder::add_facility(Facility facility) {
    impl_->facilities.push_back(std::move(facility));
}

StateRegistry& GtkHostBuilder::states() {
    return *impl_->states;
}

void GtkHostBuilder::set_setup(SetupStep setup) {
    impl_->setup = std::move(setup);
}

void GtkHostBuilder::add_window_event_listener(WindowEventHandler listener) {
    impl_->window_listeners.push_back(std::move(listener));
}

void GtkHostBuilder::set_command_handler(CommandHandler handler) {
    impl_->command_handler = std::move(handler);
}
void GtkHostBuilder::set_page_lost_handler(PageLostHandler handler) {
    impl_->page_lost_handler = std::move(handler);
}

void GtkHostBuilder::set_files_dropped_handler(FilesDroppedHandler handler) {
    impl_->files_dropped_handler = std::move(handler);
}

support::Result<Application*> GtkHostBuilder::build(app_config::Context&& config) {
    auto app = std::make_unique<AppImpl>();
    app->states_ = impl_->states;
    app->facilities_ = std::move(impl_->facilities);
    app->setup_ = std::move(impl_->setup);
    app->window_listeners_ = std::move(impl_->window_listeners);
    app->command_handler_ = std::move(impl_->command_handler);
    app->page_lost_handler_ = std::move(impl_->page_lost_handler);
    app->files_dropped_handler_ = std::move(impl_->files_dropped_handler);
    app->authority_ = std::move(config.authority);
    app->plugin_backend_ = std::make_unique<GtkPluginBackend>(*app);
    app->core_plugins_ = std::make_unique<plugins::CorePlugins>(
        plugins::AppInfo{config.package.name, config.package.version.to_string(),
                         config.settings.identifier},
        *app->plugin_backend_);
    app->core_plugins_->add_bodies(app->plugin_bodies_);
    add_plugin_bodies(app->plugin_bodies_);
    app->argc_ = impl_->argc;
    app->argv_ = impl_->argv;
    app->identifier_ = config.settings.identifier;
    app->executable_ = platform::system::linux_backend::current_executable();
    app->assets_ = std::move(config.asset_source);
    if (kDevMode && config.settings.build.dev_url) {
        app_config::Url origin = *config.settings.build.dev_url;
        origin.path = "/";
        origin.query.reset();
        origin.fragment.reset();
        app->dev_origin_ = without_trailing_slash(origin.to_string());
    }
    if (!app->assets_)
        return support::make_error("the configuration carries no front end");

    // Positions and stacking of the windows need X11; on Wayland this runs under XWayland.
    gdk_set_allowed_backends("x11");

    bool single_instance = false;
    for (const auto& facility : app->facilities_) {
        if (const auto* guard = std::get_if<SingleInstanceFacility>(&facility)) {
            single_instance = true;
            app->on_second_instance_ = guard->on_second_instance;
        } else if (std::holds_alternative<DeepLinkFacility>(facility)) {
            app->deep_link_ =
                std::make_unique<GtkDeepLink>(*app, deep_link_scheme(config.settings));
        } else if (const auto* login = std::get_if<AutostartFacility>(&facility)) {
            app->autostart_ = std::make_unique<platform::system::linux_backend::XdgAutostart>(
                login->entry_name, platform::system::linux_backend::current_executable(),
                login->arguments);
        } else if (std::holds_alternative<DialogFacility>(facility)) {
            app->file_dialogs_ = make_file_dialogs(*app);
        } else if (const auto* updater = std::get_if<UpdaterFacility>(&facility)) {
            if (updater->add_bodies)
                updater->add_bodies(app->plugin_bodies_, updater_settings(config.settings),
                                    {config.package.version.to_string(), app->executable_});
        }
    }
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!single_instance)
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    // The name people see where GTK names the program (a file chooser's title, among others),
    // instead of the executable's.
    g_set_application_name(config.package.name.c_str());
    app->gapp_ = gtk_application_new(app->identifier_.c_str(), flags);
    if (app->gapp_ == nullptr)
        return support::make_error("invalid application id " + app->identifier_);
    g_signal_connect(app->gapp_, "command-line", G_CALLBACK(on_command_line), app.get());

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app->gapp_), nullptr, &error)) {
        // Without a session bus there is no guard; the program still runs.
        std::fprintf(stderr, "[norvane] single-instance guard unavailable: %s\n", error->message);
        g_error_free(error);
    }
    if (g_application_get_is_remote(G_APPLICATION(app->gapp_))) {
        // Another instance runs: hand it our arguments and working folder, and end.
        int status = g_application_run(G_APPLICATION(app->gapp_), app->argc_, app->argv_);
        std::exit(status);
    }
    if (gdk_display_get_default() == nullptr)
        return support::make_error("cannot open the display");
    // The windows' class is the identifier, as the installed desktop entry's StartupWMClass
    // says, so that the desktop pairs the windows with the entry (set after GTK's start,
    // which sets the class from the program's name).
    gdk_set_program_class(app->identifier_.c_str());
    // The icon travels in the program: the windows show it also where no icon theme holds
    // it (the program file copied alone, or installed under a prefix the desktop does not
    // search).
    if (config.window_icon)
        give_windows_the_icon(*config.window_icon);
    else
        gtk_window_set_default_icon_name(app->identifier_.c_str());
    if (app->deep_link_) {
        app->deep_link_->remember(std::vector<std::string>(app->argv_, app->argv_ + app->argc_));
        register_link_scheme(deep_link_scheme(config.settings), app->identifier_);
    }

    // Without the program's module in its web processes a page would get no channel messages
    // (no audio to record) and no long calls.
    auto module_folder = web_process_module_folder(app->identifier_);
    if (!module_folder)
        return module_folder.error();
    app->web_process_module_folder_ = std::move(*module_folder);
    for (const auto& window : config.settings.app.windows) {
        if (!window.create)
            continue;
        if (auto made = create_window(*app, window); !made)
            return made.error();
    }
    follow_monitors(*app);
    load_pages(*app);
    impl_->app = std::move(app);
    return static_cast<Application*>(impl_->app.get());
}

} // namespace platform::host::gtk
