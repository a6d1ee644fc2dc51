// The session list as the page reads it, the upload of a session's chunks, and the texts
// of numbers.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { importAsset } from "./support.mjs";

const { summarize, sortSessions, makeManifest, makeSessionId } = await importAsset("sessions.js");
const { SessionUpload, chunkUrl, readableError, urlProblem } = await importAsset("upload.js");
const { formatBytes, formatClock, formatLength } = await importAsset("format.js");

describe("session list rows", () => {
  const manifest = makeManifest({ title: "Design review", startedAt: Date.UTC(2026, 0, 17, 9), chunkSeconds: 10, state: "complete", durationMs: 61500, chunkCount: 7 });
  const cases = [
    ["our manifest", { sessionId: "a", manifest, chunkIndices: [0, 1] }, { title: "Design review", durationMs: 61500, approximate: false, state: "complete" }],
    ["no manifest", { sessionId: "b", manifest: null, chunkIndices: [0] }, { title: "b", durationMs: 0, approximate: false, state: "no-manifest" }],
    ["a manifest that is not JSON", { sessionId: "c", manifest: "{oops", chunkIndices: [] }, { title: "c", state: "no-manifest" }],
    ["an empty manifest", { sessionId: "d", manifest: "", chunkIndices: [] }, { title: "d", state: "no-manifest" }],
    [
      "a recording cut short, before its length was written",
      { sessionId: "e", manifest: JSON.stringify({ title: "  ", chunkSeconds: 10, state: "recording", durationMs: 0 }), chunkIndices: [0, 1, 2] },
      { title: "e", durationMs: 30000, approximate: true, state: "recording" },
    ],
    ["a JSON value that is not an object", { sessionId: "f", manifest: "[1,2]", chunkIndices: [] }, { title: "f", state: "no-manifest" }],
  ];
  for (const [name, entry, expected] of cases) {
    test(name, () => {
      const row = summarize(entry);
      for (const [key, value] of Object.entries(expected)) assert.equal(row[key], value, key);
      assert.deepEqual(row.chunkIndices, entry.chunkIndices);
    });
  }

  test("newest first, undated last", () => {
    const rows = [
      { sessionId: "x", startedAt: null },
      { sessionId: "old", startedAt: new Date(1000) },
      { sessionId: "new", startedAt: new Date(5000) },
    ];
    assert.deepEqual(sortSessions(rows).map((r) => r.sessionId), ["new", "old", "x"]);
  });

  test("session ids are ones the store accepts", () => {
    const id = makeSessionId(new Date(2026, 0, 17, 14, 30, 5), () => 0.999999);
    assert.match(id, /^rec-20260117-143005-[a-z0-9]{6}$/);
  });
});

describe("chunk upload", () => {
  test("the address of each chunk", () => {
    const table = [
      ["https://h/up", "https://h/up/s1/chunk-00003.webm"],
      ["https://h/up/", "https://h/up/s1/chunk-00003.webm"],
      ["https://h/up?sig=a%2Fb&x=1", "https://h/up/s1/chunk-00003.webm?sig=a%2Fb&x=1"],
      ["https://h/{sessionId}/part-{index}.webm?t=1", "https://h/s1/part-3.webm?t=1"],
      ["https://h/put?name={file}", "https://h/put?name=chunk-00003.webm"],
    ];
    for (const [template, url] of table) assert.equal(chunkUrl(template, "s1", 3), url, template);
    assert.equal(chunkUrl("https://h", "s1", 123456), "https://h/s1/chunk-123456.webm");
  });

  test("plain mistakes in the address are caught before any request", () => {
    for (const bad of ["", "http://h/x", "HTTPS://h/x", " https://h", "https://"]) assert.ok(urlProblem(bad), bad);
    assert.equal(urlProblem("https://h/x"), null);
  });

  test("uploads one chunk at a time, keeps each outcome, and retries a failed chunk on request", async () => {
    const calls = [];
    let running = 0;
    let failing = new Set([2]);
    const invoke = async (command, args) => {
      assert.equal(running, 0, "two uploads at once");
      running += 1;
      calls.push([command, args]);
      await new Promise((r) => setTimeout(r, 1));
      running -= 1;
      if (failing.has(args.index)) throw "HTTP 500 <b>storage full</b>";
      return null;
    };
    const changes = [];
    const upload = new SessionUpload({ invoke, sessionId: "s1", chunkIndices: [2, 0, 1], url: "https://h/up", onChange: (u) => changes.push(u.counts()) });
    await upload.run();
    assert.deepEqual(calls.map(([, a]) => a.index), [0, 1, 2]);
    assert.deepEqual(calls[0], [
      "upload_chunk_from_disk",
      { url: "https://h/up/s1/chunk-00000.webm", contentType: "audio/webm", maxBytes: 64 * 1024 * 1024, sessionId: "s1", index: 0 },
    ]);
    assert.deepEqual(upload.outcomes.get(2), { state: "failed", error: "HTTP 500 <b>storage full</b>" });
    assert.deepEqual(upload.counts(), { waiting: 0, uploading: 0, done: 2, failed: 1, total: 3 });
    assert.ok(changes.some((c) => c.uploading === 1));

    failing = new Set([2]);
    await upload.retry(0); // not a failed chunk: nothing to do
    assert.equal(calls.length, 3);
    await upload.retry(2); // fails again, and says so again
    assert.deepEqual(upload.outcomes.get(2).state, "failed");

    failing = new Set();
    await upload.retry(); // every failed chunk
    assert.deepEqual(calls.map(([, a]) => a.index), [0, 1, 2, 2, 2]);
    assert.deepEqual(upload.counts(), { waiting: 0, uploading: 0, done: 3, failed: 0, total: 3 });
  });
});

describe("upload outcomes", () => {
  test("a retry goes to the address given now, the rest of the parts too", async () => {
    const calls = [];
    const invoke = async (command, args) => {
      calls.push(args.url);
      if (args.url.startsWith("https://old/")) throw "HTTP 404 ";
      return null;
    };
    const upload = new SessionUpload({ invoke, sessionId: "s1", chunkIndices: [0, 1], url: "https://old/up" });
    await upload.run();
    assert.equal(upload.counts().failed, 2);
    await upload.retry(1, "https://new/up");
    await upload.retry(undefined, "https://new/up");
    assert.deepEqual(calls.slice(2), ["https://new/up/s1/chunk-00001.webm", "https://new/up/s1/chunk-00000.webm"]);
    assert.equal(upload.counts().done, 2);
  });

  test("what the manifest keeps brings the outcomes back, and a part never sent can be retried", async () => {
    const invoke = async (command, args) => {
      if (args.index === 1) throw "HTTP 507 quota exceeded";
      return null;
    };
    const first = new SessionUpload({ invoke, sessionId: "s1", chunkIndices: [0, 1], url: "https://h/up" });
    await first.run();
    const kept = JSON.parse(JSON.stringify(first.record()));
    assert.deepEqual(kept, { url: "https://h/up", parts: { 0: { state: "done" }, 1: { state: "failed", error: "HTTP 507 quota exceeded" } } });

    // After a restart, with a third part the first run never reached.
    const again = new SessionUpload({ invoke, sessionId: "s1", chunkIndices: [0, 1, 2], url: kept.url, previous: kept });
    assert.deepEqual(again.outcomes.get(0), { state: "done" });
    assert.deepEqual(again.outcomes.get(1), { state: "failed", error: "HTTP 507 quota exceeded" });
    assert.equal(again.outcomes.get(2).state, "failed");
    assert.equal(again.running, null);
  });

  test("a server's stock error page reads as its status and a short reason", () => {
    const nginx413 =
      "HTTP 413 <html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>\r\n" +
      "<center><h1>413 Request Entity Too Large</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
    const table = [
      [nginx413, "HTTP 413 Request Entity Too Large"],
      ["HTTP 307 <!DOCTYPE html><html><body><h1>Moved &amp; gone</h1></body></html>", "HTTP 307 Moved & gone"],
      ["HTTP 502 <html><body><p>x</p></body></html>", "HTTP 502 Bad Gateway"],
      ["HTTP 500 <b>storage full</b>", "HTTP 500 <b>storage full</b>"], // not a page: kept as text
      ["HTTP 507 quota\n  exceeded", "HTTP 507 quota exceeded"],
      [`HTTP 500 ${"x".repeat(300)}`, `HTTP 500 ${"x".repeat(200)}…`],
      ["HTTP 404 ", "HTTP 404"],
      ["Couldn't connect to server", "Couldn't connect to server"],
    ];
    for (const [text, shown] of table) assert.equal(readableError(text), shown, text);
  });
});

test("numbers as a person reads them", () => {
  const table = [
    [formatClock, 0, "00:00"],
    [formatClock, 65_999, "01:05"],
    [formatClock, 3_723_000, "1:02:03"],
    // The clock at the end of a recording and its length in the list read the same.
    [formatClock, 10_700, "00:10"],
    [formatLength, 10_700, "10 s"],
    [formatLength, 59_999, "59 s"],
    [formatLength, 45_000, "45 s"],
    [formatLength, 725_000, "12 min 5 s"],
    [formatLength, 3_720_000, "1 h 2 min"],
    [formatBytes, 812, "812 B"],
    [formatBytes, 12_345, "12 KB"],
    [formatBytes, 4_012_345_678, "4.0 GB"],
    [formatBytes, undefined, "unknown"],
  ];
  for (const [format, value, text] of table) assert.equal(format(value), text, `${format.name}(${value})`);
});
