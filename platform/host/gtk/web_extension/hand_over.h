// What the host and its web process extension agree on for long calls (hand_over.cpp).
//
// The top document of an embedded page gets kHandOverFunction(name, text, parts, done); the
// extension sends the host a user message kLongCallMessage with parameters (sbtt): the
// command's name, whether the arguments are raw bytes (then the text's length is 0), the
// length of the arguments' JSON text in UTF-8, the arguments' whole length; and one file
// descriptor, a memory file whose first bytes are the arguments: the text, then the byte arrays
// it names, one after another (the file may be longer). The host replies with parameters
// (bbay): whether the command succeeded, whether the payload is raw bytes, the payload (the
// answer's JSON text, its bytes, or the error's text), and does not touch the file after
// that. The extension's initialization data is the origin of the embedded pages (s).
#pragma once

namespace platform::host::gtk {

inline constexpr const char* kLongCallMessage = "norvane-long-call";
inline constexpr const char* kHandOverFunction = "norvaneHandOver";

} // namespace platform::host::gtk
