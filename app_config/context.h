// The one record through which the program tells the webview host everything fixed at build
// time, its builder, and the start-up step that builds it on a thread of its own.
#pragma once

#include "app_config/assets/asset_provider.h"
#include "app_config/assets/default_icon.h"
#include "app_config/permissions/authority.h"
#include "app_config/settings.h"
#include "support/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace app_config {

// The texts the builder starts from. Tests pass other values to reach the failure paths.
struct BuildConstants {
    std::string_view identifier = kIdentifier;
    std::string_view product_name = kProductName;
    std::string_view version = kVersion;
    std::string_view dev_server_url = kDevServerUrl;
};

struct Context {
    Config settings;
    AppPackageInfo package;
    std::optional<std::vector<std::uint8_t>> program_icon;
    std::optional<Image> window_icon; // for every window without an icon of its own
    std::optional<Image> tray_image;
    RuntimeAuthority authority;
    std::unique_ptr<AssetSource> asset_source;
    std::optional<std::vector<std::string_view>> global_api_scripts;
};

// Builds the whole record from constants, and an asset source of its own copied from
// `assets`. Reads no file or environment; the same input gives the same record. Fails only
// when a constant does not parse (the development-server address, the version).
support::Result<Context> generate_app_context(const AssetProvider& assets,
                                              const BuildConstants& constants = {});

// Body of the context thread: the builder, reporting a failure on standard error with the
// operation that failed. A failed allocation ends the process at once.
support::Result<Context> context_creation_thread_main(const AssetProvider& assets,
                                                      const BuildConstants& constants);

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "gen-app-context"; // 15 bytes, Linux's limit
inline constexpr int kContextFailureExitCode = 101;

// Start-up's first step: runs the builder on a thread with an 8 MiB stack and waits for it.
// If the thread cannot start ("unable to create thread with 8MiB stack: ...") or the builder
// fails, writes one line to standard error and ends the process with exit code 101.
Context build_context_or_exit(const AssetProvider& assets, const BuildConstants& constants = {},
                              std::size_t stack_bytes = kContextThreadStackBytes);

} // namespace app_config
