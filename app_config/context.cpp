/*
 * Assembles the application's context record from build constants and embedded assets, on a thread
 * used only for that. The starting thread keeps the job on its own stack, and the new thread
 * writes the outcome into it through a pointer, so the join must come before the result is read.
 * Parse failures travel back as error results and become a process exit only in the outermost
 * function, while a failed allocation aborts inside the thread.
 */
#include "app_config/context.h"

#include "support/os_error.h"
#include "support/thread_name.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <string>

namespace app_config {

namespace {

Config base_settings(const BuildConstants& c) {
    Config config;
    config.identifier = std::string(c.identifier);
    config.product_name = std::string(c.product_name);
    config.version = std::string(c.version);
    config.app.windows = build_window_list(c.product_name);
    return config;
}

// Within the build section this sets only the front-end folder, so the development address stored
// just before the call survives.
void fill_remaining_sections(Config& config) {
    config.build.frontend_dist = std::string(kFrontendDist);
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    // No content-security policy, no frozen prototype, the brownfield pattern, no asset
    // protocol, no capabilities, no extra headers and no tray icon: the defaults.
    config.app.security = SecurityConfig{};
    config.app.tray_icon = std::nullopt;
    config.app.macos_private_api = true;
    config.app.global_script_api = false;
    config.app.linux_app_id = false;
}

} // namespace

// Each step that can fail returns at once, dropping the half-built record. If both the address and
// the version are bad, only the address is reported, because it is parsed first. The program icon,
// tray image and global scripts are never set here and stay absent.
support::Result<Context> generate_app_context(const AssetProvider& assets,
                                              const BuildConstants& constants) {
    Context context;
    context.settings = base_settings(constants);

    auto dev_url = parse_url(constants.dev_server_url);
    if (!dev_url.ok()) {
        return support::make_error("parsing the development-server address failed: " +
                                   dev_url.error_text());
    }
    context.settings.build.dev_url = std::move(*dev_url);
    fill_remaining_sections(context.settings);

    context.settings.plugins.emplace("deep-link", deep_link_settings());
    context.settings.plugins.emplace("updater", updater_settings());

    context.asset_source = std::make_unique<EmbeddedAssetSource>(assets);

    // The settings already hold the version as plain text; this parsed form goes into the package
    // record.
    auto version = parse_semver(constants.version);
    if (!version.ok()) {
        return support::make_error("parsing the package version failed: " + version.error_text());
    }
    context.package = AppPackageInfo{std::string(constants.product_name), std::move(*version),
                                     kAuthors, kDescription, kPackageName};

    auto authority = build_runtime_authority();
    if (!authority.ok()) {
        return support::make_error("building the permission tables failed: " +
                                   authority.error_text());
    }
    context.authority = std::move(*authority);
    context.window_icon = default_window_icon();
    return context;
}

support::Result<Context> context_creation_thread_main(const AssetProvider& assets,
                                                      const BuildConstants& constants) {
    try {
        auto context = generate_app_context(assets, constants);
        if (!context.ok()) {
            std::fprintf(stderr, "[norvane] context thread: %s\n", context.error_text().c_str());
        }
        return context;
    } catch (const std::bad_alloc&) {
        // Writes a fixed text, since composing an error message could itself need memory.
        std::fputs("[norvane] memory allocation failed while building the generated context\n",
                   stderr);
        std::abort();
    }
}

namespace {

// The pointers are borrowed from the caller, which outlives the thread because it joins it. The
// result stays empty until the thread has stored one.
struct ThreadJob {
    const AssetProvider* assets;
    const BuildConstants* constants;
    std::optional<support::Result<Context>> result;
};

void* context_thread_entry(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    support::set_current_thread_name(kContextThreadName);
    job->result.emplace(context_creation_thread_main(*job->assets, *job->constants));
    return nullptr;
}

// Takes the error number as an argument because pthread calls return it instead of setting errno.
[[noreturn]] void exit_failed_start(int error) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 support::os_error_text(error).c_str());
    std::exit(kContextFailureExitCode);
}

} // namespace

Context build_context_or_exit(const AssetProvider& assets, const BuildConstants& constants,
                              std::size_t stack_bytes) {
    ThreadJob job{&assets, &constants, std::nullopt};
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        exit_failed_start(rc);
    }
    // A rejected stack size, for example one below the system's minimum, skips thread creation and
    // is reported through the same code as a failed start.
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(&thread, &attr, context_thread_entry, &job);
    }
    // Destroyed before the error test so that both outcomes release it; a thread already started
    // does not depend on its attributes object.
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        exit_failed_start(rc);
    }
    // Waiting here makes the thread's write to the job visible and keeps the job alive while the
    // thread uses it.
    pthread_join(thread, nullptr);

    // For an error result, the thread has already printed the detailed reason.
    if (!job.result || !job.result->ok()) {
        std::fputs("[norvane] building the generated context failed\n", stderr);
        std::exit(kContextFailureExitCode);
    }
    // The record must be moved out, as it owns its asset source through a unique pointer and
    // cannot be copied.
    return std::move(*job.result).value();
}

} // namespace app_config
