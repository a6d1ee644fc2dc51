/*
 * Builds a canceller that does no cancelling: every entry of its function table takes the one
 * mutex of a shared FakeApm, notes the call or applies the script there, and answers at once,
 * except that a create can be made to wait. Handles carry no state, so calls on different handles
 * land in the same record. Tests start from reset_fake, set the script, and end a held create with
 * release_create.
 */
#include "fake_apm.h"

namespace aec_test {

namespace {

// Any non-null address serves as a handle; the fake keeps no per-handle state.
apm_shim::ApmShim* handle_token() {
    static int token;
    return reinterpret_cast<apm_shim::ApmShim*>(&token);
}

apm_shim::ApmShim* create(int32_t, int32_t, int32_t render_channels) {
    std::unique_lock<std::mutex> hold(fake().mutex);
    // The wait gives up the mutex while it blocks, so other entries and release_create can still
    // get in. A held create is recorded only once it is let go, a failing one too.
    fake().released.wait(hold, [] { return !fake().hold_create; });
    fake().created_with_channels.push_back(render_channels);
    if ((render_channels == 1 && fake().fail_create_mono) ||
        (render_channels == 2 && fake().fail_create_stereo))
        return nullptr;
    return handle_token();
}

void destroy(apm_shim::ApmShim*) {
    std::lock_guard<std::mutex> hold(fake().mutex);
    ++fake().destroyed;
}

int32_t reconfigure(apm_shim::ApmShim*) {
    std::lock_guard<std::mutex> hold(fake().mutex);
    ++fake().reconfigured;
    return fake().fail_reconfigure ? -1 : 0;
}

int32_t process_render(apm_shim::ApmShim*, const float* left, const float* right, int32_t frames) {
    std::lock_guard<std::mutex> hold(fake().mutex);
    // Needs at least one frame: 480 frames read index 479, but 0 would read before the array.
    const auto last = frames - 1;
    fake().renders.push_back({left[last], right != nullptr, right ? right[last] : 0.0f, frames});
    return 0;
}

int32_t process_capture(apm_shim::ApmShim*, float* samples, int32_t frames) {
    std::lock_guard<std::mutex> hold(fake().mutex);
    ++fake().captures;
    for (int32_t i = 0; i < frames; ++i)
        samples[i] *= 0.5f;
    return 0;
}

void set_stream_delay(apm_shim::ApmShim*, int32_t delay_ms) {
    std::lock_guard<std::mutex> hold(fake().mutex);
    fake().delays.push_back(delay_ms);
}

void get_stats(apm_shim::ApmShim*, apm_shim::ApmStats* out) {
    std::lock_guard<std::mutex> hold(fake().mutex);
    *out = fake().stats;
}

} // namespace

FakeApm& fake() {
    // Never deleted, so a thread still calling in during exit finds the mutex alive.
    static auto* instance = new FakeApm();
    return *instance;
}

void reset_fake() {
    FakeApm& f = fake();
    std::lock_guard<std::mutex> hold(f.mutex);
    f.fail_create_mono = f.fail_create_stereo = f.fail_reconfigure = f.hold_create = false;
    f.stats = {std::numeric_limits<double>::quiet_NaN(), 12.5, 40.0};
    f.created_with_channels.clear();
    f.destroyed = f.reconfigured = f.captures = 0;
    f.renders.clear();
    f.delays.clear();
}

void release_create() {
    {
        // Changed under the mutex so that a create between its check and its sleep cannot miss the
        // wake-up.
        std::lock_guard<std::mutex> hold(fake().mutex);
        fake().hold_create = false;
    }
    fake().released.notify_all();
}

const aec::ApmApi& fake_apm_api() {
    static const aec::ApmApi api{create,          destroy,          reconfigure, process_render,
                                 process_capture, set_stream_delay, get_stats};
    return api;
}

} // namespace aec_test
