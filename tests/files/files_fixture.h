// The file commands through the dispatcher, as a page calls them, on a host whose file
// dialogs answer what the test scripts, and a temporary folder of files to choose.
#pragma once

#include "platform/host/headless/scripted_dialogs.h"
#include "recording_store/inline_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace files_test {

using platform::host::headless::ScriptedFileDialogs;
using test_support::Answer;

class FilesTest : public ::testing::Test {
  protected:
    FilesTest() { app_.dialogs = &dialogs_; }

    // The answer as one text: the JSON, "bytes:" and the bytes, or "rejected: " and the text.
    std::string call(const std::string& command, const std::string& args = "{}") {
        Answer answer = store_test::invoke_with_text(app_, command, args);
        switch (answer.kind) {
        case Answer::Kind::json:
            return answer.text;
        case Answer::Kind::bytes:
            return "bytes:" + std::string(answer.bytes.begin(), answer.bytes.end());
        case Answer::Kind::rejected:
            return "rejected: " + answer.text;
        default:
            return "no answer";
        }
    }

    std::filesystem::path file(const std::string& name, const std::string& content) {
        test_support::write_file(dir() / name, content);
        return dir() / name;
    }
    const std::filesystem::path& dir() const { return temp_.path(); }

    test_support::TempDir temp_;
    ScriptedFileDialogs dialogs_;
    test_support::InlineApp app_;
};

} // namespace files_test
