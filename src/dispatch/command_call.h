// One command call as a command's arm sees it: the injected values (application, state
// objects, calling window), its arguments decoded by type, and its one answer.
//
// A wiring reads its arguments in the order of the body's parameters and answers once:
//
//     auto args = call.args<std::string, std::uint32_t, ByteArray>("sessionId", "index", "bytes");
//     if (!args)
//         return; // already rejected with the invalid-arguments text
//     auto& [session_id, index, bytes] = *args;
//     call.answer(recording_store::session_chunk_write(call.app(), session_id, index, bytes));
#pragma once

#include "dispatch/arg_decode.h"
#include "dispatch/args_text.h"
#include "platform/host/app.h"
#include "platform/host/invocation.h"
#include "platform/host/task_runtime.h"
#include "support/result.h"

#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace norvane_lib {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

// The answer of a call whose body goes on after its arm has returned: on the blocking pool,
// where a wait on the network or the disk holds no worker of the task pool. It answers once;
// dropped unanswered, the page hears that the command ended without an answer.
class LaterAnswer {
  public:
    explicit LaterAnswer(std::shared_ptr<platform::host::Reply> reply) : reply_(std::move(reply)) {}
    void answer(support::Result<nlohmann::json> result);

  private:
    std::shared_ptr<platform::host::Reply> reply_;
};

class CommandCall {
  public:
    explicit CommandCall(platform::host::Invocation invocation);
    CommandCall(const CommandCall&) = delete;
    CommandCall& operator=(const CommandCall&) = delete;

    const std::string& command() const { return invocation_.command; }

    // Injected values: supplied by the host, never read from the page's arguments.
    platform::host::App& app() { return *invocation_.app; }
    const std::string& window_label() const { return invocation_.window_label; }
    platform::host::TaskRuntime& runtime() { return invocation_.app->runtime(); }
    // The arguments as the JSON text the page sent, when the host handed the text on.
    std::optional<std::string_view> args_text() const {
        if (!invocation_.args_text)
            return std::nullopt;
        return invocation_.args_text->view();
    }
    // The state object of type T that start-up registered, or null (then the call was
    // rejected and the arm returns).
    template <class T> T* state() {
        T* object = invocation_.app ? invocation_.app->states().try_get<T>() : nullptr;
        if (!object)
            reject(command() + ": no such state object");
        return object;
    }

    // Decodes the argument under key as T; on failure rejects the call with the
    // invalid-arguments text and answers nothing. std::optional<T> is absent for a missing
    // key or null; platform::host::ChannelPtr goes through the host's channel lookup; a
    // ByteArray is moved out of the arguments (each key is read once).
    template <class T> std::optional<T> arg(std::string_view key) {
        std::optional<T> result;
        if (auto failure = decode_into(key, result)) {
            reject(invalid_args_text(key, command(), *failure));
            result.reset();
        }
        return result;
    }

    // Several arguments in order; the first failure rejects and ends the decoding.
    template <class... T, class... Keys>
    requires(sizeof...(T) == sizeof...(Keys)) std::optional<std::tuple<T...>> args(Keys... keys) {
        std::tuple<std::optional<T>...> parts;
        bool ok = decode_all(parts, std::index_sequence_for<T...>{}, keys...);
        if (!ok)
            return std::nullopt;
        return std::apply([](auto&... part) { return std::tuple<T...>(std::move(*part)...); },
                          parts);
    }

    // Answers. The first answer counts; the call gets exactly one.
    void answer(support::Result<nlohmann::json> result);
    void answer(support::Result<platform::host::Bytes> result);
    // A JSON object whose keys must reach the page in the order they were written.
    void answer(support::Result<nlohmann::ordered_json> result);
    void answer_null();
    void reject(std::string text);
    bool answered() const { return answered_; }
    // Hands the one answer to work that outlives the arm; the call counts as answered.
    LaterAnswer answer_later();

  private:
    struct Found {
        const nlohmann::json* json = nullptr;
        ByteArray* bytes = nullptr;
        bool present() const { return json || bytes; }
        bool null() const { return json && json->is_null(); }
    };

    // The reason why the arguments cannot be read at all (a raw byte body, a text that is
    // no JSON), or nothing.
    std::optional<std::string> unreadable(std::string_view key);
    // False, after rejecting the call, when the arguments cannot be read at all: the argument
    // blamed is the one of `keys` in whose value the text broke, else the first.
    bool readable(std::initializer_list<std::string_view> keys);
    Found find(std::string_view key);
    // A JSON answer (Json is nlohmann::json or nlohmann::ordered_json).
    template <class Json> void answer_json(support::Result<Json>& result);

    template <class O> DecodeFailure decode_into(std::string_view key, std::optional<O>& out) {
        if (auto reason = unreadable(key))
            return reason;
        Found found = find(key);
        if constexpr (is_optional<O>::value) {
            using Inner = typename O::value_type;
            out.emplace();
            if (!found.present() || found.null())
                return std::nullopt;
            Inner inner{};
            if (auto failure = read_value(found, inner))
                return failure;
            *out = std::move(inner);
            return std::nullopt;
        } else {
            if (!found.present())
                return missing_key_reason(command(), key);
            O value{};
            if (auto failure = read_value(found, value))
                return failure;
            out = std::move(value);
            return std::nullopt;
        }
    }

    template <class O> DecodeFailure read_value(Found found, O& out) {
        if constexpr (std::is_same_v<O, platform::host::ChannelPtr>) {
            return read_channel(found, out);
        } else if constexpr (std::is_same_v<O, ByteArray>) {
            if (found.bytes) {
                out = std::move(*found.bytes);
                return std::nullopt;
            }
            return ValueDecoder<ByteArray>::read(*found.json, out);
        } else {
            if (found.bytes)
                return ValueDecoder<O>::read(nlohmann::json(*found.bytes), out);
            return ValueDecoder<O>::read(*found.json, out);
        }
    }

    DecodeFailure read_channel(Found found, platform::host::ChannelPtr& out);

    template <class Parts, std::size_t... I, class... Keys>
    bool decode_all(Parts& parts, std::index_sequence<I...>, Keys... keys) {
        if (!readable({std::string_view(keys)...}))
            return false;
        bool ok = true;
        // Left to right, stopping at the first failure.
        ((ok = ok && decode_part(std::get<I>(parts), std::string_view(keys))), ...);
        return ok;
    }

    template <class O> bool decode_part(std::optional<O>& part, std::string_view key) {
        if (auto failure = decode_into(key, part)) {
            reject(invalid_args_text(key, command(), *failure));
            return false;
        }
        return true;
    }

    platform::host::Invocation invocation_;
    std::optional<TextArgs> text_args_; // read from args_text on first use
    bool answered_ = false;
};

} // namespace norvane_lib
