// Audio samples as the pages receive them over a channel that carries only JSON (see
// platform/host/channel.h).
#pragma once

#include "platform/host/channel.h"

namespace aec {

using platform::host::sample_array_json;

} // namespace aec
