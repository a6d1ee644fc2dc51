// The offer to record a call: from a "mic-activity" payload, the other programs using the
// microphone (this program's own capture left out) and whether one of them also plays
// sound, as a program in a call does.

const OWN_PROGRAM = "norvane-desktop";

// Answers { programs, inCall, key, text }, or null when nothing is to be offered.
export function callOffer(payload) {
  if (!payload || payload.active !== true || !Array.isArray(payload.bundleIds)) return null;
  const programs = [
    ...new Set(payload.bundleIds.filter((name) => typeof name === "string" && name && !name.startsWith(OWN_PROGRAM))),
  ];
  if (programs.length === 0) return null;
  const duplex = Array.isArray(payload.duplexBundleIds) ? payload.duplexBundleIds : [];
  const inCall = programs.some((name) => duplex.includes(name));
  const names = programs.length === 1 ? programs[0] : `${programs.slice(0, -1).join(", ")} and ${programs.at(-1)}`;
  const verb = programs.length === 1 ? "is" : "are";
  return {
    programs,
    inCall,
    key: programs.join("\n"),
    text: `${names} ${verb} using the microphone${inCall ? " and playing sound, as in a call" : ""}. Record it?`,
  };
}
