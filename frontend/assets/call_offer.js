// The offer to record a call: from a "mic-activity" payload, the other programs using the
// microphone (this program's own capture left out) and whether one of them also plays
// sound, as a program in a call does. Programs are known by their executables' names and
// shown by the names they give themselves, where the page has them (mic_activity_names).

import { dateTimeText } from "./format.js";

const OWN_PROGRAM = "norvane-desktop";

// The other programs that use the microphone, by the names the payload knows them by.
export function programsOf(payload) {
  if (!payload || payload.active !== true || !Array.isArray(payload.bundleIds)) return [];
  return [...new Set(payload.bundleIds.filter((name) => typeof name === "string" && name && !name.startsWith(OWN_PROGRAM)))];
}

function namesText(programs) {
  return programs.length === 1 ? programs[0] : `${programs.slice(0, -1).join(", ")} and ${programs.at(-1)}`;
}

// Answers { programs, inCall, key, text, names }, or null when nothing is to be offered.
// shownNames: { program: the name it gives itself }.
export function callOffer(payload, shownNames = {}) {
  const programs = programsOf(payload);
  if (programs.length === 0) return null;
  const duplex = Array.isArray(payload.duplexBundleIds) ? payload.duplexBundleIds : [];
  const inCall = programs.some((name) => duplex.includes(name));
  const shown = shownNames && typeof shownNames === "object" ? shownNames : {};
  const names = namesText(programs.map((name) => (typeof shown[name] === "string" && shown[name]) || name));
  const verb = programs.length === 1 ? "is" : "are";
  return {
    programs,
    inCall,
    key: programs.join("\n"),
    names,
    text: `${names} ${verb} using the microphone${inCall ? " and playing sound, as in a call" : ""}. Record it?`,
  };
}

// The title of a recording accepted from the offer: "Call in meetapp, 17 Jan, 14:30".
export function callTitle(offer, date) {
  return `Call in ${offer.names}, ${dateTimeText(date)}`;
}

// While a recording accepted from the offer runs: a text for the person once none of the
// offer's programs uses the microphone any more (the call may be over), or null while one
// does. The recording goes on; stopping it is the person's choice.
export function callEndedText(offer, payload) {
  const using = programsOf(payload);
  if (offer.programs.some((name) => using.includes(name))) return null;
  const verb = offer.programs.length === 1 ? "has" : "have";
  return `${offer.names} ${verb} stopped using the microphone: the call may be over. The recording goes on until you stop it.`;
}
