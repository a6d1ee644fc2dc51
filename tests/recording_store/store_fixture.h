// A fresh XDG data home for each test, resolved through the same function the program
// uses, plus small helpers to lay out and inspect store folders.
#pragma once

#include "platform/system/data_dir.h"
#include "support/os_error.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace store_test {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
  protected:
    StoreTest() : data_home_("XDG_DATA_HOME", (temp_.path() / "data").string()) {}

    // What the host hands a command body: resolved afresh for each call.
    std::optional<fs::path> app_data() const { return platform::system::app_data_dir(); }
    fs::path app_dir() const { return *app_data(); }
    fs::path recordings() const { return app_dir() / "recordings"; }
    fs::path spool() const { return app_dir() / "upload-spool"; }

    // Every path under the temporary folder, to show that a call touched nothing.
    std::set<std::string> tree() const {
        std::set<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(temp_.path()))
            paths.insert(entry.path().string());
        return paths;
    }

    test_support::TempDir temp_;

  private:
    test_support::ScopedEnv data_home_;
};

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

inline std::string os_text(int errnum) {
    return support::os_error_text(errnum);
}

} // namespace store_test
