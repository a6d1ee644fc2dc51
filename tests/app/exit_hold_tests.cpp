// The hold of an explicit exit while the page holds parts it could not write: the exit waits
// for the page (which is asked, with the bound it has) until every failed write was written
// again or its recording deleted. Commands go through the real dispatcher on the headless host.
#include "app/exit_hold.h"
#include "app/setup.h"
#include "commands/dispatch.h"
#include "platform/host/headless/headless.h"
#include "shell/lifecycle.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace platform::host;
using namespace std::chrono_literals;
using headless::EmittedEvent;
using headless::HeadlessApp;
using headless::HeadlessBuilder;

namespace {

// Long enough that the exit the hold would make by itself never comes during a test.
constexpr std::chrono::milliseconds kBound = 1h;

struct Program {
    HeadlessBuilder builder;
    HeadlessApp* app = nullptr;
    test_support::TempDir temp;

    Program() {
        norvane_lib::register_facilities(builder, "com.kestrova.norvane.desktop");
        norvane_lib::register_state_objects(builder);
        norvane_lib::install_handlers(builder, norvane_lib::dispatch_invoke);
        (void)builder.build_with(headless::default_window_definitions());
        app = builder.app();
        // A file where the data folder's parent should be: every write fails until the
        // folder is moved to a place that can hold it.
        std::ofstream(temp.path() / "not-a-folder") << "x";
        app->set_app_data_dir(temp.path() / "not-a-folder" / "data");
        app->run([](App& on, RunEvent& event) {
            if (!norvane_lib::hold_exit_for_recording(on, event, kBound))
                norvane_lib::on_run_event(on, event);
        });
    }

    std::string call(const std::string& command, nlohmann::json args) {
        auto answer = app->invoke("main", command, std::move(args)).wait();
        return answer.text;
    }
    std::string write_part(int index) {
        return call("session_chunk_write",
                    {{"sessionId", "rec-1"}, {"index", index}, {"bytes", {1, 2}}});
    }
    void disk_has_room() { app->set_app_data_dir(temp.path() / "data"); }
    std::vector<EmittedEvent> finish_requests() const {
        std::vector<EmittedEvent> found;
        for (const auto& event : app->events())
            if (event.name == "finish-recording-request")
                found.push_back(event);
        return found;
    }
};

TEST(ExitHold, APartWhoseWriteFailedHoldsTheExitUntilItIsWrittenOrItsRecordingDeleted) {
    struct Case {
        const char* name;
        std::function<void(Program&)> after_failure;
        bool held;
    };
    const std::vector<Case> cases = {
        {"still held", [](Program&) {}, true},
        {"written again",
         [](Program& p) {
             p.disk_has_room();
             EXPECT_EQ(p.write_part(4), "null");
         },
         false},
        {"another part written, not that one",
         [](Program& p) {
             p.disk_has_room();
             EXPECT_EQ(p.write_part(5), "null");
         },
         true},
        {"its recording deleted",
         [](Program& p) {
             p.disk_has_room();
             EXPECT_EQ(p.call("session_delete", {{"sessionId", "rec-1"}}), "null");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        EXPECT_EQ(program.write_part(4).rfind("mkdir failed: Not a directory", 0), 0u);
        c.after_failure(program);
        EXPECT_EQ(program.app->fire_exit_requested(0), c.held);
        if (c.held)
            EXPECT_EQ(program.finish_requests(),
                      (std::vector<EmittedEvent>{
                          {"finish-recording-request", R"({"then":"exit","withinMs":3600000})"}}));
        else
            EXPECT_TRUE(program.finish_requests().empty());
    }
}

// Nothing held and nothing recording: the exit goes ahead at once. A write refused for its
// session id holds nothing either.
TEST(ExitHold, NothingHeldLetsTheExitGoAhead) {
    Program program;
    program.disk_has_room();
    EXPECT_EQ(program.write_part(0), "null");
    EXPECT_EQ(program.call("session_chunk_write",
                           {{"sessionId", "../rec"}, {"index", 0}, {"bytes", {1}}}),
              "invalid session id");
    EXPECT_FALSE(program.app->fire_exit_requested(0));
    EXPECT_TRUE(program.finish_requests().empty());
}

} // namespace
