// What the host and its web process extension (extension.cpp) agree on: long calls and
// channel messages.
//
// The top document of an embedded page gets kHandOverFunction(name, text, parts, done); the
// extension sends the host a user message kLongCallMessage with parameters (sbtt): the
// command's name, whether the arguments are raw bytes (then the text's length is 0), the
// length of the arguments' JSON text in UTF-8, the arguments' whole length; and one file
// descriptor, a memory file whose first bytes are the arguments: the text, then the byte arrays
// it names, one after another (the file may be longer). The host replies with parameters
// (bbay): whether the command succeeded, whether the payload is raw bytes, the payload (the
// answer's JSON text, its bytes, or the error's text), and does not touch the file after
// that.
//
// The host sends a page a batch of channel messages as a user message kChannelMessage with
// parameters a(tbtay): for each, the channel's id, whether it is audio samples, when the first
// sample was captured (µs, 0 when unknown), and the payload: the message's JSON text or the
// samples' 32-bit floats in the machine's order. The extension calls the main frame's
// kChannelFunction(id, message, samples, capturedUs) for each, in a document of our origins.
//
// The extension's initialization data is (sas): the origin of the embedded pages, and every
// origin of our pages.
#pragma once

namespace platform::host::gtk {

inline constexpr const char* kLongCallMessage = "norvane-long-call";
inline constexpr const char* kHandOverFunction = "norvaneHandOver";
inline constexpr const char* kChannelMessage = "norvane-channel";
inline constexpr const char* kChannelFunction = "__norvane_channel";

} // namespace platform::host::gtk
