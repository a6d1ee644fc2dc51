#include "app/run.h"

#include "app/deliveries.h"
#include "app/exit_hold.h"
#include "app/setup.h"
#include "app_config/context.h"
#include "commands/dispatch.h"
#include "files/dropped_files.h"
#include "shell/lifecycle.h"

#include <cstdio>

namespace norvane_lib {

namespace {

// Files dropped on a window whose page takes drops itself wait there for that page to take.
void keep_dropped_files(platform::host::App& app, const std::string& window_label,
                        std::vector<std::filesystem::path> paths) {
    if (auto* dropped = app.states().try_get<files::DroppedFiles>())
        dropped->dropped(window_label, std::move(paths));
}

} // namespace

int run(platform::host::Builder& builder, const app_config::BuildConstants& constants) {
    // Built once, on a thread of its own with a large stack; a failure ends the process.
    const app_config::AssetProvider assets = app_config::embedded_asset_provider();
    app_config::Context context = app_config::build_context_or_exit(assets, constants);
    const std::string identifier = context.settings.identifier;

    register_facilities(builder, identifier);
    register_state_objects(builder);
    install_handlers(builder, dispatch_invoke);
    builder.set_page_lost_handler(stop_deliveries_to_lost_page);
    builder.set_files_dropped_handler(keep_dropped_files);

    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "[norvane] error while building the application: %s\n",
                     app.error_text().c_str());
        return kFatalExitCode;
    }
    const int code = (*app)->run([](platform::host::App& on, platform::host::RunEvent& event) {
        bound_the_way_out(on, event);
        if (!hold_exit_for_recording(on, event))
            on_run_event(on, event);
    });
    // The captures and the canceller deliver until they are stopped; the windows, channels
    // and state objects they deliver to go when the host does.
    stop_deliveries_for_exit(**app);
    return code;
}

} // namespace norvane_lib
