/*
 * Connects four page commands to one shared Updater. A command's body reads its arguments where it
 * is called, then hands a step to the runtime's blocking pool, and the step's result comes back
 * through the call's reply as JSON or as an error text. Progress takes another way, from the
 * updater's handler through the page's channel while the step still runs. When the settings cannot
 * be used, no Updater is made and the same commands reject with the reason.
 */
#include "updater/updater_plugin.h"

#include "platform/host/app.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace updater {

namespace {

using nlohmann::json;
using platform::host::PluginCall;

// Has to name the same commands as add_updater_bodies: one registered there but absent here would
// have no body when the settings fail.
constexpr const char* kKeys[] = {"plugin:updater|check", "plugin:updater|download",
                                 "plugin:updater|install", "plugin:updater|download_and_install"};

json progress_message(const DownloadProgress& progress) {
    // A default json() is null, so an unknown length reaches the page as null and the key stays
    // present.
    auto length = progress.content_length ? json(*progress.content_length) : json();
    switch (progress.kind) {
    case DownloadProgress::Kind::Started:
        return {{"event", "started"}, {"contentLength", length}};
    case DownloadProgress::Kind::Progress:
        return {
            {"event", "progress"}, {"downloaded", progress.downloaded}, {"contentLength", length}};
    case DownloadProgress::Kind::Finished:
        break;
    }
    return {{"event", "finished"}, {"downloaded", progress.downloaded}};
}

json version_answer(const std::string& version) {
    return {{"version", version}};
}

// Runs the step on the blocking pool and answers the page with what it gave.
template <class Step> void run_step(PluginCall& call, Step step) {
    // The task takes its own copy of the reply and owns the step, so nothing in it depends on the
    // call, which is only a reference here.
    call.app.runtime().spawn_blocking([reply = call.reply, step = std::move(step)]() mutable {
        try {
            // The dump stays inside the try as well: it throws on a string that is not UTF-8, and
            // the page then gets a rejection instead of no answer.
            support::Result<json> answer = step();
            if (answer)
                reply->resolve_json(answer->dump());
            else
                reply->reject(answer.error_text());
        } catch (const std::exception& failure) {
            reply->reject(std::string("the update step failed: ") + failure.what());
        }
    });
}

// The page's progress channel, when it gave one; an error text for a value that is none.
support::Result<platform::host::ChannelPtr> progress_channel(PluginCall& call) {
    // No arguments, no onEvent and a null onEvent all mean that no progress is wanted. That is a
    // success holding a null channel, which callers must keep apart from the error below.
    if (!call.args.is_object() || !call.args.contains("onEvent") || call.args["onEvent"].is_null())
        return platform::host::ChannelPtr();
    // A call that has no resolver ends in the same error as a value that resolves to nothing.
    auto channel = call.resolve_channel ? call.resolve_channel(call.args["onEvent"]) : nullptr;
    if (!channel)
        return support::make_error("onEvent must be a channel");
    return channel;
}

ProgressHandler to_channel(platform::host::ChannelPtr channel) {
    // Without a channel the handler is an empty std::function, so the lambda below never sees a
    // null pointer.
    if (!channel)
        return nullptr;
    return [channel](const DownloadProgress& progress) {
        channel->send(progress_message(progress).dump());
    };
}

} // namespace

// The bodies and their steps share ownership of one Updater. It must be the same one, since
// download uses what check found and install uses what download fetched, and a queued step keeps
// it alive.
void add_updater_bodies(platform::host::PluginCommands& bodies, std::shared_ptr<Updater> updater) {
    bodies.add("plugin:updater|check", [updater](PluginCall& call) {
        run_step(call, [updater]() -> support::Result<json> {
            auto info = updater->check();
            if (!info)
                return info.error();
            return json{{"available", info->available},
                        {"version", info->version},
                        {"currentVersion", info->current_version},
                        {"notes", info->notes},
                        {"date", info->date ? json(*info->date) : json()}};
        });
    });
    auto add_download = [&](const char* key, bool then_install) {
        bodies.add(key, [updater, then_install](PluginCall& call) {
            // Resolved before anything is queued, so a wrong onEvent rejects at once and no
            // download starts.
            auto channel = progress_channel(call);
            if (!channel) {
                call.reply->reject(channel.error_text());
                return;
            }
            run_step(call,
                     [updater, then_install,
                      on_progress = to_channel(*channel)]() -> support::Result<json> {
                         auto version = updater->download(on_progress);
                         // Install runs only after a download that succeeded, and its result
                         // replaces the download's, so the test below covers a failure of either.
                         if (version && then_install)
                             version = updater->install();
                         if (!version)
                             return version.error();
                         return version_answer(*version);
                     });
        });
    };
    add_download("plugin:updater|download", false);
    add_download("plugin:updater|download_and_install", true);
    bodies.add("plugin:updater|install", [updater](PluginCall& call) {
        run_step(call, [updater]() -> support::Result<json> {
            auto version = updater->install();
            if (!version)
                return version.error();
            return version_answer(*version);
        });
    });
}

void add_configured_updater_bodies(platform::host::PluginCommands& bodies, const json& settings,
                                   const platform::host::UpdaterHostInfo& host) {
    auto made = settings_from_config(settings, host.version, host.executable);
    if (made) {
        add_updater_bodies(bodies, std::make_shared<Updater>(std::move(*made)));
        return;
    }
    // Each body keeps its own copy of the text, because the failed result ends with this function.
    for (const char* key : kKeys)
        bodies.add(key, [text = made.error_text()](PluginCall& call) { call.reply->reject(text); });
}

} // namespace updater
