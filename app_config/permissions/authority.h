// The runtime authority that checks the front end's calls of the host's own commands.
// Placeholder: the permission catalogue and the resolved grants fill it.
#pragma once

namespace app_config {

struct RuntimeAuthority {
    bool operator==(const RuntimeAuthority&) const = default;
};

} // namespace app_config
