// The self-updater end to end below the page: a loopback HTTPS server serving the manifest
// and the file, a key pair made here, and a program folder of the test's own whose program
// file the updater replaces.
#include "support/https_server.h"
#include "support/minisign_signer.h"
#include "support/short_time_limits.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using nlohmann::json;
using test_support::HttpResponse;
using test_support::HttpsServer;
using test_support::MinisignSigner;
using test_support::read_file;
using test_support::TempDir;
using test_support::TestPki;
using test_support::write_file;

namespace {

constexpr mode_t kProgramMode = 0751;

std::string payload(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 31 % 251);
    return bytes;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

mode_t mode_of(const std::filesystem::path& file) {
    struct stat metadata {};
    return stat(file.c_str(), &metadata) == 0 ? metadata.st_mode & 07777 : 0;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdaterTest : public ::testing::Test {
  protected:
    UpdaterTest() : pki(TestPki::create("Updater test CA")), server(pki) {
        pki.write_ca(temp.path() / "ca.pem");
        std::filesystem::create_directories(program_folder());
        std::filesystem::create_directories(temp.path() / "tmp");
        write_file(program(), old_program);
        std::filesystem::permissions(program(), std::filesystem::perms(kProgramMode));
    }

    std::filesystem::path program_folder() const { return temp.path() / "app"; }
    std::filesystem::path program() const { return program_folder() / "norvane-desktop"; }

    updater::UpdaterSettings settings(std::string endpoint = "") const {
        updater::UpdaterSettings made;
        made.endpoints = {endpoint.empty() ? server.url("/latest.json") : endpoint};
        made.public_key = signer.public_key();
        made.current_version = *app_config::parse_semver("0.9.183");
        made.target = "linux-x86_64";
        made.executable = program();
        made.download_dir = temp.path() / "tmp";
        return made;
    }

    // Serves a manifest for the version whose file is at /files/update with this signature.
    void offer(const std::string& version, const std::string& signature, std::string url = "") {
        json manifest = {
            {"version", version},
            {"notes", "Faster uploads.\nFixes the record bar."},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", url.empty() ? server.url("/files/update") : url},
                {"signature", signature}}},
              {"windows-x86_64", {{"url", server.url("/files/setup.exe")}, {"signature", "x"}}}}}};
        server.respond("/latest.json", HttpResponse{200, {}, manifest.dump()});
    }

    void expect_program_untouched() {
        EXPECT_EQ(read_file(program()), old_program);
        EXPECT_EQ(mode_of(program()), kProgramMode);
        EXPECT_EQ(names_in(program_folder()), std::vector<std::string>{"norvane-desktop"});
    }

    TempDir temp;
    TestPki pki;
    HttpsServer server;
    test_support::ScopedEnv roots{"SSL_CERT_FILE", (temp.path() / "ca.pem").string()};
    MinisignSigner signer;
    const std::string old_program = "#!/bin/sh\necho 0.9.183\n";
    const std::string new_program = payload(300 * 1024 + 17, 'n');
};

TEST_F(UpdaterTest, ANewerSignedVersionIsFoundDownloadedWithProgressAndInstalled) {
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "prehashed (ED)" : "over the file (Ed)");
        write_file(program(), old_program);
        // The endpoint moved: a redirect to another https address is followed.
        server.respond("/old/latest.json",
                       HttpResponse{301, {"Location: " + server.url("/latest.json")}, ""});
        offer("0.9.184", signer.sign(new_program, prehashed));
        server.respond("/files/update", HttpResponse{200, {}, new_program});
        updater::Updater updater(settings(server.url("/old/latest.json")));

        auto found = updater.check();
        ASSERT_TRUE(found) << found.error_text();
        EXPECT_TRUE(found->available);
        EXPECT_EQ(found->version, "0.9.184");
        EXPECT_EQ(found->current_version, "0.9.183");
        EXPECT_EQ(found->notes, "Faster uploads.\nFixes the record bar.");
        EXPECT_EQ(found->date, "2026-12-01T10:00:00Z");

        std::vector<updater::DownloadProgress> events;
        auto downloaded = updater.download([&](const auto& event) { events.push_back(event); });
        ASSERT_TRUE(downloaded) << downloaded.error_text();
        EXPECT_EQ(*downloaded, "0.9.184");
        ASSERT_GE(events.size(), 4u) << "started, several progress steps, finished";
        using Kind = updater::DownloadProgress::Kind;
        EXPECT_EQ(events.front().kind, Kind::Started);
        EXPECT_EQ(events.front().content_length, new_program.size());
        EXPECT_EQ(events.back().kind, Kind::Finished);
        EXPECT_EQ(events.back().downloaded, new_program.size());
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].kind, Kind::Progress);
            EXPECT_GT(events[i].downloaded, events[i - 1].downloaded);
        }
        EXPECT_EQ(read_file(program()), old_program) << "a download installs nothing";

        auto installed = updater.install();
        ASSERT_TRUE(installed) << installed.error_text();
        EXPECT_EQ(*installed, "0.9.184");
        EXPECT_EQ(read_file(program()), new_program);
        EXPECT_EQ(mode_of(program()), kProgramMode);
        EXPECT_EQ(names_in(program_folder()), std::vector<std::string>{"norvane-desktop"});
        EXPECT_FALSE(updater.install()) << "what was installed is not installed again";
        EXPECT_TRUE(names_in(temp.path() / "tmp").empty()) << "the download's folder is gone";
    }
}

const std::string kNothingNewer = "there is no newer version to download";

TEST_F(UpdaterTest, ACheckThatFailsForgetsWhatTheCheckBeforeOffered) {
    offer("0.9.184", signer.sign(new_program, true));
    server.respond("/files/update", HttpResponse{200, {}, new_program});
    updater::Updater updater(settings());
    ASSERT_TRUE(updater.check());
    // The endpoint now sends the check to a plain http address, which is refused.
    server.respond("/latest.json", HttpResponse{302, {"Location: http://127.0.0.1:9/x.json"}, ""});
    EXPECT_FALSE(updater.check());
    auto downloaded = updater.download([](const auto&) {});
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error_text(), kNothingNewer);
    expect_program_untouched();
}

struct Refusal {
    const char* name;
    std::function<void()> arrange; // serves what the case needs
    std::string endpoint;          // empty: the server's manifest
    std::string failing_step;      // "check" or "download"
    std::string text;              // what the refusal says (a part of it)
};

TEST_F(UpdaterTest, WhatCannotBeTrustedIsRefusedWithAClearTextAndTheProgramStaysAsItWas) {
    HttpsServer plain(std::nullopt);
    HttpsServer unknown(TestPki::create("A CA this program does not trust"));
    unknown.respond("/latest.json", HttpResponse{200, {}, R"({"version": "1.0.0"})"});
    const std::string truncated = new_program.substr(0, new_program.size() / 2);
    MinisignSigner stranger;
    MinisignSigner impostor;
    impostor.key_id = signer.key_id;
    const std::vector<Refusal> cases = {
        {"a wrong signature",
         [&] {
             offer("0.9.184", signer.sign(payload(1000, 'x')));
             server.respond("/files/update", HttpResponse{200, {}, new_program});
         },
         "", "download",
         "the update's signature does not verify: the file is not the one that was signed"},
        {"a truncated file",
         [&] {
             offer("0.9.184", signer.sign(new_program));
             server.respond("/files/update", HttpResponse{200, {}, truncated});
         },
         "", "download", "the file is not the one that was signed"},
        {"a transfer that breaks off",
         [&] {
             offer("0.9.184", signer.sign(new_program));
             server.respond_cut_off("/files/update", HttpResponse{200, {}, new_program}, 100000);
         },
         "", "download",
         "the download broke off after 100000 of " + std::to_string(new_program.size()) + " bytes"},
        {"a key of someone else",
         [&] {
             offer("0.9.184", stranger.sign(new_program));
             server.respond("/files/update", HttpResponse{200, {}, new_program});
         },
         "", "download", "the update was signed with another key"},
        {"an altered trusted comment",
         [&] {
             offer("0.9.184",
                   test_support::base64(replaced(test_support::unbase64(signer.sign(new_program)),
                                                 "file:update", "file:other")));
             server.respond("/files/update", HttpResponse{200, {}, new_program});
         },
         "", "download", "the update's signature does not verify: its trusted comment"},
        {"another key that claims our key id",
         [&] {
             offer("0.9.184", impostor.sign(new_program));
             server.respond("/files/update", HttpResponse{200, {}, new_program});
         },
         "", "download", "the update's signature does not verify"},
        {"an older version",
         [&] {
             offer("0.9.100", signer.sign(new_program));
             server.respond("/files/update", HttpResponse{200, {}, new_program});
         },
         "", "download", kNothingNewer},
        {"an http endpoint", [&] {}, plain.url("/latest.json"), "check",
         "refused: the update address is not https (http://"},
        {"a server whose certificate is not trusted", [&] {}, unknown.url("/latest.json"), "check",
         "could not reach the update server: SSL certificate problem"},
        {"a redirect to http",
         [&] {
             server.respond("/latest.json",
                            HttpResponse{302, {"Location: " + plain.url("/latest.json")}, ""});
         },
         "", "check", "refused: the update server redirected to http://127.0.0.1:"},
        {"a download address that redirects to http",
         [&] {
             offer("0.9.184", signer.sign(new_program));
             server.respond("/files/update",
                            HttpResponse{302, {"Location: " + plain.url("/files/update")}, ""});
         },
         "", "download", ", which is not https"},
        {"a download address that is http",
         [&] { offer("0.9.184", signer.sign(new_program), plain.url("/u")); }, "", "download",
         "refused: the update's download address is not https (http://"},
        {"no file for this platform",
         [&] {
             server.respond("/latest.json",
                            HttpResponse{200, {}, R"({"version": "1.0.0", "platforms": {}})"});
         },
         "", "check", "the update manifest offers version 1.0.0 but no file for linux-x86_64"},
        {"a manifest that is not JSON",
         [&] {
             server.respond("/latest.json", HttpResponse{200, {}, "<html>"});
         },
         "", "check", "the update manifest is not a JSON object"},
        {"a missing manifest",
         [&] {
             server.respond("/latest.json", HttpResponse{404, {}, ""});
         },
         "", "check", "the update server answered HTTP 404 for https://127.0.0.1:"},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        refusal.arrange();
        updater::Updater updater(settings(refusal.endpoint));
        auto found = updater.check();
        if (refusal.failing_step == "check") {
            ASSERT_FALSE(found);
            EXPECT_NE(found.error_text().find(refusal.text), std::string::npos)
                << found.error_text();
        } else {
            ASSERT_TRUE(found) << found.error_text();
            EXPECT_EQ(found->available, refusal.text != kNothingNewer);
            auto downloaded = updater.download(nullptr);
            ASSERT_FALSE(downloaded);
            EXPECT_NE(downloaded.error_text().find(refusal.text), std::string::npos)
                << downloaded.error_text();
            EXPECT_TRUE(names_in(temp.path() / "tmp").empty())
                << "nothing of a refused download is kept";
        }
        auto installed = updater.install();
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error_text(), "no update has been downloaded: download it first");
        expect_program_untouched();
    }
}

// A server that stops answering ends the step with words for what happened; a slow line that
// keeps moving is no failure.
TEST_F(UpdaterTest, TimeLimitsEndSilentServersButNotSlowOnes) {
    test_support::ShortTimeLimits limits;
    test_support::StalledServer never_answers;
    {
        updater::Updater updater(
            settings("https://127.0.0.1:" + std::to_string(never_answers.port()) + "/latest.json"));
        auto found = updater.check();
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error_text(),
                  "could not reach the update server: the server did not answer within 1 s");
    }
    const std::string small_program = payload(24 * 1024, 's');
    offer("0.9.184", signer.sign(small_program));
    server.respond_paced("/files/update", HttpResponse{200, {}, small_program},
                         {.silent_after_body_bytes = 8192});
    {
        updater::Updater updater(settings());
        ASSERT_TRUE(updater.check());
        auto downloaded = updater.download(nullptr);
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error_text(),
                  "the download broke off after 8192 of 24576 bytes (the transfer broke off: the "
                  "transfer stalled: nothing arrived for 2 s)");
        EXPECT_TRUE(names_in(temp.path() / "tmp").empty());
    }
    // About 8 KB/s: three seconds for the file, longer than the stall limit.
    server.respond_paced("/files/update", HttpResponse{200, {}, small_program},
                         {.step_bytes = 1024, .pause = std::chrono::milliseconds(125)});
    updater::Updater updater(settings());
    ASSERT_TRUE(updater.check());
    auto downloaded = updater.download(nullptr);
    ASSERT_TRUE(downloaded) << downloaded.error_text();
    ASSERT_TRUE(updater.install());
    EXPECT_EQ(read_file(program()), small_program);
}

TEST_F(UpdaterTest, AFileChangedAfterItsDownloadIsNotInstalled) {
    offer("0.9.184", signer.sign(new_program));
    server.respond("/files/update", HttpResponse{200, {}, new_program});
    updater::Updater updater(settings());
    ASSERT_TRUE(updater.check());
    ASSERT_TRUE(updater.download(nullptr));

    // Something rewrites the download where it waits for the install.
    auto folders = names_in(temp.path() / "tmp");
    ASSERT_EQ(folders.size(), 1u);
    const auto waiting = temp.path() / "tmp" / folders[0] / "update";
    ASSERT_EQ(read_file(waiting), new_program);
    write_file(waiting, payload(new_program.size(), 'e'));

    auto installed = updater.install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error_text(),
              "the update's signature does not verify: the file is not the one that was signed");
    expect_program_untouched();
    EXPECT_TRUE(names_in(temp.path() / "tmp").empty()) << "the failed download is removed";
}

// A program killed between a download and its install leaves its download folder behind; the
// next start removes it, but never the folder of an updater that is still running.
TEST_F(UpdaterTest, DownloadsLeftByEndedProgramsAreRemovedAtTheNextStart) {
    offer("0.9.184", signer.sign(new_program));
    server.respond("/files/update", HttpResponse{200, {}, new_program});
    const auto tmp = temp.path() / "tmp";
    std::filesystem::create_directories(tmp / "norvane-update-Ab12Cd");
    write_file(tmp / "norvane-update-Ab12Cd" / "update", new_program);
    std::filesystem::create_directories(tmp / "someone-elses");
    updater::Updater running(settings());
    ASSERT_TRUE(running.check());
    ASSERT_TRUE(running.download(nullptr));
    const auto kept = names_in(tmp);
    ASSERT_EQ(kept.size(), 2u) << "the left-over folder is gone, the new download is there";
    EXPECT_NE(kept[0], "norvane-update-Ab12Cd");

    updater::Updater next_start(settings());
    EXPECT_EQ(names_in(tmp), kept) << "a running updater's download stays";
    ASSERT_TRUE(running.install());
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{"someone-elses"});
}

// Runs the install in a child process that may not write in the program's folder (a user's
// own process, where the program was installed by the system), and answers its outcome.
std::string install_as_a_user_without_rights(updater::Updater& updater) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        if (geteuid() == 0 &&
            (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(2);
        auto installed = updater.install();
        std::string text = installed ? "installed" : installed.error_text();
        (void)!write(pipe_ends[1], text.data(), text.size());
        _exit(0);
    }
    close(pipe_ends[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

TEST_F(UpdaterTest, AFolderThatIsNotWritableIsAClearErrorAndTheProgramStays) {
    offer("0.9.184", signer.sign(new_program));
    server.respond("/files/update", HttpResponse{200, {}, new_program});
    updater::Updater updater(settings());
    ASSERT_TRUE(updater.check());
    ASSERT_TRUE(updater.download(nullptr));
    // Readable by everyone, writable by nobody: a system folder as a user sees it.
    std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(program_folder(), std::filesystem::perms(0555));

    EXPECT_EQ(install_as_a_user_without_rights(updater),
              "cannot install the update: the folder " + program_folder().string() +
                  " is not writable (Permission denied (os error 13)); a program installed by "
                  "the system's package manager is updated by the package manager");
    std::filesystem::permissions(program_folder(), std::filesystem::perms(0755));
    expect_program_untouched();

    // Where it may write, the same download installs.
    auto installed = updater.install();
    ASSERT_TRUE(installed) << installed.error_text();
    EXPECT_EQ(read_file(program()), new_program);
}

} // namespace
