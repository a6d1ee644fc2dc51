// How a page's channel object travels as a command argument: the JSON string
// "__CHANNEL__:" followed by the channel's id in decimal. The id is only meaningful for the
// page that made the channel; the host resolves it against the calling webview.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace platform::host {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

inline std::optional<std::uint64_t> channel_id_of(const nlohmann::json& value) {
    if (!value.is_string())
        return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() <= kChannelPrefix.size() || text.size() > kChannelPrefix.size() + 19 ||
        text.compare(0, kChannelPrefix.size(), kChannelPrefix) != 0)
        return std::nullopt;
    std::uint64_t id = 0;
    for (std::size_t i = kChannelPrefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return id;
}

} // namespace platform::host
