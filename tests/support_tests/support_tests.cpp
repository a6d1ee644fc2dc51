/*
 * Pins down the exact behaviour of small helpers: a lock that remembers failures, error texts,
 * thread names, results, and text encoding. Expected strings are written out in full, so a change
 * of wording or escaping fails here. The tests share no state.
 */
#include "support/json_text.h"
#include "support/os_error.h"
#include "support/poisonable.h"
#include "support/result.h"
#include "support/thread_name.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace {

TEST(Poisonable, AFailureWhileHoldingTheLockPoisonsIt) {
    support::Poisonable<int> slot(1);
    // This guard is a temporary and is released at the end of the statement, so the lock below can
    // be taken.
    EXPECT_FALSE(slot.lock().poisoned());
    EXPECT_THROW(
        {
            auto guard = slot.lock();
            *guard = 2;
            throw std::runtime_error("body failed");
        },
        std::runtime_error);
    auto guard = slot.lock();
    EXPECT_TRUE(guard.poisoned());
    // Poisoning only marks the value: the write made before the failure stays readable.
    EXPECT_EQ(*guard, 2);
}

TEST(Poisonable, TryLockFailsWhileHeldAndSucceedsAfter) {
    support::Poisonable<int> slot;
    {
        auto held = slot.lock();
        EXPECT_FALSE(slot.try_lock().has_value());
    }
    EXPECT_TRUE(slot.try_lock().has_value());
}

TEST(OsError, ReadsAsTheSystemMessageWithTheCode) {
    EXPECT_EQ(support::os_error_text(ENOENT), "No such file or directory (os error 2)");
    // A path that runs through something other than a folder counts as not found too, while a
    // denied access does not.
    EXPECT_TRUE(support::is_not_found_errno(ENOTDIR));
    EXPECT_FALSE(support::is_not_found_errno(EACCES));
}

TEST(ThreadName, LongNamesAreCutToWhatLinuxKeeps) {
    // Linux keeps 15 characters and a terminator, so the number is cut after "18".
    EXPECT_EQ(support::fit_thread_name("aec-junction-18446744073709551615"), "aec-junction-18");
    EXPECT_EQ(support::fit_thread_name("wasapi-mic"), "wasapi-mic");
}

TEST(Result, CarriesAValueOrAnErrorText) {
    support::Result<int> good = 5;
    support::Result<int> bad = support::make_error("invalid session id");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 5);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error_text(), "invalid session id");
}

} // namespace

TEST(Utf8, WellFormedTextOnly) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"norvanedesktop://open?x=1", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99", true},
        {"", true},
        {"x=\xff", false},
        {"\xff\xfe", false},
        {"\xc0\xaf", false},         // overlong "/"
        {"\xe0\x80\xaf", false},     // overlong, three bytes
        {"\xed\xa0\x80", false},     // a surrogate (CESU-8)
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xe2\x82", false},         // cut short
        {"\x80", false},             // a continuation byte alone
    };
    // The text is printed escaped, so a failing case with broken bytes can still be read.
    for (const auto& c : cases)
        EXPECT_EQ(support::is_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(JsonText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const nlohmann::json value = {{"link", "norvanedesktop://open?x=\xff"}};
    // The lone 0xFF becomes U+FFFD, three bytes in UTF-8, and the text around it is kept.
    EXPECT_EQ(support::json_text(value), "{\"link\":\"norvanedesktop://open?x=\xef\xbf\xbd\"}");
}

TEST(EscapedBytes, KeepsPrintableAsciiAndWritesTheRestAsHex) {
    // The backslash is escaped although it is printable, so an escape in the output cannot be
    // mistaken for original text.
    EXPECT_EQ(support::escaped_bytes("open?x=\xff\xfe\n\\"), "open?x=\\xff\\xfe\\x0a\\x5c");
}
