// Files dropped on the main window: which are imported, which are named as not imported, and
// that drags without files are left alone.
import assert from "node:assert/strict";
import { test } from "node:test";
import { importAsset } from "./support.mjs";

const { acceptFileDrops, isImportable, notImportedText, unreadableText } = await importAsset("drop.js");

// A dropped file as the engine hands it over: a Blob with a name.
const file = (name, type = "", bytes = [1, 2, 3]) => Object.assign(new Blob([new Uint8Array(bytes)], { type }), { name });

// A drop target that records its listeners, and events as the engine delivers them.
function fakeTarget() {
  const listeners = {};
  return {
    addEventListener: (type, listener) => (listeners[type] = listener),
    fire(type, types, files = [], uriList = "") {
      const event = { dataTransfer: { types, files, dropEffect: "none", getData: (t) => (t === "text/uri-list" ? uriList : "") }, prevented: false, preventDefault() { this.prevented = true; } };
      listeners[type](event);
      return event;
    },
  };
}

test("audio is known by its type or its extension, in any case", () => {
  const cases = [
    ["Team call.MP3", "", true],
    ["memo.opus", "", true],
    ["voice", "audio/x-wav", true],
    ["notes.txt", "text/plain", false],
    ["clip.mp4", "video/mp4", false],
    [".wav", "", false],
  ];
  for (const [name, type, expected] of cases) assert.equal(isImportable(file(name, type)), expected, name);
});

test("a drop of files is taken and split into audio to import and names of the rest", async () => {
  const target = fakeTarget();
  const drops = [];
  acceptFileDrops(target, (drop) => drops.push(drop));

  // Accepted on entering as on moving: a drag let go where it came in has no move.
  for (const type of ["dragenter", "dragover"]) {
    const over = target.fire(type, ["Files"]);
    assert.ok(over.prevented, `the ${type} of files is accepted`);
    assert.equal(over.dataTransfer.dropEffect, "copy");
  }

  const drop = target.fire("drop", ["Files"], [file("a.wav", "audio/wav", [7, 8, 9, 10]), file("notes.txt", "text/plain"), file("b.flac")]);
  assert.ok(drop.prevented, "the engine does not open the file in place of the page");
  assert.equal(drops.length, 1);
  assert.deepEqual(drops[0].audio.map((f) => f.name), ["a.wav", "b.flac"]);
  assert.equal(drops[0].audio[0].size, 4);
  assert.deepEqual(new Uint8Array(await drops[0].audio[0].readRange(1, 2)), new Uint8Array([8, 9]));
  assert.deepEqual(drops[0].others, ["notes.txt"]);
  assert.deepEqual(drops[0].unreadable, []);
  assert.equal(drops[0].unseen, false);
});

// The drop's handlers have run once the promises queued by now have settled.
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

test("files the engine names without their contents are reported as unreadable", async () => {
  const target = fakeTarget();
  const drops = [];
  acceptFileDrops(target, (drop) => drops.push(drop));
  assert.ok(target.fire("dragover", ["text/uri-list", "text/html"]).prevented);
  const drop = target.fire("drop", ["text/uri-list", "text/html"], [], "file:///tmp/Team%20call.wav\r\nfile:///tmp/n.txt\r\n");
  assert.ok(drop.prevented);
  await settled();
  assert.deepEqual(drops[0], { audio: [], others: ["n.txt"], unreadable: ["Team call.wav"], unseen: false });
  target.fire("drop", ["text/uri-list"], [], "");
  await settled();
  assert.equal(drops[1].unseen, true);
  assert.equal(unreadableText([]), "The dropped files could not be read: use Import audio… to import them.");
  assert.equal(unreadableText(["a.wav"]), "a.wav could not be read from the drop: use Import audio… to import it.");
});

test("without files from the engine, the files the program kept of the drop are taken", async () => {
  const target = fakeTarget();
  const drops = [];
  const kept = [
    { name: "Team call.wav", size: 4, readRange: async () => new Uint8Array([1]).buffer },
    { name: "notes.txt", size: 9, readRange: async () => new ArrayBuffer(0) },
  ];
  const answers = [kept, [], Promise.reject(new Error("no such command"))];
  acceptFileDrops(target, (drop) => drops.push(drop), { kept: async () => answers.shift() });
  for (let i = 0; i < 3; ++i) target.fire("drop", ["text/uri-list"], [], "");
  await settled();
  assert.deepEqual(drops[0].audio.map((f) => [f.name, f.size]), [["Team call.wav", 4]]);
  assert.deepEqual(new Uint8Array(await drops[0].audio[0].readRange(0, 1)), new Uint8Array([1]));
  assert.deepEqual({ ...drops[0], audio: [] }, { audio: [], others: ["notes.txt"], unreadable: [], unseen: false });
  assert.equal(drops[1].unseen, true, "nothing kept: the drop is unseen, as before");
  assert.equal(drops[2].unseen, true, "a program that cannot say: the same");
});

test("drags without files stay the page's own", () => {
  const target = fakeTarget();
  const drops = [];
  acceptFileDrops(target, (drop) => drops.push(drop));
  for (const type of ["dragenter", "dragover", "drop"]) assert.equal(target.fire(type, ["text/plain"]).prevented, false, type);
  assert.equal(drops.length, 0);
});

test("files that are not imported are named", () => {
  assert.equal(notImportedText(["notes.txt"]), "notes.txt was not imported: it is not an audio file.");
  assert.equal(notImportedText(["a.txt", "b.pdf"]), "a.txt, b.pdf were not imported: they are not audio files.");
});
