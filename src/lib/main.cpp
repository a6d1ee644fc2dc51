// Start-up: builds the asset provider and the generated context (ending the process with
// exit code 101 when that fails), then says which program and version this is.
#include "app_config/context.h"

#include <cstdio>

int main() {
    const app_config::AssetProvider assets = app_config::embedded_asset_provider();
    app_config::Context context = app_config::build_context_or_exit(assets);
    std::printf("%s %s\n", context.package.name.c_str(),
                context.package.version.to_string().c_str());
    return 0;
}
