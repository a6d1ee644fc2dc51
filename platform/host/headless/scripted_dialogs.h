// headless: file dialogs that answer what the test scripted, in order, and record every
// request (which dialog, the window, the suggested name, the filter). Nothing is shown. A
// request with no answer left fails with "no scripted answer".
#pragma once

#include "platform/host/file_dialogs.h"

#include <deque>
#include <mutex>
#include <stdexcept>

namespace platform::host::headless {

// Tests push answers into a queue and each dialog call takes one from the front, whichever kind of
// dialog it is. The script must therefore follow the order in which the code under test opens its
// dialogs.
class ScriptedFileDialogs : public FileDialogs {
  public:
    enum class Kind { pick_file, pick_files, save_file };
    struct Request {
        Kind kind;
        std::string window_label;
        std::string suggested_name;
        FileFilter filter;
    };
    // Only a chosen outcome carries paths and only a failed one carries text; the others leave
    // both empty.
    struct Answer {
        enum class Outcome { chosen, cancelled, failed, throws } outcome;
        std::vector<std::filesystem::path> paths;
        std::string text; // the failure's text
    };

    void choose(std::vector<std::filesystem::path> paths) {
        push({Answer::Outcome::chosen, std::move(paths), {}});
    }
    void cancel() { push({Answer::Outcome::cancelled, {}, {}}); }
    void fail(std::string text) { push({Answer::Outcome::failed, {}, std::move(text)}); }
    // The dialog's job ends by an exception, as a broken dialog would.
    void throw_in_dialog() { push({Answer::Outcome::throws, {}, {}}); }

    // Returns a copy made under the lock, so the test can walk it while other threads go on
    // opening dialogs.
    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }

    support::Result<std::optional<std::filesystem::path>>
    pick_file(const std::string& window_label, const FileFilter& filter) override {
        return one(take({Kind::pick_file, window_label, {}, filter}));
    }
    support::Result<std::vector<std::filesystem::path>>
    pick_files(const std::string& window_label, const FileFilter& filter) override {
        // A cancelled dialog has no paths, so it comes back as a successful, empty list; only a
        // failure becomes an error.
        Answer answer = take({Kind::pick_files, window_label, {}, filter});
        if (answer.outcome == Answer::Outcome::failed)
            return support::make_error(answer.text);
        return std::move(answer.paths);
    }
    support::Result<std::optional<std::filesystem::path>>
    save_file(const std::string& window_label, const std::string& suggested_name,
              const FileFilter& filter) override {
        return one(take({Kind::save_file, window_label, suggested_name, filter}));
    }

  private:
    void push(Answer answer) {
        std::lock_guard<std::mutex> hold(mutex_);
        script_.push_back(std::move(answer));
    }
    Answer take(Request request) {
        std::lock_guard<std::mutex> hold(mutex_);
        // Recorded before the script is consulted, so a request that fails, throws or finds no
        // answer is still listed.
        requests_.push_back(std::move(request));
        if (script_.empty())
            return {Answer::Outcome::failed, {}, "no scripted answer"};
        Answer answer = std::move(script_.front());
        // Removed before the throw below, so a throwing answer is used up and the next request
        // gets the one after it.
        script_.pop_front();
        if (answer.outcome == Answer::Outcome::throws)
            throw std::runtime_error("the dialog broke down");
        return answer;
    }
    // Reduces an answer to a single path for pick_file and save_file. With choose({a, b}) the
    // result is a and b is dropped; a cancelled answer, or choose with an empty list, gives a
    // successful result holding no path.
    static support::Result<std::optional<std::filesystem::path>> one(Answer answer) {
        if (answer.outcome == Answer::Outcome::failed)
            return support::make_error(answer.text);
        if (answer.paths.empty())
            return std::optional<std::filesystem::path>();
        return std::optional<std::filesystem::path>(answer.paths.front());
    }

    // Guards both the script and the request list; mutable so that the const requests() can lock
    // it.
    mutable std::mutex mutex_;
    std::deque<Answer> script_;
    std::vector<Request> requests_;
};

} // namespace platform::host::headless
