// Kills a writer of chunks and manifests at random moments, many times over; after every
// kill each chunk present must be whole and exactly what was written, and each manifest
// present must be valid JSON. Temporary siblings may hold anything.
#include "recording_store/crash_payload.h"
#include "recording_store/sessions.h"
#include "recording_store/store_files.h"
#include "recording_store/store_fixture.h"

#include <chrono>
#include <csignal>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this; it hands the test's own environment to the
// writer.
extern char** environ;

using namespace store_test;

namespace {

constexpr int kKills = 200;

// Starts the writer and waits until its first chunk is written.
pid_t start_writer(std::uint64_t first_generation) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The writer's standard output becomes the pipe, so its first byte of output is the signal
    // that it has begun.
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    std::string generation = std::to_string(first_generation);
    char* argv[] = {const_cast<char*>(CRASH_WRITER), generation.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, CRASH_WRITER, &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the read: while this process holds a write end, a writer that died early
    // would never produce end of file and the read would block forever.
    close(ready[1]);
    char byte;
    if (pid > 0 && read(ready[0], &byte, 1) != 1)
        pid = -1; // it ended before writing anything
    close(ready[0]);
    return pid;
}

} // namespace

TEST_F(StoreTest, WritesSurviveKillsAtRandomMoments) {
    // A fixed seed gives the same series of delays, up to 25 ms, in each run; the exact moment of
    // a kill still depends on scheduling.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delay_us(0, 25000);
    const fs::path session = recordings() / crash_test::kSession;
    int survived = 0;
    int chunks_checked = 0;
    int manifests_checked = 0;
    for (int kill_number = 0; kill_number < kKills; ++kill_number) {
        // Each writer starts a million generations after the last, so run 3 begins at 3000000 and
        // its files can be told from earlier ones.
        pid_t writer = start_writer(static_cast<std::uint64_t>(kill_number) * 1000000);
        ASSERT_GT(writer, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(kill(writer, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        // kill also succeeds on a process that has ended but was not yet waited for, so only the
        // wait status shows that the signal ended it.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended by itself with status " << status;

        // Nothing here empties the folder between kills, so files left from earlier rounds are
        // checked again.
        for (const auto& name : recording_store::entry_names(session)) {
            auto read = recording_store::read_whole_file(session / name);
            ASSERT_EQ(read.index(), 0u) << name;
            const auto& bytes = std::get<0>(read);
            if (auto index = recording_store::parse_chunk_file_name(name)) {
                const std::uint64_t generation = crash_test::generation_of(bytes);
                // The generation in the first eight bytes must belong to this slot: 3000004 % 6 is
                // 4, so it may only be in chunk 4. The whole chunk is then rebuilt from that
                // number, which exposes a short file or a tail from another generation.
                ASSERT_EQ(generation % crash_test::kChunkSlots, *index) << name;
                ASSERT_TRUE(bytes == crash_test::chunk_for(generation))
                    << name << " is torn after kill " << kill_number;
                ++chunks_checked;
            } else if (name == "manifest.json") {
                const std::string text(bytes.begin(), bytes.end());
                ASSERT_TRUE(nlohmann::json::accept(text))
                    << "manifest torn after kill " << kill_number;
                ++manifests_checked;
            }
        }
        ++survived;
    }
    // After the last kill the store must still be able to list its sessions with whatever the
    // killed writers left behind.
    auto listed = recording_store::session_list(app_data());
    ASSERT_TRUE(listed.ok()) << listed.error_text();
    RecordProperty("kills_survived", survived);
    std::printf("kills survived: %d, chunk files checked: %d, manifests checked: %d\n", survived,
                chunks_checked, manifests_checked);
    EXPECT_EQ(survived, kKills);
}
