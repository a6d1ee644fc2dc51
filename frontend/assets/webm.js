// A WebM writer for one track of Opus audio, small enough to read in one sitting.
//
// Every recorded chunk becomes a complete file of its own: EBML header, a Segment of known
// size with SeekHead, Info (with the duration), Tracks, Clusters of SimpleBlocks and Cues, so
// that each chunk plays and seeks without its neighbours. The whole file is built in memory
// from the finished list of packets; nothing is written back or patched afterwards.

const ID = {
  EBML: 0x1a45dfa3,
  EBMLVersion: 0x4286,
  EBMLReadVersion: 0x42f7,
  EBMLMaxIDLength: 0x42f2,
  EBMLMaxSizeLength: 0x42f3,
  DocType: 0x4282,
  DocTypeVersion: 0x4287,
  DocTypeReadVersion: 0x4285,
  Segment: 0x18538067,
  SeekHead: 0x114d9b74,
  Seek: 0x4dbb,
  SeekID: 0x53ab,
  SeekPosition: 0x53ac,
  Info: 0x1549a966,
  TimestampScale: 0x2ad7b1,
  Duration: 0x4489,
  MuxingApp: 0x4d80,
  WritingApp: 0x5741,
  Tracks: 0x1654ae6b,
  TrackEntry: 0xae,
  TrackNumber: 0xd7,
  TrackUID: 0x73c5,
  TrackType: 0x83,
  FlagLacing: 0x9c,
  CodecID: 0x86,
  CodecPrivate: 0x63a2,
  CodecDelay: 0x56aa,
  SeekPreRoll: 0x56bb,
  Audio: 0xe1,
  SamplingFrequency: 0xb5,
  Channels: 0x9f,
  Cluster: 0x1f43b675,
  Timestamp: 0xe7,
  SimpleBlock: 0xa3,
  BlockGroup: 0xa0,
  Block: 0xa1,
  DiscardPadding: 0x75a2,
  Cues: 0x1c53bb6b,
  CuePoint: 0xbb,
  CueTime: 0xb3,
  CueTrackPositions: 0xb7,
  CueTrack: 0xf7,
  CueClusterPosition: 0xf1,
};

export const OPUS_SAMPLE_RATE = 48000;
// Opus needs 80 ms of decoded audio after a seek before its output is exact.
const SEEK_PRE_ROLL_NS = 80_000_000;
// Timestamps are counted in milliseconds (TimestampScale 1 000 000 ns).
const TIMESTAMP_SCALE_NS = 1_000_000;
// A block's timestamp is a signed 16-bit offset from its cluster's: stay well inside it.
const CLUSTER_SPAN_MS = 5000;

const encoder = new TextEncoder();

function idBytes(id) {
  const bytes = [];
  for (let v = id; v > 0; v = Math.floor(v / 256)) bytes.unshift(v & 0xff);
  return bytes;
}

// The size of an element as an EBML variable-length integer. All ones in the value bits
// means "unknown size", so each length holds values up to 2^(7n) - 2.
export function sizeBytes(size, width = 0) {
  let length = 1;
  while (size > 2 ** (7 * length) - 2) length += 1;
  if (width) {
    if (width < length) throw new RangeError(`size ${size} does not fit in ${width} bytes`);
    length = width;
  }
  if (length > 8) throw new RangeError(`size ${size} is too large`);
  const bytes = new Array(length);
  let v = size;
  for (let i = length - 1; i >= 0; i -= 1) {
    bytes[i] = v % 256;
    v = Math.floor(v / 256);
  }
  bytes[0] |= 0x80 >> (length - 1);
  return bytes;
}

function uintBytes(value, width = 0) {
  if (!Number.isSafeInteger(value) || value < 0) throw new RangeError(`bad unsigned ${value}`);
  const bytes = [];
  for (let v = value; v > 0; v = Math.floor(v / 256)) bytes.unshift(v % 256);
  while (bytes.length < Math.max(width, 1)) bytes.unshift(0);
  return bytes;
}

function intBytes(value) {
  // Two's complement, big-endian, in the fewest bytes that keep the sign.
  let width = 1;
  while (value < -(2 ** (8 * width - 1)) || value >= 2 ** (8 * width - 1)) width += 1;
  const bytes = new Array(width);
  let v = value < 0 ? 2 ** (8 * width) + value : value;
  for (let i = width - 1; i >= 0; i -= 1) {
    bytes[i] = v % 256;
    v = Math.floor(v / 256);
  }
  return bytes;
}

function floatBytes(value) {
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, value);
  return new Uint8Array(view.buffer);
}

// An element is [id, payload] where payload is a Uint8Array / byte array (a leaf) or a list
// of elements. `encode` turns one into its bytes.
function encode(element) {
  const [id, payload] = element;
  let body;
  if (payload instanceof Uint8Array) body = payload;
  else if (Array.isArray(payload) && (payload.length === 0 || typeof payload[0] === "number"))
    body = Uint8Array.from(payload);
  else body = concat(payload.map(encode));
  return concat([Uint8Array.from(idBytes(id)), Uint8Array.from(sizeBytes(body.length)), body]);
}

export function concat(parts) {
  let total = 0;
  for (const part of parts) total += part.length;
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

const uint = (id, value) => [id, uintBytes(value)];
const str = (id, text) => [id, encoder.encode(text)];
const float = (id, value) => [id, floatBytes(value)];

// The number of 48 kHz samples that an Opus packet decodes to, from its table-of-contents
// byte (frame length by configuration, frame count by code); 0 for an empty packet.
export function opusPacketSamples(packet) {
  if (!packet || packet.length === 0) return 0;
  const toc = packet[0];
  const config = toc >> 3;
  let frameSamples;
  if (config < 12) frameSamples = [480, 960, 1920, 2880][config % 4]; // SILK: 10-60 ms
  else if (config < 16) frameSamples = [480, 960][config % 2]; // hybrid: 10, 20 ms
  else frameSamples = [120, 240, 480, 960][config % 4]; // CELT: 2.5-20 ms
  const code = toc & 3;
  let frames;
  if (code === 0) frames = 1;
  else if (code < 3) frames = 2;
  else frames = packet.length > 1 ? packet[1] & 0x3f : 0;
  return frameSamples * frames;
}

// The Opus identification header that Matroska carries as the track's CodecPrivate.
export function opusHead(channels, preSkip, inputSampleRate = OPUS_SAMPLE_RATE) {
  const head = new Uint8Array(19);
  head.set(encoder.encode("OpusHead"), 0);
  const view = new DataView(head.buffer);
  view.setUint8(8, 1); // version
  view.setUint8(9, channels);
  view.setUint16(10, preSkip, true);
  view.setUint32(12, inputSampleRate, true);
  view.setInt16(16, 0, true); // output gain
  view.setUint8(18, 0); // mapping family 0: mono or stereo
  return head;
}

// Reads the pre-skip out of an OpusHead (the "description" an encoder may hand over);
// null when the bytes are not one.
export function preSkipOf(description) {
  if (!description) return null;
  const bytes =
    description instanceof Uint8Array
      ? description
      : ArrayBuffer.isView(description)
        ? new Uint8Array(description.buffer, description.byteOffset, description.byteLength)
        : new Uint8Array(description);
  if (bytes.length < 19 || new TextDecoder().decode(bytes.subarray(0, 8)) !== "OpusHead")
    return null;
  return bytes[10] | (bytes[11] << 8);
}

function blockBytes(trackNumber, relativeMs, flags, packet) {
  const header = new Uint8Array(4);
  header[0] = 0x80 | trackNumber; // track numbers below 127 take one byte
  const view = new DataView(header.buffer);
  view.setInt16(1, relativeMs);
  header[3] = flags;
  return concat([header, packet]);
}

const nsToMs = (ns) => ns / TIMESTAMP_SCALE_NS;
const samplesToNs = (samples) => Math.round((samples * 1e9) / OPUS_SAMPLE_RATE);

/**
 * Builds one WebM file around Opus packets.
 *
 * packets: list of Uint8Array, in decoding order.
 * channels: 1 or 2. preSkip: samples the decoder drops at the start (the encoder's
 * look-ahead). endPadding: samples of the last packets that are not part of the recording
 * (the encoder pads its final frame); they are marked for discarding.
 *
 * Returns { bytes, durationMs, samples } where samples is the playable length.
 */
export function muxOpusWebm({ packets, channels, preSkip = 0, endPadding = 0, appName = "Norvane" }) {
  if (channels !== 1 && channels !== 2) throw new RangeError("channels must be 1 or 2");
  const trackNumber = 1;

  // Timeline of the blocks in samples, from the packets themselves.
  const starts = [];
  let total = 0;
  for (const packet of packets) {
    starts.push(total);
    total += opusPacketSamples(packet);
  }
  const padding = Math.max(0, Math.min(endPadding, total - preSkip));
  const playable = Math.max(0, total - preSkip - padding);
  const durationMs = (playable * 1000) / OPUS_SAMPLE_RATE;

  // Clusters: a new one every CLUSTER_SPAN_MS of block time.
  const clusters = [];
  for (let i = 0; i < packets.length; i += 1) {
    const ms = Math.round(nsToMs(samplesToNs(starts[i])));
    let cluster = clusters[clusters.length - 1];
    if (!cluster || ms - cluster.ms >= CLUSTER_SPAN_MS) {
      cluster = { ms, blocks: [] };
      clusters.push(cluster);
    }
    const last = i === packets.length - 1;
    const block = blockBytes(trackNumber, ms - cluster.ms, last && padding > 0 ? 0 : 0x80, packets[i]);
    if (last && padding > 0) {
      // The final block says how much of its end is padding, so players stop on time.
      cluster.blocks.push([
        ID.BlockGroup,
        [
          [ID.Block, block],
          [ID.DiscardPadding, intBytes(samplesToNs(padding))],
        ],
      ]);
    } else {
      cluster.blocks.push([ID.SimpleBlock, block]);
    }
  }

  const header = encode([
    ID.EBML,
    [
      uint(ID.EBMLVersion, 1),
      uint(ID.EBMLReadVersion, 1),
      uint(ID.EBMLMaxIDLength, 4),
      uint(ID.EBMLMaxSizeLength, 8),
      str(ID.DocType, "webm"),
      uint(ID.DocTypeVersion, 4),
      uint(ID.DocTypeReadVersion, 2),
    ],
  ]);
  const info = encode([
    ID.Info,
    [
      uint(ID.TimestampScale, TIMESTAMP_SCALE_NS),
      float(ID.Duration, durationMs),
      str(ID.MuxingApp, appName),
      str(ID.WritingApp, appName),
    ],
  ]);
  const tracks = encode([
    ID.Tracks,
    [
      [
        ID.TrackEntry,
        [
          uint(ID.TrackNumber, trackNumber),
          uint(ID.TrackUID, 1),
          uint(ID.TrackType, 2), // audio
          uint(ID.FlagLacing, 0),
          str(ID.CodecID, "A_OPUS"),
          [ID.CodecPrivate, opusHead(channels, preSkip)],
          uint(ID.CodecDelay, samplesToNs(preSkip)),
          uint(ID.SeekPreRoll, SEEK_PRE_ROLL_NS),
          [ID.Audio, [float(ID.SamplingFrequency, OPUS_SAMPLE_RATE), uint(ID.Channels, channels)]],
        ],
      ],
    ],
  ]);
  const clusterBytes = clusters.map((c) => encode([ID.Cluster, [uint(ID.Timestamp, c.ms), ...c.blocks]]));

  // Positions are counted from the start of the Segment's data. The SeekHead is written with
  // fixed 8-byte positions so that its own size does not depend on them.
  const seek = (id, position) => [
    ID.Seek,
    [
      [ID.SeekID, idBytes(id)],
      [ID.SeekPosition, uintBytes(position, 8)],
    ],
  ];
  const seekHeadFor = (infoAt, tracksAt, cuesAt) =>
    encode([
      ID.SeekHead,
      [
        seek(ID.Info, infoAt),
        seek(ID.Tracks, tracksAt),
        ...(clusters.length ? [seek(ID.Cues, cuesAt)] : []),
      ],
    ]);
  const seekHeadLength = seekHeadFor(0, 0, 0).length;
  const infoAt = seekHeadLength;
  const tracksAt = infoAt + info.length;
  let at = tracksAt + tracks.length;
  const cuePoints = [];
  for (let i = 0; i < clusters.length; i += 1) {
    cuePoints.push([
      ID.CuePoint,
      [
        uint(ID.CueTime, clusters[i].ms),
        [ID.CueTrackPositions, [uint(ID.CueTrack, trackNumber), uint(ID.CueClusterPosition, at)]],
      ],
    ]);
    at += clusterBytes[i].length;
  }
  const cuesAt = at;
  const cues = cuePoints.length ? encode([ID.Cues, cuePoints]) : new Uint8Array(0);
  const seekHead = seekHeadFor(infoAt, tracksAt, cuesAt);

  const segmentBody = concat([seekHead, info, tracks, ...clusterBytes, cues]);
  const segment = concat([
    Uint8Array.from(idBytes(ID.Segment)),
    Uint8Array.from(sizeBytes(segmentBody.length, 8)),
    segmentBody,
  ]);
  return { bytes: concat([header, segment]), durationMs, samples: playable };
}
