#include "platform/host/gtk/gtk_host.h"

namespace platform::host::gtk {

// Runs in the page's own world before any of its scripts. Answers: JSON values, raw bytes as
// an ArrayBuffer, or a rejection with the command's error text.
const char* const kPageBridgeScript = R"JS(
(() => {
  if (window.norvane) return;
  const ipc = "norvane-ipc://localhost/";
  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1;
  let nextListener = 1;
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

  async function post(path, body) {
    const response = await fetch(ipc + path, { method: "POST", body });
    const type = response.headers.get("Content-Type") || "";
    const payload = type.startsWith("application/octet-stream")
      ? await response.arrayBuffer()
      : JSON.parse(await response.text());
    if (!response.ok) throw payload;
    return payload;
  }

  function invoke(command, args) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const body = raw ? args : JSON.stringify(args === undefined ? {} : args);
    return post((raw ? "bytes/" : "json/") + encodeURIComponent(command), body);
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
  const deliverMessage = (id, message) => {
    const channel = channels.get(id);
    if (channel) channel.onmessage(message);
  };
  Object.defineProperty(window, "__norvane_event", { value: deliverEvent });
  Object.defineProperty(window, "__norvane_channel", { value: deliverMessage });
  Object.defineProperty(window, "norvane", { value: Object.freeze({ invoke, listen, emit, Channel }) });
})();
)JS";

} // namespace platform::host::gtk
