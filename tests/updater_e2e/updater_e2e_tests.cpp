// The self-updater through the pages of the real program under Xvfb: the program runs from a
// copy in a folder of the test's own, asks a loopback HTTPS server for updates signed by a key
// made here (the test program takes the endpoint and the key from the environment), and
// replaces its own file there.
#include "support/desktop_session.h"
#include "support/https_server.h"
#include "support/minisign_signer.h"
#include "support/pulse_daemon.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

using nlohmann::json;
using test_support::DesktopSession;
using test_support::eventually;
using test_support::HttpResponse;
using test_support::HttpsServer;
using test_support::MinisignSigner;
using test_support::read_file;
using test_support::RunningProgram;
using test_support::SessionHelper;
using test_support::TestPki;
using namespace std::chrono_literals;

namespace {

mode_t mode_of(const std::filesystem::path& file) {
    struct stat metadata {};
    return stat(file.c_str(), &metadata) == 0 ? metadata.st_mode & 07777 : 0;
}

class UpdaterProgram : public ::testing::Test {
  protected:
    UpdaterProgram() : pki(TestPki::create("Update server CA")), server(pki) {
        pki.write_ca(session.root() / "ca.pem");
        session.set_env("SSL_CERT_FILE", (session.root() / "ca.pem").string());
        session.set_env("NORVANE_TEST_UPDATER_SETTINGS",
                        json{{"endpoints", {server.url("/desktop-updates/latest.json")}},
                             {"pubkey", signer.public_key()}}
                            .dump());
        // The program as installed, and the next version of it: the same program with a few
        // bytes more, so that it still starts once installed.
        std::filesystem::create_directories(program_folder());
        std::filesystem::copy_file(test_support::driven_program(), program());
        std::filesystem::permissions(program(), std::filesystem::perms(0755));
        old_program = read_file(program());
        new_program = old_program + "\nnorvane update 0.9.184\n";
        server.respond("/files/norvane-desktop", HttpResponse{200, {}, new_program});
    }

    std::filesystem::path program_folder() const { return session.root() / "app"; }
    std::filesystem::path program() const { return program_folder() / "norvane-desktop"; }

    void offer(const std::string& version, const std::string& signature) {
        json manifest = {
            {"version", version},
            {"notes", "Faster uploads.\n<b>Fixes</b> the record bar."},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server.url("/files/norvane-desktop")}, {"signature", signature}}}}}};
        server.respond("/desktop-updates/latest.json", HttpResponse{200, {}, manifest.dump()});
    }

    void start() {
        running.emplace(session, program());
        ASSERT_TRUE(running->wait_ready()) << running->error_output();
    }

    json page(const std::string& body, std::chrono::milliseconds limit = 20s) {
        auto answer = running->run_script("main", body, limit);
        EXPECT_TRUE(answer.ok) << answer.value << "\n" << running->error_output();
        return answer.ok ? json::parse(answer.value) : json();
    }
    // Runs a command from the main page; {"ok": value} or {"error": rejection}.
    json invoke(const std::string& command, const std::string& args = "{}") {
        return page("try { return {ok: await window.norvane.invoke('" + command + "', " + args +
                    ")}; } catch (e) { return {error: String(e)}; }");
    }
    // What the settings' update part shows.
    json shown() {
        return page(R"(const $ = (id) => document.getElementById(id);
            return {status: $('update-status').textContent, notes: $('update-notes').hidden ? null
              : $('update-notes').innerHTML, download: !$('update-download').hidden,
              restart: !$('update-restart').hidden, progress: $('update-progress').hidden ? null
              : Number($('update-progress').getAttribute('aria-valuenow'))};)");
    }
    json wait_shown(const std::function<bool(const json&)>& until) {
        json last;
        eventually([&] { return until(last = shown()); });
        return last;
    }

    DesktopSession session;
    TestPki pki;
    HttpsServer server;
    MinisignSigner signer;
    std::string old_program;
    std::string new_program;
    std::optional<RunningProgram> running;
};

TEST_F(UpdaterProgram, TheSettingsFindDownloadAndTheTraysQuitInstallsTheUpdate) {
    SessionHelper watcher(session, {"/usr/bin/python3", NORVANE_TRAY_WATCHER});
    ASSERT_EQ(watcher.line(), "\"WATCHING\"");
    offer("0.9.184", signer.sign(new_program));
    start();
    ASSERT_TRUE(eventually(
        [&] { return watcher.ask("item").value_or("").find("props") != std::string::npos; }));

    page("document.getElementById('settings').open = true; "
         "document.getElementById('update-check').click(); return true");
    json found = wait_shown([](const json& s) { return s["download"] == true; });
    ASSERT_EQ(found["download"], true) << found << "\n" << running->error_output();
    EXPECT_EQ(
        found["status"].get<std::string>().rfind("Norvane 0.9.184 is available (released ", 0), 0u)
        << found;
    EXPECT_NE(found["status"].get<std::string>().find("You have 0.9.183."), std::string::npos);
    EXPECT_EQ(found["notes"], "Faster uploads.\n&lt;b&gt;Fixes&lt;/b&gt; the record bar.")
        << "the server's notes are shown as text";

    // The progress bar's values as the download goes.
    page(R"(window.__progress = []; new MutationObserver(() => window.__progress.push(Number(
            document.getElementById('update-progress').getAttribute('aria-valuenow'))))
            .observe(document.getElementById('update-progress'), {attributes: true});
            document.getElementById('update-download').click(); return true)");
    json ready = wait_shown([](const json& s) { return s["restart"] == true; });
    EXPECT_EQ(ready["status"], "Norvane 0.9.184 is downloaded and its signature checked. It is "
                               "installed when Norvane restarts or quits.");
    EXPECT_EQ(ready["progress"], 100);
    json progress = page("return window.__progress");
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                            [](const json& v) { return v > 0 && v < 100; }))
        << "the download's progress is shown on the way: " << progress;
    EXPECT_EQ(read_file(program()), old_program) << "nothing is installed before the person asks";
    session.screenshot(session.root() / "update-ready.png");
    if (const char* keep = std::getenv("NORVANE_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(session.root() / "update-ready.png",
                                   std::filesystem::path(keep) / "update-ready.png",
                                   std::filesystem::copy_options::overwrite_existing);

    // "Quit Norvane" in the tray: the page installs the waiting update, then ends the program.
    watcher.ask("click Quit Norvane");
    ASSERT_EQ(running->wait_exit(30s), 0) << running->error_output();
    EXPECT_EQ(read_file(program()), new_program);
    EXPECT_EQ(mode_of(program()), 0755u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program_folder()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left beside the program";

    // The installed file is the program that starts next.
    running.reset();
    start();
}

// The update is another build of the program, one that calls itself 0.9.184 and carries its
// own module for the web processes. The program runs from a copy alone in a folder of its
// own, installs the update, restarts, and the new program answers its version and records.
TEST_F(UpdaterProgram, AnotherBuildInstalledByTheUpdaterStartsAndRecords) {
    test_support::PulseDaemon pulse{{{"norvane_speakers", "Speakers"}, {"norvane_mic_in", "Mic"}}};
    ASSERT_TRUE(pulse.running()) << pulse.error();
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "norvane_speakers"}));
    ASSERT_TRUE(pulse.load_module("module-remap-source",
                                  "master=norvane_mic_in.monitor source_name=norvane_mic"));
    ASSERT_TRUE(pulse.pactl({"set-default-source", "norvane_mic"}));
    const std::string next_build = read_file(NORVANE_NEXT_PROGRAM);
    ASSERT_NE(next_build, old_program);
    server.respond("/files/norvane-desktop", HttpResponse{200, {}, next_build});
    offer("0.9.184", signer.sign(next_build));

    // A recording started and stopped from the page, with audio reaching it meanwhile (the
    // echo canceller's state leaves "Starting…" once both captures have delivered).
    auto records = [&] {
        const auto kept = page("return (await window.norvane.invoke('session_list', {})).length");
        EXPECT_TRUE(eventually([&] {
            return page("return !document.getElementById('record-button').disabled") == true;
        }));
        page("document.getElementById('record-button').click(); return true");
        EXPECT_TRUE(eventually([&] {
            return page("return document.getElementById('recorder').dataset.state === "
                        "'recording' && document.getElementById('aec-state').textContent !== "
                        "'Starting…'") == true;
        })) << running->error_output();
        std::this_thread::sleep_for(3500ms); // past the first part, written after 3 s
        page("document.getElementById('record-button').click(); return true");
        EXPECT_TRUE(eventually([&] {
            return page("return document.getElementById('recorder').dataset.state") == "idle";
        }));
        EXPECT_EQ(page("return (await window.norvane.invoke('session_list', {})).length"),
                  kept.get<int>() + 1);
    };

    start();
    EXPECT_EQ(invoke("plugin:app|version"), json({{"ok", "0.9.183"}}));
    records();
    EXPECT_EQ(invoke("plugin:updater|check")["ok"]["available"], true);
    EXPECT_EQ(invoke("plugin:updater|download_and_install"),
              json({{"ok", {{"version", "0.9.184"}}}}));
    EXPECT_EQ(read_file(program()), next_build);

    auto restarted = running->run_script("@restart", "");
    EXPECT_TRUE(restarted.ok) << restarted.value;
    ASSERT_TRUE(running->wait_ready()) << running->error_output();
    EXPECT_EQ(invoke("plugin:app|version"), json({{"ok", "0.9.184"}}));
    records();
    EXPECT_EQ(invoke("plugin:updater|check")["ok"]["available"], false);
}

TEST_F(UpdaterProgram, RefusalsReachThePageAndTheProgramFileStaysUntilAVerifiedInstall) {
    start();
    HttpsServer plain(std::nullopt);
    const std::string cut = new_program.substr(0, new_program.size() - 4096);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text; // where check or download fails, a part of it
    };
    const std::vector<Case> cases = {
        {"a wrong signature", [&] { offer("0.9.184", signer.sign(old_program)); },
         "the update's signature does not verify: the file is not the one that was signed"},
        {"a truncated file",
         [&] {
             offer("0.9.184", signer.sign(new_program));
             server.respond("/files/norvane-desktop", HttpResponse{200, {}, cut});
         },
         "the update's signature does not verify: the file is not the one that was signed"},
        {"a download that breaks off",
         [&] {
             offer("0.9.184", signer.sign(new_program));
             server.respond_cut_off("/files/norvane-desktop", HttpResponse{200, {}, new_program},
                                    1 << 20);
         },
         "the download broke off after 1048576 of " + std::to_string(new_program.size()) +
             " bytes"},
        {"an older version", [&] { offer("0.9.100", signer.sign(new_program)); },
         "there is no newer version to download"},
        {"a redirect to http",
         [&] {
             server.respond("/desktop-updates/latest.json",
                            HttpResponse{302, {"Location: " + plain.url("/latest.json")}, ""});
         },
         "refused: the update server redirected to http://127.0.0.1:"},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        refusal.arrange();
        json checked = invoke("plugin:updater|check");
        json outcome = checked.contains("ok") ? invoke("plugin:updater|download", "{}") : checked;
        ASSERT_TRUE(outcome.contains("error")) << outcome;
        EXPECT_NE(outcome["error"].get<std::string>().find(refusal.text), std::string::npos)
            << outcome;
        EXPECT_EQ(invoke("plugin:updater|install"),
                  json({{"error", "no update has been downloaded: download it first"}}));
        EXPECT_EQ(read_file(program()), old_program);
    }
    // The settings say so too.
    server.respond("/desktop-updates/latest.json", HttpResponse{503, {}, ""});
    page("document.getElementById('settings').open = true; "
         "document.getElementById('update-check').click(); return true");
    json failed = wait_shown(
        [](const json& s) { return s["status"].get<std::string>().starts_with("Could not"); });
    EXPECT_EQ(failed["status"], "Could not check for updates: the update server answered HTTP 503 "
                                "for " +
                                    server.url("/desktop-updates/latest.json"));

    // A good one: the page's channel hears the download, install replaces the file, and a
    // restart starts the new file (not the old one the running process was made from).
    offer("0.9.184", signer.sign(new_program, false));
    server.respond("/files/norvane-desktop", HttpResponse{200, {}, new_program});
    EXPECT_EQ(invoke("plugin:updater|check")["ok"]["available"], true);
    json downloaded = page(R"(const events = [];
        const onEvent = new window.norvane.Channel((m) => events.push(m));
        const answer = await window.norvane.invoke('plugin:updater|download', {onEvent});
        for (let i = 0; i < 50 && events.at(-1)?.event !== 'finished'; ++i)
          await new Promise((r) => setTimeout(r, 100));
        return {answer, events};)",
                           60s);
    EXPECT_EQ(downloaded["answer"], json({{"version", "0.9.184"}}));
    const json& events = downloaded["events"];
    ASSERT_GE(events.size(), 3u) << events;
    EXPECT_EQ(events.front(), json({{"event", "started"}, {"contentLength", new_program.size()}}));
    EXPECT_EQ(events.back(), json({{"event", "finished"}, {"downloaded", new_program.size()}}));
    EXPECT_EQ(events[events.size() - 2]["downloaded"], new_program.size());
    EXPECT_EQ(invoke("plugin:updater|install"), json({{"ok", {{"version", "0.9.184"}}}}));
    EXPECT_EQ(read_file(program()), new_program);
    EXPECT_EQ(mode_of(program()), 0755u);

    auto restarted = running->run_script("@restart", "");
    EXPECT_TRUE(restarted.ok) << restarted.value;
    ASSERT_TRUE(running->wait_ready()) << running->error_output();
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(running->pid()) + "/exe"),
              program())
        << "the restarted process runs the installed file";

    // The same again in one call, now from the installed program.
    EXPECT_EQ(invoke("plugin:updater|check")["ok"]["available"], true);
    EXPECT_EQ(invoke("plugin:updater|download_and_install"),
              json({{"ok", {{"version", "0.9.184"}}}}));
    EXPECT_EQ(read_file(program()), new_program);
    EXPECT_EQ(mode_of(program()), 0755u);
}

} // namespace
