/*
 * Checks the record that start-up builds from the embedded assets and the build constants: its
 * settings, icons, package data and asset source. The record is made in two ways, by
 * generate_app_context, which returns an error as a value, and by build_context_or_exit, which
 * does the work on a thread and ends the process on failure. The death tests cover that second
 * way, since only a child process can show the exit code.
 */
#include "app_config/context.h"

#include <gtest/gtest.h>
#include <limits>

namespace app_config {
namespace {

// The cast to a reference throws std::bad_cast if the record holds another kind of source, so a
// test fails there instead of reading a wrong object.
const EmbeddedAssetSource& embedded(const Context& context) {
    return dynamic_cast<const EmbeddedAssetSource&>(*context.asset_source);
}

TEST(Context, TwoRunsOfTheBuilderGiveEqualRecords) {
    const AssetProvider assets = embedded_asset_provider();
    auto first = generate_app_context(assets);
    auto second = generate_app_context(assets);
    ASSERT_TRUE(first.ok()) << first.error_text();
    ASSERT_TRUE(second.ok()) << second.error_text();

    EXPECT_EQ(first->settings, second->settings);
    EXPECT_EQ(first->package, second->package);
    EXPECT_EQ(first->authority, second->authority);
    ASSERT_TRUE(first->window_icon && second->window_icon);
    EXPECT_EQ(*first->window_icon, *second->window_icon);
    // Equal addresses show that both icons view the same constant pixels and that neither record
    // made a copy.
    EXPECT_EQ(first->window_icon->rgba().data(), second->window_icon->rgba().data());
    EXPECT_NE(first->asset_source.get(), second->asset_source.get())
        << "each record owns its source";
}

TEST(Context, IconsAndScriptsAsGiven) {
    auto context = generate_app_context(embedded_asset_provider());
    ASSERT_TRUE(context.ok());
    EXPECT_FALSE(context->program_icon.has_value());
    EXPECT_FALSE(context->tray_image.has_value());
    EXPECT_FALSE(context->global_api_scripts.has_value());
    ASSERT_TRUE(context->window_icon.has_value());
    EXPECT_EQ(context->window_icon->width, 16u);
    EXPECT_EQ(context->window_icon->height, 16u);
    // 16 by 16 pixels of 4 bytes each make 1024.
    EXPECT_EQ(context->window_icon->rgba().size(), 1024u);
    EXPECT_FALSE(context->window_icon->owns_pixels());
}

TEST(Context, AssetSourceIsACopyOfTheCallersProviderAndAddsNoFile) {
    const AssetProvider assets = embedded_asset_provider();
    auto context = generate_app_context(assets);
    ASSERT_TRUE(context.ok());
    const AssetProvider& held = embedded(*context).provider();
    // Comparing addresses and not contents shows that the held provider is a copy of the views
    // only. The tables themselves are shared with the caller's provider, so they must outlive
    // every context.
    EXPECT_EQ(held.files.entries.data(), assets.files.entries.data());
    EXPECT_EQ(held.files.entries.size(), assets.files.entries.size());
    EXPECT_EQ(held.files.displacements.data(), assets.files.displacements.data());
    EXPECT_EQ(held.files.hash_key, assets.files.hash_key);
    EXPECT_EQ(held.global_hashes.data(), assets.global_hashes.data());
    EXPECT_TRUE(held.page_hashes.entries.empty());
    for (const AssetEntry& entry : assets.files.entries) {
        EXPECT_TRUE(context->asset_source->get(entry.path).has_value()) << entry.path;
    }
}

TEST(Context, StartUpThreadHandsOverTheSameRecord) {
    const AssetProvider assets = embedded_asset_provider();
    const Context context = build_context_or_exit(assets);
    auto direct = generate_app_context(assets);
    ASSERT_TRUE(direct.ok());
    EXPECT_EQ(context.settings, direct->settings);
    EXPECT_EQ(context.package, direct->package);
    EXPECT_EQ(embedded(context).provider().files.entries.data(), assets.files.entries.data());
}

TEST(Context, ConstantThatDoesNotParseStopsTheBuilderWithItsOperation) {
    const AssetProvider assets = embedded_asset_provider();
    struct Case {
        BuildConstants constants;
        std::string operation;
    };
    // Each case overrides one constant and leaves the others at their defaults, so the error can
    // only come from that one. "0.9" lacks the third number, "v0.9.183" has a letter in front, and
    // port 99999 is above the limit of 65535.
    const Case cases[] = {
        {{.version = "0.9"}, "parsing the package version failed"},
        {{.version = "v0.9.183"}, "parsing the package version failed"},
        {{.dev_server_url = "not a url"}, "parsing the development-server address failed"},
        {{.dev_server_url = "http://localhost:99999/"},
         "parsing the development-server address failed"},
    };
    for (const auto& c : cases) {
        auto context = generate_app_context(assets, c.constants);
        ASSERT_FALSE(context.ok());
        EXPECT_NE(context.error_text().find(c.operation), std::string::npos)
            << context.error_text();
    }
}

using ContextDeathTest = ::testing::Test;

// GoogleTest runs suites whose name ends in DeathTest before the others, which keeps the process
// free of extra threads at that point.
TEST_F(ContextDeathTest, FailedParseEndsStartUpWithExitCode101) {
    // In this style the child starts the test program anew instead of continuing from a fork. That
    // matters because the code under test starts a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AssetProvider assets = embedded_asset_provider();
    // The pattern expects two messages in order: first the operation that failed, then the
    // start-up step that gave up because of it.
    EXPECT_EXIT(build_context_or_exit(assets, {.version = "0.9"}), ::testing::ExitedWithCode(101),
                "parsing the package version failed.*\n.*building the generated context failed");
    EXPECT_EXIT(build_context_or_exit(assets, {.dev_server_url = "not a url"}),
                ::testing::ExitedWithCode(101),
                "development-server address failed.*\n.*building the generated context failed");
}

// Here the failure comes before any parsing: the stack size passed in is too large for the thread
// to be created. The expected text still says 8MiB although the test asks for another size.
TEST_F(ContextDeathTest, ThreadThatCannotStartEndsStartUpWithExitCode101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AssetProvider assets = embedded_asset_provider();
    // No system gives a thread a stack of half the address space.
    EXPECT_EXIT(build_context_or_exit(assets, {}, std::numeric_limits<std::size_t>::max() / 2),
                ::testing::ExitedWithCode(101),
                "^unable to create thread with 8MiB stack: .*os error");
}

} // namespace
} // namespace app_config
