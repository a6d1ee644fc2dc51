// The permission tables the program is built with, against expected tables kept beside this
// test (transcribed independently of the generator), and the check's decisions on them.
#include "app_config/context.h"
#include "app_config/permissions/authority.h"
#include "app_config/window_config.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace app_config {
namespace {

// Reads a tab-separated table into rows of fields. A blank line gives a row with no fields, on
// which the callers' row[0] would be out of range, and an empty last field is dropped, so the
// tables need a mark such as - for an empty column.
std::vector<std::vector<std::string>> read_rows(const std::string& name) {
    std::ifstream in(std::string(NORVANE_PERMISSION_TABLES) + "/" + name);
    // A fatal assertion cannot be used in a function that returns a value. After a missing file
    // the loop reads nothing, and the caller compares against an empty table.
    EXPECT_TRUE(in) << name;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        rows.push_back(std::move(fields));
    }
    return rows;
}

// The authority is built on first use and then shared by the tests as a const reference, so no
// test can change what another one sees.
const RuntimeAuthority& authority() {
    static const RuntimeAuthority built = [] {
        auto made = build_runtime_authority();
        EXPECT_TRUE(made.ok());
        return std::move(*made);
    }();
    return built;
}

// Turns a table field into the command list a permission should hold: set_size gives one element,
// and - gives an empty list.
std::vector<std::string> one_or_none(const std::string& field) {
    return field == "-" ? std::vector<std::string>{} : std::vector<std::string>{field};
}

// The rows are first looked up in the catalogue and then the two key lists are compared, so a
// missing group and an extra one both fail.
TEST(PermissionCatalogue, HoldsTheExpectedGroupsPermissionsAndDefaultSetsInOrder) {
    const PermissionCatalogue& catalogue = authority().catalogue();

    std::vector<std::string> groups;
    for (const auto& row : read_rows("default_sets.tsv")) {
        groups.push_back(row[0]);
        // The group has to be known to exist before at is called, which throws on a missing key
        // and would hide which group it was.
        ASSERT_TRUE(catalogue.count(row[0])) << row[0];
        const PermissionManifest& manifest = catalogue.at(row[0]);
        ASSERT_TRUE(manifest.default_set.has_value()) << row[0];
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        // The first field is the group and the rest are its members, so a row with one field
        // stands for an empty default set.
        EXPECT_EQ(manifest.default_set->members,
                  std::vector<std::string>(row.begin() + 1, row.end()))
            << row[0] << ": members in their stored order";
        EXPECT_TRUE(manifest.permission_sets.empty()) << row[0];
        EXPECT_FALSE(manifest.global_scope_schema.has_value()) << row[0];
    }
    std::vector<std::string> built_groups;
    for (const auto& [key, manifest] : catalogue)
        built_groups.push_back(key);
    // The catalogue is walked in its own order and the table in file order, so the rows must be
    // kept in key order.
    EXPECT_EQ(built_groups, groups);
    EXPECT_EQ(catalogue.size(), 17u);
    EXPECT_TRUE(catalogue.at("core").permissions.empty());

    // Every permission, group by group in key order.
    std::vector<std::string> expected, built;
    for (const auto& row : read_rows("catalogue.tsv"))
        expected.push_back(row[0] + " " + row[1] + " " + row[2] + " " + row[3]);
    for (const auto& [group, manifest] : catalogue)
        for (const auto& [identifier, p] : manifest.permissions) {
            EXPECT_EQ(identifier, p.identifier);
            EXPECT_EQ(identifier.find('_'), std::string::npos) << identifier;
            // With exactly one command on either side, taking element 0 below loses nothing.
            EXPECT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u) << identifier;
            EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version)
                << identifier;
            // Writes the permission as its table row reads, with - for the empty side:
            // allow-set-size in core:window becomes "core:window allow-set-size set_size -".
            built.push_back(group + " " + identifier + " " +
                            (p.commands_allowed.empty() ? "-" : p.commands_allowed[0]) + " " +
                            (p.commands_denied.empty() ? "-" : p.commands_denied[0]));
        }
    EXPECT_EQ(built, expected);
    // The fixed count also fails when the table and the catalogue lose the same rows together.
    EXPECT_EQ(built.size(), 404u);
}

TEST(PermissionCatalogue, LooksUpIdentifiersExactly) {
    const auto& window = authority().catalogue().at("core:window").permissions;
    EXPECT_EQ(window.at("allow-set-size").commands_allowed, one_or_none("set_size"));
    EXPECT_TRUE(window.at("allow-set-size").commands_denied.empty());
    EXPECT_EQ(window.at("deny-set-size").commands_denied, one_or_none("set_size"));
    EXPECT_FALSE(window.count("allow-set_size")) << "identifiers use '-', not '_'";
    // Three permissions lead to one command here, so a command cannot be worked out from a
    // permission's identifier.
    const auto& dialog = authority().catalogue().at("dialog").permissions;
    for (const char* form : {"allow-ask", "allow-confirm", "allow-message"})
        EXPECT_EQ(dialog.at(form).commands_allowed, one_or_none("message")) << form;
    const auto& path = authority().catalogue().at("core:path").permissions;
    // Keys are in text order, which puts allow- before deny- and a name before a longer one that
    // begins with it.
    EXPECT_EQ(path.begin()->first, "allow-basename");
    EXPECT_LT(path.find("allow-resolve")->first, path.find("allow-resolve-directory")->first);
}

// Compares each command key and the number of its records with the table, then looks into every
// record. All of them have the same form, which is what lets a later test replace a key's records
// by the first one.
TEST(ResolvedGrants, HoldTheExpectedKeysWithTheirRecordCountsAndNothingElse) {
    const ResolvedGrants& grants = authority().grants();
    std::vector<std::string> expected, built;
    // The first column is not used; the key and its record count are in the second and third.
    for (const auto& row : read_rows("allowed_commands.tsv"))
        expected.push_back(row[1] + " " + row[2]);
    std::size_t records = 0;
    for (const auto& [key, list] : grants.allowed_commands) {
        built.push_back(key + " " + std::to_string(list.size()));
        records += list.size();
        for (const CommandGrant& grant : list) {
            EXPECT_TRUE(grant.context.is_local()) << key;
            std::vector<std::string> windows;
            for (const auto& pattern : grant.windows)
                windows.push_back(pattern.text());
            // The patterns are compared as text and in order, so the same three labels in another
            // order would fail.
            EXPECT_EQ(windows, (std::vector<std::string>{"main", "overlay", "recordbar"})) << key;
            EXPECT_TRUE(grant.webviews.empty()) << key;
            EXPECT_FALSE(grant.scope_id.has_value()) << key;
        }
    }
    EXPECT_EQ(built, expected);
    EXPECT_EQ(grants.allowed_commands.size(), 133u);
    // 133 keys hold 195 records: 55 keys have several, as a later test counts, so the other 78
    // have one each and the 55 share 117.
    EXPECT_EQ(records, 195u);
    EXPECT_TRUE(grants.denied_commands.empty());
    EXPECT_TRUE(grants.command_scopes.empty());
    EXPECT_TRUE(grants.global_scopes.empty());
    EXPECT_FALSE(grants.covers_app_commands);
}

TEST(ResolvedGrants, TheContextCarriesTheseTables) {
    auto context = generate_app_context(embedded_asset_provider());
    ASSERT_TRUE(context.ok());
    // The context is built by its own call, so this compares two separately made authorities by
    // value.
    EXPECT_EQ(context->authority, authority());
}

// The labels become glob patterns: a pattern character in one would widen its grants.
TEST(ResolvedGrants, TheGrantedLabelsAreTheWindowsLabelsAndHoldNoPatternCharacter) {
    std::vector<std::string> labels;
    for (const auto& window : build_window_list("Norvane"))
        labels.push_back(window.label);
    // Labels are compared in order, so adding, renaming or moving a window needs the same change
    // in kGrantedWindowLabels.
    EXPECT_EQ(labels, std::vector<std::string>(std::begin(kGrantedWindowLabels),
                                               std::end(kGrantedWindowLabels)));
    // These are the characters that open a pattern or escape one. A label main* would also match
    // main2, for example.
    for (const auto& label : labels)
        EXPECT_EQ(label.find_first_of("*?[]\\"), std::string::npos) << label;
}

// Runs each key with several records against an authority that holds its first record alone, from
// granted windows, an ungranted one, a remote page and an empty label.
TEST(RuntimeAuthority, AKeyWithSeveralRecordsDecidesAsItsFirstRecordAlone) {
    const CallOrigin origins[] = {
        {"main", "main", true, {}},           {"overlay", "overlay", true, {}},
        {"recordbar", "recordbar", true, {}}, {"settings", "settings", true, {}},
        {"main", "main", false, {}},          {"", "", true, {}},
    };
    std::size_t several = 0;
    for (const auto& [key, list] : authority().grants().allowed_commands) {
        // With a single record the two authorities would hold the same thing and the comparison
        // would prove nothing.
        if (list.size() < 2)
            continue;
        ++several;
        ResolvedGrants one;
        one.allowed_commands[key].push_back(list.front());
        // The catalogue is left empty, which shows that check decides from the grants without it.
        RuntimeAuthority single(PermissionCatalogue{}, std::move(one));
        for (const auto& origin : origins) {
            auto whole = authority().check(key, origin);
            EXPECT_EQ(whole.verdict, single.check(key, origin).verdict)
                << key << " from " << origin.window_label;
            // The records of a key name the same windows, so a call matches all of them or none.
            EXPECT_EQ(whole.matched_grants, whole.allowed() ? list.size() : 0u) << key;
        }
    }
    // Shows that the loop did compare something; if no key had several records, it would pass
    // without a single check.
    EXPECT_EQ(several, 55u);
}

TEST(RuntimeAuthority, OwnCommandsAndTheChannelCommandAreNotLookedUp) {
    // No grant names the settings window, so an allowed result here cannot come from the tables.
    const CallOrigin local{"settings", "settings", true, {}};
    const CallOrigin remote{"main", "main", false, {}};
    EXPECT_EQ(authority().check("session_chunk_write", local).verdict, Verdict::OwnCommand);
    EXPECT_EQ(authority().check("PLUGIN:app|version", local).verdict, Verdict::OwnCommand)
        << "the prefix is matched exactly; the shell then answers it as unknown";
    // The same command is refused to a remote page: the way past the tables for own commands is
    // open to local pages alone.
    EXPECT_EQ(authority().check("session_chunk_write", remote).verdict, Verdict::Refused);
    // The exemption is decided before the origin counts, so it holds for a remote page too.
    EXPECT_EQ(authority().check(kChannelDeliveryCommand, remote).verdict, Verdict::Exempt);
    EXPECT_EQ(authority().check(std::string(kChannelDeliveryCommand) + " ", remote).verdict,
              Verdict::Refused)
        << "only the one exact name is exempt";
    EXPECT_EQ(refusal_text("plugin:app|version"), "Command plugin:app|version not allowed by ACL");
}

// A grant for remote pages and a denial, which this build has none of, still decide.
TEST(RuntimeAuthority, RemoteGrantsAndDenialsDecideWhereTablesHoldThem) {
    // The first grant is for a remote address and one window, the second for local pages in every
    // window, and that second record is also entered as a denial.
    ResolvedGrants grants;
    CommandGrant remote;
    remote.context.remote_url = *WindowPattern::compile("https://example.test/*");
    remote.windows.push_back(*WindowPattern::compile("main"));
    grants.allowed_commands["plugin:app|name"].push_back(remote);
    CommandGrant local;
    local.windows.push_back(*WindowPattern::compile("*"));
    grants.allowed_commands["plugin:app|version"].push_back(local);
    grants.denied_commands["plugin:app|version"].push_back(local);
    // This local name hides the shared authority() for the rest of the test, so the checks below
    // run on the tables made here.
    RuntimeAuthority authority(PermissionCatalogue{}, std::move(grants));

    EXPECT_TRUE(
        authority.check("plugin:app|name", {"main", "main", false, "https://example.test/a"})
            .allowed());
    EXPECT_FALSE(authority.check("plugin:app|name", {"main", "main", false, "https://other.test/"})
                     .allowed());
    // A remote grant does not extend to local pages, even in the window it names.
    EXPECT_FALSE(authority.check("plugin:app|name", {"main", "main", true, {}}).allowed());
    EXPECT_FALSE(authority.check("plugin:app|version", {"main", "main", true, {}}).allowed())
        << "a denial outweighs a grant";
}

// A pattern has to cover the label from first to last character, with case and spaces counted. A
// star may match nothing and runs across a slash, ! and ^ both negate a class, and a ] placed
// first in a class is an ordinary character.
TEST(WindowPattern, MatchesWholeLabelsOnly) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "xmain", false},
        {"main", "Main", false},
        {"main", " main", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "any/thing", true},
        {"m*n", "main", true},
        {"m*n", "mains", false},
        {"*bar", "recordbar", true},
        {"?ain", "main", true},
        {"?ain", "ain", false},
        {"[mn]ain", "nain", true},
        {"[!m]ain", "main", false},
        {"[^m]ain", "xain", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
    };
    for (const auto& c : cases) {
        auto pattern = WindowPattern::compile(c.pattern);
        ASSERT_TRUE(pattern.ok()) << c.pattern;
        EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
    }
    // An unclosed class and a backslash with nothing after it fail at compile, so they are never
    // taken as literal text.
    for (const char* broken : {"[main", "main\\", "[!"})
        EXPECT_FALSE(WindowPattern::compile(broken).ok()) << broken;
}

} // namespace
} // namespace app_config
