// The table that the build made from frontend/, checked against the folder itself and
// against the generator's manifest.
#include "alloc_counter.h"
#include "app_config/assets/asset_provider.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <openssl/evp.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace app_config {
namespace {

namespace fs = std::filesystem;

// One line of the generator's manifest, reduced to the columns that the tests compare.
struct ManifestRow {
    std::size_t slot;
    std::size_t size;
    std::string script_index; // "-" for a file that is no script
};

// Reads tab-separated lines into rows keyed by path. A missing file gives an empty map and no
// error, which the comparison with the folder then reports. A slot or size that is not a number
// makes std::stoul throw.
std::map<std::string, ManifestRow> read_manifest(const fs::path& file) {
    std::map<std::string, ManifestRow> rows;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream fields(line);
        // The columns have to be read in file order, so stored and sha are read merely to get past
        // them to script.
        std::string path, slot, size, stored, sha, script;
        std::getline(fields, path, '\t');
        std::getline(fields, slot, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, stored, '\t');
        std::getline(fields, sha, '\t');
        std::getline(fields, script, '\t');
        rows[path] = {std::stoul(slot), std::stoul(size), script};
    }
    return rows;
}

// Every file of the front-end folder, keyed as the table keys it.
std::map<std::string, std::string> frontend_files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // Names that begin with a dot are left out, to match what the generator embeds.
        if (it->path().filename().string().starts_with(".")) {
            if (it->is_directory()) {
                // Skipping the entry alone would still let the iterator go down into a hidden
                // folder and list what lies there.
                it.disable_recursion_pending();
            }
            continue;
        }
        // is_regular_file follows links, so a link to a file would pass without the second test.
        if (it->is_regular_file() && !it->is_symlink()) {
            // Keys begin with "/" and use forward slashes on every system, which generic_string
            // provides: sub/C.js becomes "/sub/C.js".
            files["/" + fs::relative(it->path(), root).generic_string()] =
                test_support::read_file(it->path());
        }
    }
    return files;
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Works out the policy source independently of the generator. The 32 digest bytes become 44 base64
// characters; with the 8 characters of "'sha256-" in front and the closing quote the text is 53
// long, the length that the script test expects.
std::string sha256_source(const std::string& bytes) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    unsigned char b64[64] = {};
    const int n = EVP_EncodeBlock(b64, md, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) +
           "'";
}

std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Members are initialised in the order of declaration, so provider has to stay above source, which
// is built from it. Files and manifest give two separate accounts of the same folder, one read
// from disk and one written by the generator.
class EmbeddedAssets : public ::testing::Test {
  protected:
    const AssetProvider provider = embedded_asset_provider();
    const EmbeddedAssetSource source{provider};
    const std::map<std::string, std::string> files = frontend_files(NORVANE_FRONTEND_DIR);
    const std::map<std::string, ManifestRow> manifest = read_manifest(NORVANE_ASSET_MANIFEST);
};

TEST_F(EmbeddedAssets, HoldsExactlyTheFrontEndFilesEachInItsOwnSlot) {
    ASSERT_FALSE(files.empty());
    ASSERT_TRUE(files.contains("/index.html"));
    ASSERT_TRUE(files.contains("/floating.html"));

    std::set<std::string> listed;
    for (const auto& [path, row] : manifest) {
        listed.insert(path);
    }
    std::set<std::string> on_disk;
    for (const auto& [path, bytes] : files) {
        on_disk.insert(path);
    }
    // Comparing both sets catches files that were added or removed since the table was generated,
    // in either direction.
    EXPECT_EQ(listed, on_disk);

    const auto& table = provider.files;
    ASSERT_EQ(table.entries.size(), files.size());
    // One displacement for every five files, rounded up: 11 files give (11 + 4) / 5 = 3.
    EXPECT_EQ(table.displacements.size(), (files.size() + 4) / 5);
    std::set<std::size_t> slots;
    for (const auto& [path, bytes] : files) {
        const AssetEntry* entry = table.find(path);
        ASSERT_NE(entry, nullptr) << path;
        // find returns a pointer into the entries, so its distance from the first one is the slot
        // number.
        const auto slot = static_cast<std::size_t>(entry - table.entries.data());
        EXPECT_EQ(slot, manifest.at(path).slot) << path;
        slots.insert(slot);

        const auto got = source.get(path);
        ASSERT_TRUE(got.has_value()) << path;
        EXPECT_EQ(as_string(*got), bytes) << path;
    }
    // The table has as many entries as there are files, so distinct slots for all of them mean
    // that no slot is empty or shared.
    EXPECT_EQ(slots.size(), files.size());
}

// The table matches a key byte for byte. Trying ".html" or the main page is the work of
// serve_app_path, so "/index" and "/" must miss here.
TEST_F(EmbeddedAssets, KeysThatAreNoStoredPathAreNotFound) {
    for (const auto& [path, bytes] : files) {
        std::string upper = path;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        EXPECT_FALSE(source.get(upper).has_value()) << upper;
        EXPECT_FALSE(source.get(path.substr(1)).has_value()) << path.substr(1);
        EXPECT_FALSE(source.get(path + "/").has_value()) << path;
        // The added zero byte must count as part of the key; a comparison that stopped at it would
        // find the file.
        EXPECT_FALSE(source.get(path + std::string(1, '\0')).has_value()) << path;
    }
    for (const std::string_view key : {"", "/", "/index", "/assets", "/nothing.js"}) {
        EXPECT_FALSE(source.get(key).has_value()) << key;
    }
}

TEST_F(EmbeddedAssets, EachScriptHasOneHashSourceInCaseInsensitiveOrder) {
    std::vector<std::string> scripts;
    std::set<std::string> other_sources;
    for (const auto& [path, bytes] : files) {
        if (path.ends_with(".js")) {
            scripts.push_back(path);
        } else {
            // Sources of the files that are no scripts are collected too, to show further down
            // that none of them was let into the list.
            other_sources.insert(sha256_source(bytes));
        }
    }
    // Scripts are ordered by their lower-case path. The sort is stable, so paths that differ in
    // case alone keep the byte order in which the map delivered them.
    std::stable_sort(
        scripts.begin(), scripts.end(),
        [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });

    const ScriptHashSources hashes = provider.global_hashes;
    ASSERT_EQ(hashes.size(), scripts.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const auto& record = hashes[i];
        EXPECT_EQ(record.kind, CspHashKind::script);
        EXPECT_EQ(record.source, sha256_source(files.at(scripts[i]))) << scripts[i];
        EXPECT_EQ(record.source.size(), 53u);
        // The manifest gives the position of each script in the list, which ties the file name to
        // its record; the record itself carries no path.
        EXPECT_EQ(manifest.at(scripts[i]).script_index, std::to_string(i));
        // All sources lie one after the other in a single text.
        EXPECT_EQ(record.source.data(), hashes[0].source.data() + 53 * i);
        EXPECT_FALSE(other_sources.contains(std::string(record.source)));
    }
}

TEST_F(EmbeddedAssets, PageTableIsEmptySoEveryPageGetsTheGlobalSources) {
    EXPECT_TRUE(provider.page_hashes.displacements.empty());
    EXPECT_TRUE(provider.page_hashes.entries.empty());
    const std::vector<CspHashSource> global(provider.global_hashes.begin(),
                                            provider.global_hashes.end());
    // A page that does not exist gets the global sources as well, so the answer does not depend on
    // whether the page is stored.
    for (const std::string_view page : {"/index.html", "/floating.html", "/nothing.html"}) {
        EXPECT_EQ(source.script_hashes(page), global) << page;
    }
}

// Allocations are counted for the lookup alone. The two later calls of get are expected to
// allocate, so they come after the count has been compared.
TEST_F(EmbeddedAssets, LookupAllocatesNothingAndGetAllocatesAFreshBuffer) {
    std::vector<std::string> misses;
    for (const auto& [path, bytes] : files) {
        // The keys that miss are built before the counter is read, because making these strings
        // may allocate. The added "x" turns each path into one that is not stored.
        misses.push_back(lower(path) + "x");
    }
    const std::size_t before = alloc_counter::allocations_on_this_thread();
    std::size_t found = 0;
    for (const auto& [path, bytes] : files) {
        // Results are summed instead of asserted inside the loop, which keeps test macros and
        // their possible allocations out of the measured stretch.
        found += provider.files.find(path) != nullptr;
    }
    for (const std::string& miss : misses) {
        found += provider.files.find(miss) != nullptr;
    }
    EXPECT_EQ(alloc_counter::allocations_on_this_thread(), before);
    // Every path has to be found and no miss may add to the sum, which is why the total equals the
    // number of files.
    EXPECT_EQ(found, files.size());

    const auto first = source.get("/index.html");
    const auto second = source.get("/index.html");
    ASSERT_TRUE(first && second);
    // Both buffers are alive at this point, so different addresses prove separate memory. A caller
    // may change or keep its result without touching another one.
    EXPECT_NE(first->data(), second->data());
    EXPECT_EQ(*first, *second);
}

TEST(EmbeddedAssetDecoding, DamagedStreamsAnswerNothing) {
    const AssetProvider provider = embedded_asset_provider();
    const AssetEntry* page = provider.files.find("/index.html");
    ASSERT_NE(page, nullptr);
    // The untouched entry has to decode first; otherwise the failures below would say nothing
    // about the damage.
    ASSERT_TRUE(decode_entry(*page).has_value());

    // The entry keeps the right path and size and loses only its last 8 bytes, so the rejection
    // comes from the stream being incomplete.
    std::vector<std::uint8_t> cut(page->data.begin(), page->data.end() - 8);
    EXPECT_FALSE(decode_entry({page->path, cut, page->decoded_size}).has_value());
    const std::vector<std::uint8_t> garbage(64, 0xA5);
    EXPECT_FALSE(decode_entry({page->path, garbage, page->decoded_size}).has_value());
    // The data is intact here and the declared size is off by one, once too small and once too
    // large. Decoding must produce exactly the declared number of bytes.
    EXPECT_FALSE(decode_entry({page->path, page->data, page->decoded_size - 1}).has_value());
    EXPECT_FALSE(decode_entry({page->path, page->data, page->decoded_size + 1}).has_value());
}

// The generator on a front end of our making.
struct GeneratorRun {
    // The generator's own exit code, or -1 if it did not exit normally, for example when a signal
    // ended it.
    int exit_code;
    std::string output;
};

// Runs the generator as a separate program and collects both of its output streams, so that a test
// can look for the message of a failed run.
GeneratorRun run_generator(const fs::path& dist, const fs::path& out) {
    const fs::path log = out / "generator.log";
    // The folder must exist before the command starts, because the shell opens the log inside it
    // before the generator runs.
    fs::create_directories(out);
    // Single quotes keep paths with spaces together as one argument.
    const std::string command = std::string("'") + NORVANE_EMBED_ASSETS + "' '" + dist.string() +
                                "' '" + out.string() + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status and not the exit code, so the code has to be unpacked, and
    // only when the program exited normally.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_support::read_file(log)};
}

TEST(EmbedAssetsGenerator, OrdersScriptSourcesWithoutRegardToCase) {
    test_support::TempDir tmp;
    const fs::path dist = tmp.path() / "dist";
    // Seven files go in and six come out, as the hidden one is dropped. Of those, A.js, b.js and
    // sub/C.js are scripts, numbered from 0 in the order of their lower-case paths; c.JS is
    // embedded without a number.
    for (const char* name :
         {"index.html", "floating.html", "b.js", "A.js", "c.JS", "sub/C.js", ".hidden.js"}) {
        fs::create_directories((dist / name).parent_path());
        test_support::write_file(dist / name, std::string("// ") + name + "\n");
    }
    const auto run = run_generator(dist, tmp.path() / "out");
    ASSERT_EQ(run.exit_code, 0) << run.output;

    const auto manifest = read_manifest(tmp.path() / "out" / "assets_manifest.tsv");
    EXPECT_EQ(manifest.size(), 6u) << "a name beginning with '.' is not embedded";
    EXPECT_FALSE(manifest.contains("/.hidden.js"));
    EXPECT_EQ(manifest.at("/A.js").script_index, "0");
    EXPECT_EQ(manifest.at("/b.js").script_index, "1");
    EXPECT_EQ(manifest.at("/sub/C.js").script_index, "2");
    EXPECT_EQ(manifest.at("/c.JS").script_index, "-") << "only names ending \".js\" are scripts";
    EXPECT_EQ(manifest.at("/index.html").script_index, "-");
}

TEST(EmbedAssetsGenerator, FailsTheBuildOnAFrontEndItCannotEmbed) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::string message;
    };
    // Each case breaks one condition: one of the two required pages is missing, or a file has a
    // name that the generator refuses.
    const Case cases[] = {
        {"no main page", {"floating.html"}, "no /index.html"},
        {"no floating page", {"index.html"}, "no /floating.html"},
        {"unrequestable name",
         {"index.html", "floating.html", "50%.js"},
         "cannot embed \"/50%.js\""},
    };
    for (const auto& c : cases) {
        // Every case gets its own folder, so output from an earlier case cannot influence the
        // check that no data file exists.
        test_support::TempDir tmp;
        fs::create_directories(tmp.path() / "dist");
        for (const auto& name : c.files) {
            // The content does not matter, since the refusals depend on the names alone.
            test_support::write_file(tmp.path() / "dist" / name, "x");
        }
        const auto run = run_generator(tmp.path() / "dist", tmp.path() / "out");
        EXPECT_NE(run.exit_code, 0) << c.what;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
        // A failed run must not leave the source file behind, where a later build step could
        // compile it.
        EXPECT_FALSE(fs::exists(tmp.path() / "out" / "assets_data.cpp")) << c.what;
    }
}

} // namespace
} // namespace app_config
