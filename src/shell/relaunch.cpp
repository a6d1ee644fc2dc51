/*
 * Carries the tray choice across a restart in a small JSON file. prepare_relaunch_to_tray writes
 * the current time and the TrayPolicyFlag; in the next process take_relaunch_marker reads the
 * bytes, deletes the file and lets relaunch_policy_of judge them against the clock. Writer,
 * remover and reader all get the path from relaunch_marker_path, so they agree on the file. For
 * the reader, whatever is missing, malformed or too old ends as None, not as an error.
 */
#include "shell/relaunch.h"

#include "shell/flat_record.h"
#include "shell/state.h"
#include "support/plain_file.h"

#include <array>
#include <system_error>

namespace norvane_lib {

namespace host = platform::host;

u128 epoch_milliseconds(std::chrono::system_clock::time_point now) {
    auto since = now.time_since_epoch();
    if (since < std::chrono::system_clock::duration::zero())
        return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // The part below one second, cut down to whole milliseconds: 1.9996 s gives 1000 + 999 = 1999.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return static_cast<u128>(seconds.count()) * 1000 + static_cast<u128>(nanos.count()) / 1000000;
}

std::string u128_text(u128 value) {
    std::string text;
    do {
        // Digits come out lowest first, so each goes in front; the loop body runs once even for 0,
        // which gives "0".
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return text;
}

namespace {

// A decimal text of digits only, up to the largest unsigned 128-bit value.
std::optional<u128> parse_u128(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    u128 value = 0;
    const u128 limit = ~u128{0};
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. With a limit of 255
        // and digit 6 the bound is 24: 24 may grow to 246, while 25 would make 256 and is refused.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<std::filesystem::path> relaunch_marker_path(host::App& app) {
    auto folder = app.app_data_dir();
    if (!folder)
        return std::nullopt;
    return *folder / ".relaunch_to_tray";
}

std::string relaunch_marker_json(u128 ts, bool in_tray) {
    return "{\"ts\":" + u128_text(ts) + ",\"policy\":\"" + (in_tray ? "accessory" : "regular") +
           "\"}";
}

RelaunchPolicy relaunch_policy_of(std::string_view bytes, u128 now) {
    static constexpr std::array<std::string_view, 2> keys{"ts", "policy"};
    auto values = read_flat_record(bytes, keys);
    if (!values)
        return RelaunchPolicy::None;
    const FlatValue& ts_value = (*values)[0];
    const FlatValue& policy = (*values)[1];
    if (ts_value.kind != FlatValue::Kind::Number || !ts_value.integer ||
        policy.kind != FlatValue::Kind::String)
        return RelaunchPolicy::None;
    auto ts = parse_u128(ts_value.text);
    if (!ts)
        return RelaunchPolicy::None;
    // A marker stamped later than now, as after the clock was set back, counts as age 0; the
    // unsigned difference would otherwise wrap to a huge age. An age of exactly 120000 still
    // passes.
    u128 age = now > *ts ? now - *ts : 0;
    if (age > kRelaunchMarkerLifetimeMs)
        return RelaunchPolicy::None;
    if (policy.text == "accessory")
        return RelaunchPolicy::Accessory;
    if (policy.text == "regular")
        return RelaunchPolicy::Regular;
    return RelaunchPolicy::None;
}

support::Result<void> prepare_relaunch_to_tray(host::App& app) {
    auto path = relaunch_marker_path(app);
    if (!path)
        return support::make_error("no app data dir");
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    u128 ts = epoch_milliseconds(std::chrono::system_clock::now());
    auto* flag = app.states().try_get<TrayPolicyFlag>();
    bool in_tray = flag != nullptr && flag->value.load();
    return support::write_file_in_place(*path, relaunch_marker_json(ts, in_tray));
}

void clear_relaunch_to_tray(host::App& app) {
    auto path = relaunch_marker_path(app);
    if (!path)
        return;
    // Only the marker file goes: a folder that stands in its place is not ours to remove.
    std::error_code ignored;
    // symlink_status does not follow links, so a link to a folder is removed as a link.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(*path, ignored)))
        return;
    std::filesystem::remove(*path, ignored);
}

RelaunchPolicy take_relaunch_marker(host::App& app) {
    auto path = relaunch_marker_path(app);
    if (!path)
        return RelaunchPolicy::None;
    auto bytes = support::read_whole_file(*path);
    if (!bytes)
        return RelaunchPolicy::None; // an unreadable marker stays where it is
    std::error_code ignored;
    // A failed delete does not change the answer, but the next start may then read the same marker
    // again.
    std::filesystem::remove(*path, ignored);
    return relaunch_policy_of(*bytes, epoch_milliseconds(std::chrono::system_clock::now()));
}

} // namespace norvane_lib
