/*
 * Takes a command's arguments apart on demand and sends its one reply. Argument text is parsed on
 * the first readability check and kept in text_args_, which later lookups read, so a key must be
 * checked before it is looked up. The answering methods share answered_: the first answer or
 * rejection wins and later ones are dropped.
 */
#include "dispatch/command_call.h"

#include "support/json_text.h"

namespace norvane_lib {

CommandCall::CommandCall(platform::host::Invocation invocation)
    : invocation_(std::move(invocation)) {}

std::optional<std::string> CommandCall::unreadable(std::string_view key) {
    if (std::holds_alternative<platform::host::Bytes>(invocation_.args))
        return bytes_payload_reason(command(), key);
    // Parsed once only: reading uses up the attached bytes, so a second pass could not match the
    // raw markers again.
    if (invocation_.args_text && !text_args_)
        text_args_ =
            read_args_text(invocation_.args_text->view(), invocation_.args_text->attached());
    // A text that is no object passes here; its entries are empty, so each key is then simply not
    // found.
    if (text_args_ && text_args_->shape == TextArgs::Shape::invalid)
        return text_args_->error;
    return std::nullopt;
}

bool CommandCall::readable(std::initializer_list<std::string_view> keys) {
    if (keys.size() == 0)
        return true;
    auto reason = unreadable(*keys.begin());
    if (!reason)
        return true;
    // One bad value spoils the whole text. With keys "path" and "data" and a fault inside data's
    // value, "data" is blamed; a fault elsewhere falls to "path".
    std::string_view blamed = *keys.begin();
    for (auto key : keys)
        if (text_args_ && key == text_args_->error_key)
            blamed = key;
    reject(invalid_args_text(blamed, command(), *reason));
    return false;
}

// The pointers lead into this call's own storage, and both stay null for a missing key. A raw byte
// body would make std::get throw.
CommandCall::Found CommandCall::find(std::string_view key) {
    Found found;
    if (text_args_) {
        auto entry = text_args_->entries.find(key);
        if (entry != text_args_->entries.end()) {
            if (entry->second.bytes)
                found.bytes = &*entry->second.bytes;
            else
                found.json = &entry->second.value;
        }
        return found;
    }
    const auto& args = std::get<nlohmann::json>(invocation_.args);
    if (args.is_object()) {
        auto entry = args.find(key);
        if (entry != args.end())
            found.json = &*entry;
    }
    return found;
}

DecodeFailure CommandCall::read_channel(Found found, platform::host::ChannelPtr& out) {
    // A short number array may have been read as bytes, so it becomes JSON again for the resolver
    // and the reason.
    nlohmann::json value = found.bytes ? nlohmann::json(*found.bytes) : *found.json;
    if (invocation_.resolve_channel)
        out = invocation_.resolve_channel(value);
    if (!out)
        return invalid_value(value, "a channel");
    return std::nullopt;
}

namespace {

template <class Json> void send_json(platform::host::Reply& reply, const Json& value) {
    reply.resolve_json(support::json_text(value));
}

} // namespace

void LaterAnswer::answer(support::Result<nlohmann::json> result) {
    if (!reply_)
        return;
    auto reply = std::move(reply_);
    if (result)
        send_json(*reply, *result);
    else
        reply->reject(result.error_text());
}

LaterAnswer CommandCall::answer_later() {
    // Set before any answer exists, so this call's own answers are dropped from here on.
    answered_ = true;
    return LaterAnswer(invocation_.reply);
}

template <class Json> void CommandCall::answer_json(support::Result<Json>& result) {
    if (!result)
        return reject(result.error_text());
    if (answered_)
        return;
    answered_ = true;
    send_json(*invocation_.reply, *result);
}

void CommandCall::answer(support::Result<nlohmann::json> result) {
    answer_json(result);
}

void CommandCall::answer(support::Result<platform::host::Bytes> result) {
    if (!result)
        return reject(result.error_text());
    if (answered_)
        return;
    answered_ = true;
    invocation_.reply->resolve_bytes(std::move(result.value()));
}

void CommandCall::answer(support::Result<nlohmann::ordered_json> result) {
    answer_json(result);
}

void CommandCall::answer_null() {
    // The spelled-out type picks the JSON overload; null is a successful result here.
    answer(support::Result<nlohmann::json>(nullptr));
}

void CommandCall::reject(std::string text) {
    if (answered_)
        return;
    answered_ = true;
    invocation_.reply->reject(std::move(text));
}

} // namespace norvane_lib
