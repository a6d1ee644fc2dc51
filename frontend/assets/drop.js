// Files dropped on the main window, through the page's own drag-and-drop: audio files go on
// to be imported, as the "Import audio…" button's are; files of another kind are named as not
// imported. A drag without files (text, a link) is left to the page as it is. Where the engine
// hands the page no files (WebKitGTK, for a drag from another program), the program has kept
// the drop's files for this window: the page takes their names and sizes and reads them in
// pieces through the program.

import { IMPORT_FILTER } from "./importer.js";

const AUDIO_EXTENSIONS = new Set(IMPORT_FILTER.extensions);

// An audio file by its type or, where the desktop gave none, by its name's extension.
export function isImportable(file) {
  if (file.type && file.type.startsWith("audio/")) return true;
  const dot = file.name.lastIndexOf(".");
  return dot > 0 && AUDIO_EXTENSIONS.has(file.name.slice(dot + 1).toLowerCase());
}

// "notes.txt was not imported: it is not an audio file."
export function notImportedText(names) {
  const list = names.join(", ");
  return names.length > 1
    ? `${list} were not imported: they are not audio files.`
    : `${list} was not imported: it is not an audio file.`;
}

// Files show as "Files"; before the drop the engine may name them only by the desktop's list
// of file addresses.
const carriesFiles = (event) => {
  const types = Array.from((event.dataTransfer && event.dataTransfer.types) || []);
  return types.includes("Files") || types.includes("text/uri-list");
};

// "Team call.wav could not be read from the drop: use Import audio… to import it."; without
// names, about the dropped files as a whole.
export function unreadableText(names) {
  if (names.length === 0) return "The dropped files could not be read: use Import audio… to import them.";
  return `${names.join(", ")} could not be read from the drop: use Import audio… to import ${names.length > 1 ? "them" : "it"}.`;
}

// The file names of a desktop's list of file addresses ("file:///tmp/a%20b.wav" -> "a b.wav").
function namesOfFileList(list) {
  return (list || "")
    .split(/\r?\n/)
    .filter((line) => line.startsWith("file://"))
    .map((line) => decodeURIComponent(line.slice(line.lastIndexOf("/") + 1)));
}

/**
 * Takes files dropped anywhere on target. onDrop gets {audio, others, unreadable, unseen}:
 * audio as {name, size, readRange(offset, length)} (resolving to those bytes), as the importer
 * reads files, others and unreadable as names.
 * When the engine hands over no files, kept() is asked for the files the program kept from
 * the drop: [{name, size, readRange}] (an empty list when it kept none).
 * Unreadable are audio files named without their contents; unseen is true when neither the
 * engine nor kept() gave anything.
 */
export function acceptFileDrops(target, onDrop, { kept = async () => [] } = {}) {
  // A drop is only delivered where the drag over it was accepted. The engine asks on entering
  // and on each move after; a drag let go where it came in is judged by the entering alone.
  const accept = (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };
  target.addEventListener("dragenter", accept);
  target.addEventListener("dragover", accept);
  target.addEventListener("drop", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault(); // the page stays: no navigation to the dropped file
    const files = Array.from(event.dataTransfer.files || []);
    const named = files.length ? [] : namesOfFileList(event.dataTransfer.getData("text/uri-list")).map((name) => ({ name, type: "" }));
    if (files.length === 0) {
      keptFiles(kept).then((held) => {
        if (held.length === 0) onDrop(describe(files, named));
        else onDrop({ audio: held.filter(isImportable), others: held.filter((file) => !isImportable(file)).map((file) => file.name), unreadable: [], unseen: false });
      });
      return;
    }
    onDrop(describe(files, named));
  });
}

// What the program kept of a drop; nothing when it cannot say.
async function keptFiles(kept) {
  try {
    const held = await kept();
    return Array.isArray(held) ? held.map((file) => ({ type: "", ...file })) : [];
  } catch {
    return [];
  }
}

// The drop as the engine handed it over.
function describe(files, named) {
  return {
    audio: files.filter(isImportable).map((file) => ({
      name: file.name,
      size: file.size,
      readRange: (offset, length) => file.slice(offset, offset + length).arrayBuffer(),
    })),
    others: [...files, ...named].filter((file) => !isImportable(file)).map((file) => file.name),
    unreadable: named.filter(isImportable).map((file) => file.name),
    unseen: files.length === 0 && named.length === 0,
  };
}
