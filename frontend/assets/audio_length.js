// How long a compressed audio file says it is, read from its headers (and, where the length is
// only at its end, its last bytes) without decoding it. The page's decoder takes such a file
// whole and holds all of its sound at once, so the length decides whether a file can be taken
// at all, before any of it is decoded. Read here: MP3 (a Xing/Info or VBRI header, else the
// first frame's bit rate over the file's size), ADTS AAC (the frames' mean size), FLAC
// (STREAMINFO), Ogg (the last page's granule position), WebM/Matroska (the segment's duration,
// else its last cluster's time), MP4/M4A (the movie header) and WAV in encodings the page
// decodes (the data size over the byte rate).
// A length is never taken as shorter than the file's size allows at the highest bit rate its
// format carries, so a header that says less than the file holds does not let it through.

// How much of a file's end is read to find its last Ogg page or Matroska cluster.
export const TAIL_BYTES = 256 << 10;
// The highest bit rate of a lossy stream (bits a second); a FLAC file's is its raw PCM rate.
const MAX_LOSSY_BITS_PER_SECOND = 640_000;
// Boxes and elements walked before a header is given up as not found.
const MAX_STEPS = 256;

const ascii = (bytes, at, length) => String.fromCharCode(...bytes.subarray(at, at + length));
const u32be = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const u32le = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const u64be = (b, at) => u32be(b, at) * 2 ** 32 + u32be(b, at + 4);
const u64le = (b, at) => u32le(b, at + 4) * 2 ** 32 + u32le(b, at);

// ---- MP3 and ADTS ---------------------------------------------------------------------------

const MP3_BITRATES = {
  // [version 1 | 2 and 2.5][layer 1, 2, 3], in kbit/s, by the header's index 1..14
  1: [
    [32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  ],
  2: [
    [32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
  ],
};
const MP3_RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

// The MPEG audio frame header at `at`: {rate, samples, bytes, bitrate, sideInfo, mono}, or null.
function mp3Frame(b, at) {
  if (at + 4 > b.length || b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) return null;
  const versionBits = (b[at + 1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const layer = 4 - ((b[at + 1] >> 1) & 3); // 1, 2 or 3
  const bitrateIndex = b[at + 2] >> 4;
  const rateIndex = (b[at + 2] >> 2) & 3;
  if (versionBits === 1 || layer === 4 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const v1 = versionBits === 3;
  const bitrate = MP3_BITRATES[v1 ? 1 : 2][layer - 1][bitrateIndex - 1] * 1000;
  const rate = MP3_RATES[versionBits][rateIndex];
  const padding = (b[at + 2] >> 1) & 1;
  const samples = layer === 1 ? 384 : layer === 3 && !v1 ? 576 : 1152;
  const bytes = layer === 1 ? (Math.floor((12 * bitrate) / rate) + padding) * 4 : Math.floor((samples / 8) * bitrate / rate) + padding;
  const mono = b[at + 3] >> 6 === 3;
  const sideInfo = v1 ? (mono ? 17 : 32) : mono ? 9 : 17;
  return { rate, samples, bytes, bitrate, sideInfo, mono, v1, layer };
}

// Where the audio starts after an ID3v2 tag, if the file begins with one.
function afterId3(b) {
  if (b.length < 10 || ascii(b, 0, 3) !== "ID3") return 0;
  const size = ((b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f);
  return 10 + size + (b[5] & 0x10 ? 10 : 0);
}

// An MP3 file's length: the frame count of its Xing/Info or VBRI header, else its first
// frame's bit rate over the size of its audio. Two frames in a row make it an MP3 file.
function mp3Seconds(b, start, size) {
  const frame = mp3Frame(b, start);
  if (!frame) return null;
  const next = mp3Frame(b, start + frame.bytes);
  if (!next && start + frame.bytes < Math.min(size, b.length)) return null;
  const audioBytes = size - start;
  const fromSize = (audioBytes * 8) / frame.bitrate;
  let seconds = fromSize;
  const xing = start + 4 + frame.sideInfo;
  const vbri = start + 4 + 32;
  if (xing + 12 <= b.length && ["Xing", "Info"].includes(ascii(b, xing, 4)) && u32be(b, xing + 4) & 1)
    seconds = (u32be(b, xing + 8) * frame.samples) / frame.rate;
  else if (vbri + 18 <= b.length && ascii(b, vbri, 4) === "VBRI") seconds = (u32be(b, vbri + 14) * frame.samples) / frame.rate;
  const highest = MP3_BITRATES[frame.v1 ? 1 : 2][frame.layer - 1][13] * 1000;
  return { format: "MP3", seconds: Math.max(seconds, (audioBytes * 8) / highest), rate: frame.rate, channels: frame.mono ? 1 : 2 };
}

const ADTS_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];

// An ADTS AAC stream's length from the mean size of the frames in its first bytes.
function adtsSeconds(b, start, size) {
  let at = start;
  let frames = 0;
  let rate = 0;
  while (at + 7 <= b.length && b[at] === 0xff && (b[at + 1] & 0xf6) === 0xf0) {
    rate = ADTS_RATES[(b[at + 2] >> 2) & 15];
    const length = ((b[at + 3] & 3) << 11) | (b[at + 4] << 3) | (b[at + 5] >> 5);
    if (!rate || length < 7) break;
    frames += ((b[at + 6] & 3) + 1) * 1024;
    at += length;
  }
  if (frames === 0 || at === start) return null;
  const seconds = (frames / rate) * ((size - start) / (at - start));
  return { format: "AAC", seconds: Math.max(seconds, ((size - start) * 8) / MAX_LOSSY_BITS_PER_SECOND) };
}

// ---- FLAC -----------------------------------------------------------------------------------

// STREAMINFO's fields from its body: {rate, channels, bits, samples}.
function streamInfo(b, at) {
  if (at + 18 > b.length) return null;
  const rate = (b[at + 10] << 12) | (b[at + 11] << 4) | (b[at + 12] >> 4);
  const channels = ((b[at + 12] >> 1) & 7) + 1;
  const bits = (((b[at + 12] & 1) << 4) | (b[at + 13] >> 4)) + 1;
  const samples = (b[at + 13] & 15) * 2 ** 32 + u32be(b, at + 14);
  return rate ? { rate, channels, bits, samples } : null;
}

// A FLAC stream is never much larger than its raw samples: its size over their rate is the
// least it can last.
function flacSeconds(info, bytes) {
  const rawRate = (info.rate * info.channels * info.bits) / 8;
  return { format: "FLAC", seconds: Math.max(info.samples / info.rate, bytes / (rawRate * 1.1)), rate: info.rate, channels: info.channels };
}

// ---- Ogg ------------------------------------------------------------------------------------

// The samples a second of the stream whose first page is at `at`, and its serial number.
function oggStream(b, at) {
  if (at + 28 > b.length || ascii(b, at, 4) !== "OggS") return null;
  const segments = b[at + 26];
  const packet = at + 27 + segments;
  const serial = u32le(b, at + 14);
  if (ascii(b, packet, 8) === "OpusHead") return { serial, rate: 48000, skip: b[packet + 10] | (b[packet + 11] << 8) };
  if (ascii(b, packet + 1, 6) === "vorbis") return { serial, rate: u32le(b, packet + 12), skip: 0 };
  if (ascii(b, packet, 5) === "\x7fFLAC") {
    const info = streamInfo(b, packet + 17);
    return info && { serial, rate: info.rate, skip: 0 };
  }
  if (ascii(b, packet, 8) === "Speex   ") return { serial, rate: u32le(b, packet + 36), skip: 0 };
  return null;
}

// The granule position of the stream's last page in `tail`.
function lastGranule(tail, serial) {
  for (let at = tail.length - 27; at >= 0; at -= 1) {
    if (tail[at] !== 0x4f || ascii(tail, at, 4) !== "OggS" || tail[at + 4] !== 0) continue;
    const granule = u64le(tail, at + 6);
    if (u32le(tail, at + 14) === serial && granule < 2 ** 52) return granule;
  }
  return null;
}

// ---- Matroska / WebM ------------------------------------------------------------------------

// An EBML variable-size number at `at`: {value, length}; `keepMarker` keeps the length bit
// (element IDs are written with it). A size of all ones (unknown) reads as Infinity.
function vint(b, at, keepMarker = false) {
  if (at >= b.length || b[at] === 0) return null;
  const length = Math.clz32(b[at]) - 23;
  if (at + length > b.length) return null;
  let value = keepMarker ? b[at] : b[at] & (0xff >> length);
  let allOnes = value === 0xff >> length;
  for (let i = 1; i < length; i += 1) {
    value = value * 256 + b[at + i];
    allOnes = allOnes && b[at + i] === 0xff;
  }
  return { value: !keepMarker && allOnes ? Infinity : value, length };
}

// One element at `at`: {id, body, size, end}.
function element(b, at) {
  const id = vint(b, at, true);
  const size = id && vint(b, at + id.length);
  if (!size) return null;
  const body = at + id.length + size.length;
  return { id: id.value, body, size: size.value, end: body + size.value };
}

const SEGMENT = 0x18538067;
const INFO = 0x1549a966;
const CLUSTER = 0x1f43b675;
const TIMECODE_SCALE = 0x2ad7b1;
const DURATION = 0x4489;
const CLUSTER_TIME = 0xe7;

function readUint(b, at, size) {
  let value = 0;
  for (let i = 0; i < size; i += 1) value = value * 256 + b[at + i];
  return value;
}

// The segment's Info: {scale, duration} (duration null when it is not written), or null when
// it is not within `b`.
function matroskaInfo(b) {
  const ebml = element(b, 0);
  const segment = ebml && element(b, ebml.end);
  if (!segment || segment.id !== SEGMENT) return null;
  for (let at = segment.body, n = 0; n < MAX_STEPS; n += 1) {
    const child = element(b, at);
    if (!child || child.id === CLUSTER) return null;
    if (child.id === INFO) {
      let scale = 1_000_000;
      let duration = null;
      for (let inner = child.body; inner < Math.min(child.end, b.length); ) {
        const field = element(b, inner);
        if (!field || field.end > b.length) break;
        if (field.id === TIMECODE_SCALE) scale = readUint(b, field.body, field.size);
        if (field.id === DURATION && (field.size === 4 || field.size === 8)) {
          const view = new DataView(b.buffer, b.byteOffset + field.body, field.size);
          duration = field.size === 4 ? view.getFloat32(0) : view.getFloat64(0);
        }
        inner = field.end;
      }
      return { scale, duration };
    }
    at = child.end;
  }
  return null;
}

// The time of the last cluster in `tail`, in the segment's time units.
function lastClusterTime(tail) {
  for (let at = tail.length - 8; at >= 0; at -= 1) {
    if (tail[at] !== 0x1f || u32be(tail, at) !== CLUSTER) continue;
    const cluster = element(tail, at);
    const time = cluster && element(tail, cluster.body);
    if (time && time.id === CLUSTER_TIME && time.size >= 1 && time.size <= 8 && time.end <= tail.length) return readUint(tail, time.body, time.size);
  }
  return null;
}

// ---- MP4 ------------------------------------------------------------------------------------

// The movie header's length, walking the file's top-level boxes to "moov" and its children
// to "mvhd" through ranged reads.
async function mp4Seconds(size, readRange) {
  const box = async (at) => {
    const b = new Uint8Array(await readRange(at, 16));
    if (b.length < 8) return null;
    let length = u32be(b, 0);
    let header = 8;
    if (length === 1 && b.length >= 16) {
      length = u64be(b, 8);
      header = 16;
    } else if (length === 0) length = size - at;
    return length >= header ? { type: ascii(b, 4, 4), at, header, end: at + length } : null;
  };
  let moov = null;
  for (let at = 0, n = 0; at + 8 <= size && n < MAX_STEPS && !moov; n += 1) {
    const found = await box(at);
    if (!found) return null;
    if (found.type === "moov") moov = found;
    at = found.end;
  }
  for (let at = moov ? moov.at + moov.header : size, n = 0; moov && at + 8 <= moov.end && n < MAX_STEPS; n += 1) {
    const child = await box(at);
    if (!child) return null;
    if (child.type === "mvhd") {
      const b = new Uint8Array(await readRange(at + child.header, 32));
      const v1 = b[0] === 1;
      const scale = u32be(b, v1 ? 20 : 12);
      const duration = v1 ? u64be(b, 24) : u32be(b, 16);
      return scale ? { format: "MP4", seconds: Math.max(duration / scale, (size * 8) / MAX_LOSSY_BITS_PER_SECOND) } : null;
    }
    at = child.end;
  }
  return null;
}

// ---- WAV in other encodings -----------------------------------------------------------------

// The data size over the byte rate the "fmt " chunk states (a-law, ADPCM ...).
function riffSeconds(b, size) {
  let byteRate = 0;
  for (let at = 12, n = 0; at + 8 <= b.length && n < MAX_STEPS; n += 1) {
    const id = ascii(b, at, 4);
    const length = u32le(b, at + 4);
    if (id === "fmt " && at + 16 <= b.length) byteRate = u32le(b, at + 16);
    if (id === "data" && byteRate) return { format: "WAV", seconds: Math.min(length, size - at - 8) / byteRate };
    at += 8 + length + (length & 1);
  }
  return null;
}

// ---- all ------------------------------------------------------------------------------------

/**
 * The length a file states: {format, seconds}, or {format, seconds: null} when its format is
 * known but its length is not written, or null when the format is none of those read here.
 * `head` is the file's first bytes (64 KiB or all of a smaller file); `readRange(offset,
 * length)` reads further.
 */
export async function statedLength(head, size, readRange) {
  const b = head;
  if (b.length >= 12 && ascii(b, 0, 4) === "RIFF" && ascii(b, 8, 4) === "WAVE") return riffSeconds(b, size) || { format: "WAV", seconds: null };
  if (b.length >= 12 && ascii(b, 4, 4) === "ftyp") return (await mp4Seconds(size, readRange)) || { format: "MP4", seconds: null };
  if (b.length >= 4 && u32be(b, 0) === 0x1a45dfa3) {
    const info = matroskaInfo(b);
    if (info && info.duration !== null) return { format: "WebM", seconds: (info.duration * info.scale) / 1e9 };
    const tail = new Uint8Array(await readRange(Math.max(0, size - TAIL_BYTES), Math.min(size, TAIL_BYTES)));
    const time = lastClusterTime(tail);
    return { format: "WebM", seconds: time === null ? null : (time * (info ? info.scale : 1_000_000)) / 1e9 };
  }
  if (b.length >= 4 && ascii(b, 0, 4) === "OggS") {
    const stream = oggStream(b, 0);
    if (!stream) return { format: "Ogg", seconds: null };
    const tail = new Uint8Array(await readRange(Math.max(0, size - TAIL_BYTES), Math.min(size, TAIL_BYTES)));
    const granule = lastGranule(tail, stream.serial);
    if (granule === null) return { format: "Ogg", seconds: null };
    return { format: "Ogg", seconds: Math.max((granule - stream.skip) / stream.rate, (size * 8) / MAX_LOSSY_BITS_PER_SECOND) };
  }
  const start = afterId3(b);
  if (start + 4 <= b.length && ascii(b, start, 4) === "fLaC") {
    const info = streamInfo(b, start + 8);
    if (!info) return { format: "FLAC", seconds: null };
    return info.samples ? flacSeconds(info, size - start) : { format: "FLAC", seconds: null };
  }
  if (start + 4 <= b.length && b[start] === 0xff && (b[start + 1] & 0xf6) === 0xf0) return adtsSeconds(b, start, size);
  return mp3Seconds(b, start, size);
}
