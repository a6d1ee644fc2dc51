// Reads a WAV file in pieces: its header first, then stretches of its samples, so that a file
// of any length is taken a piece at a time and never held whole. The file is reached through
// readRange(offset, length), which answers that range's bytes (fewer at the file's end).
// Integer PCM of 8, 16, 24 and 32 bits and float of 32 and 64 bits are read here, plain or in
// the extensible format; anything else (a-law, ADPCM, RF64 ...) is left to the page's decoder.

const PCM = 1;
const FLOAT = 3;
const EXTENSIBLE = 0xfffe;
// A header walk that meets this many chunks before its audio is no WAV file we read.
const MAX_CHUNKS = 4096;

function tag(bytes, at) {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

function view(bytes) {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

// The sample layout of a "fmt " chunk's body, or null when its encoding is not one read here.
function sampleFormat(body) {
  if (body.length < 16) return null;
  const v = view(body);
  let encoding = v.getUint16(0, true);
  const channels = v.getUint16(2, true);
  const rate = v.getUint32(4, true);
  const blockAlign = v.getUint16(12, true);
  const bits = v.getUint16(14, true);
  if (encoding === EXTENSIBLE) {
    if (body.length < 26) return null;
    encoding = v.getUint16(24, true); // the sub-format GUID starts with the plain code
  }
  const bytesPerSample = bits / 8;
  const known =
    (encoding === PCM && [8, 16, 24, 32].includes(bits)) || (encoding === FLOAT && (bits === 32 || bits === 64));
  if (!known || channels < 1 || rate < 1 || blockAlign < channels * bytesPerSample) return null;
  return { float: encoding === FLOAT, bytesPerSample, channels, rate, blockAlign };
}

/**
 * Finds the audio of a WAV file: {format, dataOffset, frames}, or null when the file is no
 * RIFF WAVE file, or its samples are in an encoding not read here. `head` is the file's first
 * bytes (at least 12); the chunks past it are reached through readRange.
 */
export async function readWavHeader(head, size, readRange) {
  if (head.length < 12 || tag(head, 0) !== "RIFF" || tag(head, 8) !== "WAVE") return null;
  const bytesAt = async (offset, length) =>
    offset + length <= head.length ? head.subarray(offset, offset + length) : new Uint8Array(await readRange(offset, length));
  let format = null;
  let data = null;
  let at = 12;
  for (let n = 0; n < MAX_CHUNKS && at + 8 <= size && !(format && data); n += 1) {
    const header = await bytesAt(at, 8);
    if (header.length < 8) break;
    const id = tag(header, 0);
    const length = view(header).getUint32(4, true);
    const body = at + 8;
    if (id === "fmt ") {
      format = sampleFormat(await bytesAt(body, Math.min(length, 64)));
      if (!format) return null;
    } else if (id === "data") {
      // A size past the end (a writer that could not go back to fill it in) means "up to the end".
      data = { offset: body, bytes: Math.min(length, size - body) };
      if (length === 0xffffffff || body + length > size) break;
    }
    at = body + length + (length & 1);
  }
  if (!format || !data) return null;
  return { format, dataOffset: data.offset, frames: Math.floor(data.bytes / format.blockAlign) };
}

// One sample as a float in [-1, 1).
function sampleReader(format) {
  const { float, bytesPerSample } = format;
  if (float) return bytesPerSample === 4 ? (v, at) => v.getFloat32(at, true) : (v, at) => v.getFloat64(at, true);
  switch (bytesPerSample) {
    case 1:
      return (v, at) => (v.getUint8(at) - 128) / 128;
    case 2:
      return (v, at) => v.getInt16(at, true) / 32768;
    case 3:
      return (v, at) => ((v.getInt8(at + 2) << 16) | v.getUint16(at, true)) / 8388608;
    default:
      return (v, at) => v.getInt32(at, true) / 2147483648;
  }
}

/**
 * The first two channels (a mono file's one channel in both) of whole frames of `bytes`, as
 * two Float32Arrays; for a mono file both are the same array.
 */
export function framesToPlanes(bytes, format) {
  const frames = Math.floor(bytes.length / format.blockAlign);
  const v = view(bytes);
  const read = sampleReader(format);
  const left = new Float32Array(frames);
  const stereo = format.channels > 1;
  const right = stereo ? new Float32Array(frames) : left;
  const second = format.bytesPerSample;
  for (let i = 0, at = 0; i < frames; i += 1, at += format.blockAlign) {
    left[i] = read(v, at);
    if (stereo) right[i] = read(v, at + second);
  }
  return [left, right];
}

/**
 * The file's samples, a stretch at a time: yields [left, right] of up to `pieceBytes` of the
 * file each (whole frames), at the file's own rate. The next stretch is asked for while the
 * caller works on the one before, so reading and encoding overlap; at most two are held.
 */
export async function* wavPieces({ format, dataOffset, frames }, readRange, pieceBytes = 2 << 20) {
  const framesPerPiece = Math.max(1, Math.floor(pieceBytes / format.blockAlign));
  const read = (frame) => {
    const count = Math.min(framesPerPiece, frames - frame);
    const pending = Promise.resolve(readRange(dataOffset + frame * format.blockAlign, count * format.blockAlign));
    pending.catch(() => {}); // a caller that stops early leaves no unhandled failure behind
    return pending;
  };
  let next = frames > 0 ? read(0) : null;
  for (let frame = 0; frame < frames; ) {
    const bytes = new Uint8Array(await next);
    const planes = framesToPlanes(bytes, format);
    const got = planes[0].length;
    if (got === 0) throw new Error("the file ended before its audio did");
    frame += got;
    next = frame < frames ? read(frame) : null;
    yield planes;
  }
}
