#include "platform/host/gtk/page_link.h"

#include <cmath>
#include <cstring>
#include <glib.h>
#include <webkit2/webkit2.h>

namespace platform::host::gtk {

namespace {

// How long the first message of a batch waits for others. The page keeps a second of audio
// before it mixes and encodes, and draws its meters five times a second, so a batch every
// 100 ms delays nothing a person sees while it keeps the evaluations few (and leaves a busy
// page most of that second); a page that is not shown draws no meters, and a batch every
// 250 ms still reaches it well within that second.
constexpr guint kShownBatchMs = 100;
constexpr guint kHiddenBatchMs = 250;

} // namespace

void PageLink::post(std::uint64_t page, std::uint64_t channel, std::string json_text) {
    queue(Message{page, channel, std::move(json_text), false});
}

void PageLink::post_samples(std::uint64_t page, std::uint64_t channel,
                            std::span<const float> samples, std::uint64_t captured_ns) {
    if (!is_open(page))
        return;
    std::vector<float> finite(samples.begin(), samples.end());
    for (float& sample : finite)
        if (!std::isfinite(sample))
            sample = 0.0f;
    // Float32Array reads the bytes in the machine's own order, the order they are in here.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(finite.data()),
                                     finite.size() * sizeof(float));
    std::string text(encoded);
    g_free(encoded);
    queue(Message{page, channel, std::move(text), true, captured_ns / 1000});
}

void PageLink::queue(Message message) {
    if (!is_open(message.page))
        return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queued_.push_back(std::move(message));
        if (flush_asked_)
            return;
        flush_asked_ = true;
    }
    // The batch holds the link: a window destroyed meanwhile leaves it marked gone, not freed.
    using Self = std::shared_ptr<PageLink>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, shown_.load() ? kShownBatchMs : kHiddenBatchMs,
        [](gpointer data) -> gboolean {
            (*static_cast<Self*>(data))->flush();
            return G_SOURCE_REMOVE;
        },
        new Self(shared_from_this()), [](gpointer data) { delete static_cast<Self*>(data); });
}

void PageLink::flush() {
    std::vector<Message> batch;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        batch.swap(queued_);
        flush_asked_ = false;
    }
    if (gone_.load())
        return;
    std::string script;
    for (const auto& message : batch)
        if (message.page == page_.load()) {
            // A handler that throws must not keep the messages after it from their pages.
            script += "try{window.__norvane_channel&&window.__norvane_channel(";
            script += std::to_string(message.channel);
            script += ',';
            if (message.samples) {
                script += '"';
                script += message.text; // base64 needs no escaping
                script += "\",true,";
                script += std::to_string(message.captured_us);
            } else {
                script += message.text;
            }
            script += ")}catch(e){console.error(e)}\n";
        }
    if (!script.empty())
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

} // namespace platform::host::gtk
