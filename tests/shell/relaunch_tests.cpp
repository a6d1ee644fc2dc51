// The relaunch marker: its exact bytes, what a start reads from it, and its life as a file.
#include "shell/relaunch.h"
#include "shell_app.h"

#include <gtest/gtest.h>

using namespace shell_test;
using norvane_lib::RelaunchPolicy;
using norvane_lib::u128;

namespace {

// Checks the relaunch marker in three stages: the functions that format and parse its bytes, the
// commands that write and delete the file in a running shell, and a start that finds a marker
// already in its data folder. The formatting and parsing tests pass the time in, so a fixed kNow
// settles their results. The tests that start a shell use the real system clock, because the shell
// takes the time itself and a marker's age decides whether it counts.
const u128 kNow = 1'765'000'000'000;
// Complementing zero sets all 128 bits, giving 2^128 - 1, the largest timestamp a marker can hold.
const u128 kMax = ~u128{0};

// Spelled out by hand instead of calling relaunch_marker_json, so that rows can carry policies the
// writer never produces, such as "Regular". The policy is not escaped and must hold no quote or
// backslash.
std::string marker(u128 ts, const std::string& policy) {
    return "{\"ts\":" + norvane_lib::u128_text(ts) + ",\"policy\":\"" + policy + "\"}";
}

} // namespace

TEST(RelaunchMarker, ItsBytesAndTheClock) {
    EXPECT_EQ(norvane_lib::relaunch_marker_json(kNow, true),
              R"({"ts":1765000000000,"policy":"accessory"})");
    EXPECT_EQ(norvane_lib::relaunch_marker_json(0, false), R"({"ts":0,"policy":"regular"})");
    EXPECT_EQ(norvane_lib::u128_text(kMax), "340282366920938463463374607431768211455");

    using namespace std::chrono;
    // 123'999'999 ns is 123.999999 ms, and 123 is expected: the fraction is cut off, not rounded.
    // Building the time point this way compiles only where system_clock counts in nanoseconds or
    // finer.
    EXPECT_EQ(norvane_lib::epoch_milliseconds(
                  system_clock::time_point(seconds(1'765'000'000) + nanoseconds(123'999'999))),
              u128{1'765'000'000'123});
    // u128 has no sign, so -5000 ms would wrap to a huge timestamp if it were not held at 0.
    EXPECT_EQ(norvane_lib::epoch_milliseconds(system_clock::time_point(-seconds(5))), u128{0})
        << "a clock before 1970 reads 0";
}

TEST(RelaunchMarker, WhatAStartReadsFromIt) {
    struct Case {
        std::string bytes;
        u128 now;
        RelaunchPolicy policy;
    };
    // A marker 120000 ms old still counts and one of 120001 ms does not. Later timestamps count as
    // age 0; a bare unsigned kNow - kMax would wrap to kNow + 1 and look far too old. The reader
    // takes an object with its keys in either order and extra keys ignored, or an array of exactly
    // two items. The timestamp must be a plain integer that fits 128 bits. Blanks around the JSON
    // are allowed, but a form feed is not JSON white space.
    const std::vector<Case> cases{
        {marker(kNow, "accessory"), kNow, RelaunchPolicy::Accessory},
        {marker(kNow, "regular"), kNow, RelaunchPolicy::Regular},
        {marker(kNow - 120000, "regular"), kNow, RelaunchPolicy::Regular},
        {marker(kNow - 120001, "regular"), kNow, RelaunchPolicy::None},
        {marker(kNow + 999999, "regular"), kNow, RelaunchPolicy::Regular}, // future: age 0
        {marker(kMax, "accessory"), kNow, RelaunchPolicy::Accessory},
        {marker(kNow, "accessory"), 0, RelaunchPolicy::Accessory}, // clock before 1970
        {"[1765000000000,\"regular\"]", kNow, RelaunchPolicy::Regular},
        {" \t\r\n{\"extra\":[1,{\"ts\":0}],\"policy\":\"accessory\",\"ts\":1765000000000}\n", kNow,
         RelaunchPolicy::Accessory},
        {marker(kNow, "Regular"), kNow, RelaunchPolicy::None},
        {marker(kNow, "accessory "), kNow, RelaunchPolicy::None},
        {marker(kNow, ""), kNow, RelaunchPolicy::None},
        {"not json", kNow, RelaunchPolicy::None},
        {"{\"ts\":1765000000000}", kNow, RelaunchPolicy::None},
        {"{\"ts\":1765000000000,\"ts\":1765000000000,\"policy\":\"regular\"}", kNow,
         RelaunchPolicy::None},
        {"[1765000000000,\"regular\",1]", kNow, RelaunchPolicy::None},
        {"[1765000000000]", kNow, RelaunchPolicy::None},
        {"{\"ts\":-1,\"policy\":\"regular\"}", kNow, RelaunchPolicy::None},
        {"{\"ts\":1765000000000.0,\"policy\":\"regular\"}", kNow, RelaunchPolicy::None},
        {"{\"ts\":1.765e12,\"policy\":\"regular\"}", kNow, RelaunchPolicy::None},
        {"{\"ts\":\"1765000000000\",\"policy\":\"regular\"}", kNow, RelaunchPolicy::None},
        {"{\"ts\":340282366920938463463374607431768211456,\"policy\":\"regular\"}", kNow,
         RelaunchPolicy::None}, // one past the largest 128-bit value
        {"{\"ts\":1765000000000,\"policy\":1}", kNow, RelaunchPolicy::None},
        {marker(kNow, "regular") + " x", kNow, RelaunchPolicy::None},
        {marker(kNow, "regular") + "\f", kNow, RelaunchPolicy::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(norvane_lib::relaunch_policy_of(c.bytes, c.now), c.policy) << c.bytes;
}

TEST(RelaunchMarker, PrepareWritesThePolicyOfTheTrayFlag) {
    ShellApp shell;
    const auto path = shell.file(".relaunch_to_tray");
    // Must come before the first prepare: soft_quit sets the tray flag, and the flag decides which
    // policy is written.
    EXPECT_EQ(shell.invoke("soft_quit"), "null");
    EXPECT_EQ(shell.invoke("prepare_relaunch_to_tray"), "null");
    const std::string accessory = test_support::read_file(path);
    // The timestamp comes from the real clock and cannot be predicted, so only the bytes on either
    // side of it are compared.
    EXPECT_TRUE(accessory.starts_with("{\"ts\":") &&
                accessory.ends_with(",\"policy\":\"accessory\"}"))
        << accessory;
    // Reading the marker back checks the middle part: a timestamp in seconds, for instance, would
    // be far older than 120000 ms and give None.
    EXPECT_EQ(norvane_lib::relaunch_policy_of(
                  accessory, norvane_lib::epoch_milliseconds(std::chrono::system_clock::now())),
              RelaunchPolicy::Accessory);

    // Showing the window clears the flag, and the second prepare replaces the file already there.
    EXPECT_EQ(shell.invoke("show_main_window"), "null");
    EXPECT_EQ(shell.invoke("prepare_relaunch_to_tray"), "null");
    EXPECT_TRUE(test_support::read_file(path).ends_with(",\"policy\":\"regular\"}"));

    EXPECT_EQ(shell.invoke("clear_relaunch_to_tray"), "null");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(shell.invoke("clear_relaunch_to_tray"), "null") << "no marker: still null";
}

TEST(RelaunchMarker, PrepareReportsAMissingFolderAndAFailedWrite) {
    ShellApp shell;
    // A folder in the marker's place makes the write fail without relying on permissions, which
    // would not stop a test run as root.
    std::filesystem::create_directory(shell.file(".relaunch_to_tray"));
    EXPECT_EQ(shell.invoke("prepare_relaunch_to_tray"), "rejected: Is a directory (os error 21)");
    EXPECT_EQ(shell.invoke("clear_relaunch_to_tray"), "null");
    EXPECT_TRUE(std::filesystem::is_directory(shell.file(".relaunch_to_tray")))
        << "a folder at the marker's path is left alone";
    // With no data folder there is no path to write to, so prepare is rejected, while clear has
    // nothing to remove and still answers null.
    shell.app->set_app_data_dir(std::nullopt);
    EXPECT_EQ(shell.invoke("prepare_relaunch_to_tray"), "rejected: no app data dir");
    EXPECT_EQ(shell.invoke("clear_relaunch_to_tray"), "null");
}

TEST(RelaunchMarker, AStartConsumesItAndHidesMainAsItSays) {
    struct Case {
        const char* what;
        std::string bytes;
        bool hidden;
        bool tray_flag;
    };
    // 200000 ms is well past the limit of 120000, and the fresh markers have two minutes to spare,
    // so a slow run does not change the results.
    const auto now = norvane_lib::epoch_milliseconds(std::chrono::system_clock::now());
    const std::vector<Case> cases{
        {"accessory", marker(now, "accessory"), true, true},
        {"regular", marker(now, "regular"), true, false},
        {"too old", marker(now - 200000, "accessory"), false, false},
        {"unreadable", "{\"ts\":1}", false, false},
    };
    for (const auto& c : cases) {
        // The shell runs inside the constructor, so the marker has to be written by the prepare
        // hook, which is called once the data folder is set and before the run.
        ShellApp shell(
            platform::host::headless::default_window_definitions(), [&](HeadlessApp& app) {
                test_support::write_file(*app.app_data_dir() / ".relaunch_to_tray", c.bytes);
            });
        EXPECT_EQ(shell.run_result, 0) << c.what;
        // Both policies hide the window, but only "accessory" also sets the tray flag, hence the
        // two separate fields.
        EXPECT_EQ(!shell.window("main").visible, c.hidden) << c.what;
        EXPECT_EQ(shell.tray_flag(), c.tray_flag) << c.what;
        EXPECT_TRUE(shell.app->events().empty()) << c.what << ": a plain hide, no event";
        // Stale and unreadable markers are removed too, so they cannot act on a later start.
        EXPECT_FALSE(std::filesystem::exists(shell.file(".relaunch_to_tray"))) << c.what;
    }
}

// A folder cannot be read as a file. The start goes on as if there were no marker and does not
// delete the folder, although it is empty.
TEST(RelaunchMarker, AMarkerThatCannotBeReadStaysInPlace) {
    ShellApp shell(platform::host::headless::default_window_definitions(), [](HeadlessApp& app) {
        std::filesystem::create_directory(*app.app_data_dir() / ".relaunch_to_tray");
    });
    EXPECT_TRUE(shell.window("main").visible);
    EXPECT_TRUE(std::filesystem::is_directory(shell.file(".relaunch_to_tray")));
}
