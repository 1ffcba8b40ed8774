// The tracks of an audio CD: MP3, Ogg Vorbis and WAV files in the order they will be on the disc,
// each with its length, read in the browser (a WAV file's header, else the <audio> element's
// metadata) without uploading anything.

export const kTrackTypes = { mp3: 'mp3', ogg: 'ogg', oga: 'ogg', wav: 'wav' };

export function trackType(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : kTrackTypes[name.slice(dot + 1).toLowerCase()] || '';
}

// Seconds of a RIFF WAVE file from its "fmt " and "data" chunks; NaN when it is not one.
export async function wavSeconds(file) {
  const head = new DataView(await file.slice(0, 65536).arrayBuffer());
  const tag = (at) => String.fromCharCode(...[0, 1, 2, 3].map((i) => head.getUint8(at + i)));
  if (head.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return NaN;
  let byteRate = 0;
  for (let at = 12; at + 8 <= head.byteLength;) {
    const id = tag(at);
    const size = head.getUint32(at + 4, true);
    if (id === 'fmt ' && at + 16 <= head.byteLength) byteRate = head.getUint32(at + 16, true);
    if (id === 'data') {
      // A streamed WAV may say 0 or more than there is: the file's own length counts then.
      const bytes = size > 0 && size <= file.size - at - 8 ? size : file.size - at - 8;
      return byteRate > 0 ? bytes / byteRate : NaN;
    }
    at += 8 + size + (size & 1);
  }
  return NaN;
}

// Seconds as the browser's own decoder reads them from the file's metadata; NaN when it cannot.
export function mediaSeconds(file) {
  return new Promise((resolve) => {
    const audio = document.createElement('audio');
    const url = URL.createObjectURL(file);
    const done = (value) => {
      URL.revokeObjectURL(url);
      audio.removeAttribute('src');
      resolve(value);
    };
    audio.preload = 'metadata';
    audio.onloadedmetadata = () => done(Number.isFinite(audio.duration) ? audio.duration : NaN);
    audio.onerror = () => done(NaN);
    setTimeout(() => done(NaN), 15000);
    audio.src = url;
  });
}

export async function trackSeconds(file, type) {
  if (type === 'wav') {
    const s = await wavSeconds(file).catch(() => NaN);
    if (!Number.isNaN(s)) return s;
  }
  return mediaSeconds(file);
}

export class TrackList {
  constructor() { this.tracks = []; }  // { file, type, seconds }

  // Adds the audio files among files; the others are returned, for the page to name.
  async add(files) {
    const refused = [];
    const added = [];
    for (const file of files) {
      const type = trackType(file.name);
      if (!type) {
        refused.push(file.name);
        continue;
      }
      const track = { file, type, seconds: NaN };
      this.tracks.push(track);
      added.push(track);
    }
    await Promise.all(added.map(async (t) => { t.seconds = await trackSeconds(t.file, t.type); }));
    return refused;
  }

  move(from, to) {
    if (to < 0 || to >= this.tracks.length || from === to) return;
    const [t] = this.tracks.splice(from, 1);
    this.tracks.splice(to, 0, t);
  }

  remove(at) { this.tracks.splice(at, 1); }

  get seconds() { return this.tracks.reduce((s, t) => s + (Number.isNaN(t.seconds) ? 0 : t.seconds), 0); }

  // The upload: one "putTrack" item per track, in order.
  plan() {
    return this.tracks.map((t) => ({ kind: 'track', path: t.file.name, file: t.file, size: t.file.size, type: t.type }));
  }
}
