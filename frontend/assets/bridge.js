// The page's way to the native side: commands, events and channels of the host's injected
// API, with failures turned into plain text. Without the host (the page opened in an
// ordinary browser) every command fails with a text that says so.

const api = typeof window !== "undefined" ? window.norvane : undefined;

export const connected = Boolean(api);
const NOT_CONNECTED = "This page is not running inside Norvane";

export async function invoke(command, args = {}) {
  if (!api) throw NOT_CONNECTED;
  try {
    return await api.invoke(command, args);
  } catch (error) {
    throw typeof error === "string" ? error : error && error.message ? error.message : String(error);
  }
}

export function listen(event, handler) {
  if (!api) return () => {};
  return api.listen(event, handler);
}

export function emit(event, payload) {
  if (!api) return Promise.resolve(null);
  return api.emit(event, payload).catch(() => null);
}

// A channel to hand to a command; onmessage gets each message as a JSON value.
export function makeChannel(onmessage) {
  if (!api) throw NOT_CONNECTED;
  return new api.Channel(onmessage);
}

// Set when this page was loaded again because the one before it died (its web process was
// killed or crashed): { reason }. Null on an ordinary load.
export const pageRecovery = (typeof window !== "undefined" && window.__norvane_page_recovery) || null;

// Events between the windows of the front end (sent to every window by emit).
export const EVENTS = {
  state: "recorder-state", // { recording, startedAt, title, elapsedMs }
  level: "recorder-level", // { mic, system, elapsedMs }
  stateRequest: "recorder-state-request", // a window asks for the current state
  stopRequest: "recorder-stop-request", // the record bar's stop button
};
