/*
 * Checks the hash lookup of asset paths from the bottom up: first the raw SipHash words, then the
 * slot worked out from them, then the table's find, and last the builder that makes new layouts.
 * The first steps use one fixed reference table, so a change in the hash or the slot formula shows
 * up against known numbers. The builder is then tested through the same slot_for_key that find
 * depends on agreeing with, since a layout is of use only if both sides compute the same slot.
 */
#include "app_config/assets/perfect_hash.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace app_config {
namespace {

// A table built elsewhere for 70 files: its key and displacement pairs, and three of its
// paths with the slots they occupy.
constexpr std::uint64_t kReferenceKey = 0xe1b435a9f095e808ULL;
// 14 pairs serve 70 entries, one for every five. Their order matters, because a key's hash picks
// its pair by index.
constexpr Displacement kReferencePairs[] = {{14, 9}, {0, 14},  {0, 20}, {0, 10},  {0, 1},
                                            {1, 22}, {0, 68},  {0, 57}, {12, 59}, {0, 6},
                                            {0, 0},  {30, 69}, {3, 15}, {1, 46}};
constexpr std::size_t kReferenceEntries = 70;

TEST(PerfectHash, SipHashGivesTheKnownWordsForTheReferenceKey) {
    struct Case {
        std::string_view key;
        std::uint64_t low, high;
    };
    const Case cases[] = {
        {"/index.html", 0xde1d1445ab214a08ULL, 0x3aa2e72bd3bd3621ULL},
        {"/floating.html", 0xd2c3d2cd93f3739bULL, 0x7bb47925dea4ae8aULL},
        {"/favicon.svg", 0x7cc0f09236f8f488ULL, 0xe0538959b3365735ULL},
        {"", 0x6d7431ab85ae2e10ULL, 0x1e1875e4170d5752ULL},
    };
    for (const auto& c : cases) {
        // The reference key goes in as the second key word and the first is 0; swapping them would
        // give other hashes.
        const SipHash128 h = siphash13_128(0, kReferenceKey, c.key);
        EXPECT_EQ(h.low, c.low) << c.key;
        EXPECT_EQ(h.high, c.high) << c.key;
    }
}

TEST(PerfectHash, ReferenceTableSendsThePagesToTheirKnownSlots) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"/index.html", 53}, {"/floating.html", 55}, {"/favicon.svg", 24}};
    for (const auto& [key, slot] : cases) {
        EXPECT_EQ(slot_for_key(kReferenceKey, kReferencePairs, kReferenceEntries, key), slot)
            << key;
    }
}

struct PathEntry {
    std::string_view path;
};

TEST(PerfectHash, FindComparesTheWholePathByteForByte) {
    // The filler path equals none of the keys looked up below, so a key sent to a wrong slot is
    // reported as not found.
    std::vector<PathEntry> entries(kReferenceEntries, PathEntry{"-"});
    entries[53].path = "/index.html";
    entries[55].path = "/floating.html";
    entries[24].path = "/favicon.svg";
    const PerfectHashTable<PathEntry> table{kReferencePairs, entries, kReferenceKey};

    for (const std::string_view key : {"/index.html", "/floating.html", "/favicon.svg"}) {
        const PathEntry* found = table.find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->path, key);
    }
    // A path that is not in the table still hashes to some slot, so the comparison with the stored
    // path is what turns these away. Case, a missing first slash and a trailing slash all count as
    // differences.
    for (const std::string_view key : {"/Index.html", "/INDEX.HTML", "index.html", "favicon.svg",
                                       "/index.html/", "/index.htm", ""}) {
        EXPECT_EQ(table.find(key), nullptr) << key;
    }
}

TEST(PerfectHash, TableWithoutPairsFindsNothing) {
    const PathEntry entries[] = {{"/index.html"}};
    // The path is present in the entries, yet with no pairs there is none to pick for its hash, so
    // the lookup has to stop before it divides by their number.
    const PerfectHashTable<PathEntry> table{{}, entries, kReferenceKey};
    EXPECT_EQ(table.find("/index.html"), nullptr);
    EXPECT_EQ(slot_for_key(kReferenceKey, {}, 1, "/index.html"), std::nullopt);
}

TEST(PerfectHash, BuiltLayoutGivesEveryKeyItsOwnSlotAndTheLookupAgrees) {
    // The small sizes lie around the step of five keys to a pair: 5 keys need one pair, 6 need
    // two. 70 gives 14 and 333 gives 67.
    for (const std::size_t n : {1u, 2u, 5u, 6u, 70u, 333u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < n; ++i) {
            keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
        }
        const auto layout = build_perfect_hash(keys, 42);
        ASSERT_TRUE(layout.ok()) << layout.error_text();
        EXPECT_EQ(layout->displacements.size(), (n + 4) / 5) << n;

        std::vector<std::size_t> sorted = layout->slots;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::size_t> all(n);
        std::iota(all.begin(), all.end(), 0);
        // Once sorted, the slots have to read 0 to n - 1, which rules out a shared slot, a gap and
        // a slot out of range in one comparison.
        EXPECT_EQ(sorted, all) << "slots are not a permutation for n = " << n;

        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(slot_for_key(layout->hash_key, layout->displacements, n, keys[i]),
                      layout->slots[i]);
        }

        // The same paths and seed have to give the same layout again, so the builder may not draw
        // on any other source of chance.
        const auto again = build_perfect_hash(keys, 42);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->hash_key, layout->hash_key);
        EXPECT_EQ(again->displacements, layout->displacements);
    }
}

// The last argument limits how many hash keys are tried. Without a limit, the repeated /a.js would
// keep the search going for ever.
TEST(PerfectHash, BuildFailsWhenNoKeyCanSeparateThePaths) {
    // Equal paths always share a slot, whatever the hash key.
    const auto layout = build_perfect_hash({"/a.js", "/b.js", "/a.js"}, 7, 20);
    ASSERT_FALSE(layout.ok());
    EXPECT_NE(layout.error_text().find("no hash key of 20"), std::string::npos)
        << layout.error_text();
}

} // namespace
} // namespace app_config
