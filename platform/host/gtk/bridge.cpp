#include "platform/host/gtk/gtk_host.h"

#include <nlohmann/json.hpp>

namespace platform::host::gtk {

namespace {

// A call of an embedded page whose arguments are longer than kLongCall (characters of text, or
// bytes) goes its own way: through the program's web process extension, which hands it to the
// host in shared memory (long_calls.cpp).
constexpr int kLongCall = 32 * 1024;

// The start of both scripts: they do nothing in a document that is not one of ours. The
// address is the document's own, which no page script can change before this runs.
std::string only_in(const std::vector<std::string>& origins) {
    return "(() => {\n  const origins = " + nlohmann::json(origins).dump() +
           ";\n  const here = location.protocol + \"//\" + location.host;\n" +
           "  if (!origins.includes(here)) return;\n" +
           "  const LONG_CALL = " + std::to_string(kLongCall) + ";\n";
}

// Runs in the page's own world before any of its scripts. Calls go to the private script, and
// answers come back, as events dispatched on this window, which run their listeners at once
// in both worlds; only a script that reaches this window's document can dispatch one, that
// is this page and frames of its own origin, which reach window.norvane anyway (a frame of
// any other origin cannot touch this window). What crosses between the worlds is text only:
// the call's head (its id, name and whether the body is base64 of bytes) as JSON, a line
// break and its body; the answer's id, a line break and the host's answer, whose first
// letter says what follows: "j" JSON text, "b" base64 of raw bytes (given to the caller as
// an ArrayBuffer), "e" the command's error text, with which the call is rejected.
const char* const kPageBridgeBody = R"JS(
  if (window.norvane) return;
  const channels = new Map();
  const listeners = new Map();
  const waiting = new Map();
  let nextChannel = 1;
  let nextListener = 1;
  let nextCall = 1;

  window.addEventListener("norvane-answer", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    event.stopImmediatePropagation();
    const cut = text.indexOf("\n");
    const id = Number(text.substring(0, cut));
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    const kind = text[cut + 1];
    const payload = text.substring(cut + 2);
    if (kind === "j") call.resolve(JSON.parse(payload));
    else if (kind === "b") call.resolve(Uint8Array.fromBase64(payload).buffer);
    else call.reject(payload);
  }, true);
  const registering = new Set();

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = onmessage || (() => {});
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }

  function post(name, text, bytes) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      waiting.set(id, { resolve, reject });
      const detail = JSON.stringify([id, name, bytes]) + "\n" + text;
      window.dispatchEvent(new CustomEvent("norvane-call", { detail }));
    });
  }

  // The web process extension's function for long calls, which only the top document of an
  // embedded page gets; kept here and taken off the window.
  const handOver = window.norvaneHandOver;
  delete window.norvaneHandOver;
  function byHandOver(name, text, parts) {
    return new Promise((resolve, reject) => {
      const sent = handOver(name, text, parts, (ok, payload, bytes) => {
        if (!ok) return reject(payload);
        try {
          resolve(bytes ? payload : JSON.parse(payload));
        } catch (error) {
          reject(String(error));
        }
      });
      if (!sent) reject("invocation refused: the call could not be handed over");
    });
  }

  // Raw bytes as an argument cross as base64.
  function base64Of(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args).toBase64();
    return new Uint8Array(args.buffer, args.byteOffset, args.byteLength).toBase64();
  }

  // A Uint8Array or ArrayBuffer inside the arguments is a byte array: it travels as one
  // string, a marker and its base64, which the host reads as the list of its bytes. (As a
  // list of numbers it would be three times as long, and slow to write and to read.)
  const bytesMarker = "__BYTES__:";
  function jsonValue(key, value) {
    if (value instanceof Uint8Array) return bytesMarker + value.toBase64();
    if (value instanceof ArrayBuffer) return bytesMarker + new Uint8Array(value).toBase64();
    return value;
  }

  // A long call whose byte arrays are all top-level arguments carries them as they are,
  // after its text, which names each by a marker and its length in its place: neither base64
  // to make here and read in the host, nor a third more to carry. Null for a call that is not
  // long or has a nested byte array (those go as base64); plugin commands read base64 only.
  const rawMarker = "__BYTES_RAW__:";
  function withRawBytes(command, args) {
    if (command.startsWith("plugin:") || !args || typeof args !== "object" || Array.isArray(args))
      return null;
    const parts = [];
    let nested = false;
    let size = 0;
    const text = JSON.stringify(args, function (key, value) {
      if (!(value instanceof Uint8Array || value instanceof ArrayBuffer)) return value;
      if (this !== args) nested = true;
      const bytes = value instanceof ArrayBuffer ? new Uint8Array(value) : value;
      parts.push(bytes);
      size += bytes.byteLength;
      return rawMarker + bytes.byteLength;
    });
    if (nested || parts.length === 0 || size + text.length <= LONG_CALL) return null;
    return { text, parts };
  }

  async function invoke(command, args) {
    command = String(command);
    // A lone surrogate has no UTF-8 form: on its way to the host it would be dropped, and
    // the shortened name could be another command's.
    if (!command.isWellFormed()) throw "Command " + command + " not found";
    // A long call of an embedded page is handed over; any other goes as a message.
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      if (handOver && args.byteLength > LONG_CALL) return byHandOver(command, null, [args]);
      return post(command, base64Of(args), true);
    }
    const long = handOver && withRawBytes(command, args);
    if (long) return byHandOver(command, long.text, long.parts);
    const text = JSON.stringify(args === undefined ? {} : args, jsonValue);
    if (handOver && text.length > LONG_CALL) return byHandOver(command, text, []);
    return post(command, text, false);
  }

  // A listener is kept here at once and registered with the host, which then delivers the
  // event to this page; the returned function stops it in both places.
  function listen(event, handler) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    let stopped = false;
    const registered = invoke("plugin:event|listen", { event }).catch((error) => {
      console.error("listen " + event + ": " + error);
      return null;
    });
    registering.add(registered);
    registered.finally(() => registering.delete(registered));
    return () => {
      const set = listeners.get(event);
      if (set) set.delete(id);
      if (stopped) return;
      stopped = true;
      registered.then((eventId) => {
        if (eventId !== null) invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
      });
    };
  }

  // An event goes out once this page's listeners are registered, so that answers to it
  // reach them.
  async function emit(event, payload) {
    await Promise.all([...registering]);
    return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload });
  }

  const deliverEvent = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set.values()]) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  // Audio samples come as a Float32Array, with when their first sample was captured:
  // microseconds on the host's clock of all captures, 0 when unknown, which the handler gets
  // beside them (or undefined). A handler that throws keeps no other message from its page.
  const deliverMessage = (id, message, samples, capturedUs) => {
    const channel = channels.get(id);
    if (!channel) return;
    try {
      if (!samples) channel.onmessage(message);
      else channel.onmessage(message, capturedUs > 0 ? capturedUs : undefined);
    } catch (e) {
      console.error(e);
    }
  };
  Object.defineProperty(window, "__norvane_event", { value: deliverEvent });
  Object.defineProperty(window, "__norvane_channel", { value: deliverMessage });
  Object.defineProperty(window, "norvane", { value: Object.freeze({ invoke, listen, emit, Channel }) });
})();
)JS";

// Runs in the bridge's own world, in top documents only. No page script or frame can reach
// this world; the calls it takes come from this very window's document (see above). To the
// host a call goes as one text, its head as JSON, a line break and its body: a script
// message of text costs the engine far less to carry and to read than one of an object.
const char* const kPrivateBridgeBody = R"JS(
  const host = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.norvane;
  if (!host) return;
  window.addEventListener("norvane-call", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    event.stopImmediatePropagation();
    call(text);
  }, true);
  // A long text crosses in pieces, each a message of its own, so that no one message holds
  // the host's main thread for long; the call itself carries the last piece. The pieces of
  // one call are posted together and arrive in order, before the call.
  const piece = 128 * 1024;
  let nextCall = 1;
  function byMessages(name, bytes, text) {
    const call = nextCall++;
    let at = 0;
    for (; text.length - at > piece; at += piece) {
      host.postMessage(JSON.stringify(["piece", call, text.length]) + "\n" +
                       text.substring(at, at + piece)).catch(() => {});
    }
    return host.postMessage(JSON.stringify(["invoke", call, name, bytes, at > 0]) + "\n" +
                            (at ? text.substring(at) : text));
  }
  function answer(id, reply) {
    window.dispatchEvent(new CustomEvent("norvane-answer", { detail: id + "\n" + reply }));
  }
  // The host answers every call with its reply's error message (an Error of this world):
  // "j" JSON text, "b" base64, or "e" and the error text as a JSON string. Anything else that
  // ends the call (the engine's own refusal, a head that is not JSON) is an error of its own.
  function answerOf(error) {
    const text = error instanceof Error && error.name === "Error" ? error.message : "";
    if (text[0] === "j" || text[0] === "b") return text;
    if (text[0] === "e") {
      try {
        return "e" + JSON.parse(text.substring(1));
      } catch (notJson) {}
    }
    return "e" + String(error && error.message ? error.message : error);
  }
  async function call(text) {
    const cut = text.indexOf("\n");
    let id = 0;
    try {
      const [callId, name, bytes] = JSON.parse(text.substring(0, cut));
      id = callId;
      await byMessages(name, bytes, text.substring(cut + 1));
      answer(id, "enot an answer");
    } catch (error) {
      answer(id, answerOf(error));
    }
  }
})();
)JS";

} // namespace

std::string page_bridge_script(const std::vector<std::string>& origins) {
    return only_in(origins) + kPageBridgeBody;
}

std::string private_bridge_script(const std::vector<std::string>& origins) {
    return only_in(origins) + kPrivateBridgeBody;
}

} // namespace platform::host::gtk
