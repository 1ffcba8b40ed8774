// The names a disc will show, worked out in the page before anything is uploaded, by the same rules
// as zaf's: Rock Ridge (Linux, macOS) keeps every name as it is, while Joliet (what Windows reads)
// holds at most 64 UTF-16 units and turns control characters, "*", "/", ":", ";", "?" and "\" into
// "_". Two names of one folder that the character mapping makes equal stand twice in Joliet's
// listing; names that differ only in letter case are one name to Windows. The rest depends on the
// server's image tool (the word of its greeting's "maxFileSize BYTES TOOL"), as its own images show:
//   genisoimage holds UCS-2 only: a name ends at its first character beyond U+FFFF (an emoji). It
//   refuses a tree ("have the same Joliet name") whose two names of one folder have the same first
//   64 bytes of UTF-8, and aborts ("Incorrectly encoded string") when it must sort a name past its
//   character beyond U+FFFF: another name of the folder begins with the part before it and goes on.
//   xorrisofs keeps such a character (two units) and makes names that the cut makes equal differ.
// Pure functions.

export const kJolietMaxUnits = 64;

// genisoimage takes two names for one Joliet name when their first this many bytes of UTF-8 agree.
const kComparedBytes = 64;

const isGenisoimage = (tool) => tool !== 'xorrisofs';

function replaced(code) {
  return code < 0x20 || code === 0x2a || code === 0x2f || code === 0x3a || code === 0x3b || code === 0x3f ||
    code === 0x5c;
}

// The name after the character mapping and the cut, and the index of its first character beyond
// U+FFFF (astral), or -1.
function mappedAndCut(name, tool) {
  let cut = '';
  let units = 0;
  let astral = -1;
  let index = 0;
  for (const ch of name) {  // by code point: a character beyond U+FFFF is one, two units wide
    const shown = replaced(ch.codePointAt(0)) ? '_' : ch;
    if (shown.length > 1 && astral < 0) {
      astral = index;
      if (isGenisoimage(tool)) units = kJolietMaxUnits;
    }
    if (units + shown.length <= kJolietMaxUnits) cut += shown;
    units += shown.length;
    index += ch.length;
  }
  return { cut, astral };
}

// The Joliet name of one path component, as the image tool ('genisoimage', 'xorrisofs') makes it.
export function jolietName(name, tool = 'genisoimage') {
  return mappedAndCut(name, tool).cut;
}

// The Joliet path of a disc path, component by component.
export function jolietPath(path, tool = 'genisoimage') {
  return path.split('/').map((name) => jolietName(name, tool)).join('/');
}

function split(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? ['', path] : [path.slice(0, slash), path.slice(slash + 1)];
}

const lowerAscii = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

const utf8 = new TextEncoder();

// The first kComparedBytes bytes of name's UTF-8 as a key, or '' for a shorter name.
function firstBytes(name) {
  const bytes = utf8.encode(name);
  return bytes.length < kComparedBytes ? '' : String.fromCharCode(...bytes.subarray(0, kComparedBytes));
}

// Orders as UTF-8 bytes do (by code point), where UTF-16 units put U+E000..U+FFFF after a surrogate.
function codePointOrder(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    const key = (u) => (u >= 0xe000 ? u - 0x800 : u >= 0xd800 ? u + 0x2000 : u);
    return key(x) - key(y);
  }
  return a.length - b.length;
}

// genisoimage's comparison of two names converts character after character while they agree, and
// gives up at a character beyond U+FFFF unless the other name has ended just before it: a name
// clashes with another that begins with the part before its first such character and goes on.
class AstralClashes {
  constructor() {
    this.earlier = [];         // [name, path], by codePointOrder of the names
    this.befores = new Map();  // the part before the character -> path
  }

  // The index in earlier where key belongs.
  at(key) {
    let low = 0;
    let high = this.earlier.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (codePointOrder(this.earlier[mid][0], key) < 0) low = mid + 1;
      else high = mid;
    }
    return low;
  }

  // The path of an earlier name that clashes with name (its first character beyond U+FFFF at index
  // astral, or -1), or ''; then remembers name as path.
  add(name, astral, path) {
    let found = '';
    if (astral >= 0) {
      const before = name.slice(0, astral);
      for (let i = this.at(before); !found && i < this.earlier.length && this.earlier[i][0].startsWith(before); i++)
        if (this.earlier[i][0] !== before) found = this.earlier[i][1];
    }
    for (let length = 0; !found && length < name.length; length++) {
      const other = this.befores.get(name.slice(0, length));
      if (other !== undefined) found = other;
    }
    const i = this.at(name);
    if (i === this.earlier.length || this.earlier[i][0] !== name) this.earlier.splice(i, 0, [name, path]);
    const before = name.slice(0, astral);
    if (astral >= 0 && !this.befores.has(before)) this.befores.set(before, path);
    return found;
  }
}

// Whether the image tool refuses the tree for the note.
export const refuses = (note) => note.kind === 'fails' || note.kind === 'failsBytes' || note.kind === 'failsAstral';

// Notes on the disc paths (files and folders, in their order), folder by folder:
//   { kind: 'changed', path, joliet }          Joliet shows the name otherwise
//   { kind: 'same', path, other, joliet }      the mapping makes two names one: listed twice
//   { kind: 'fails', path, other, joliet }     genisoimage: a cut makes two names one: it refuses
//   { kind: 'failsBytes', path, other, joliet }  genisoimage: the same first 64 bytes: it refuses
//   { kind: 'failsAstral', path, other, joliet } genisoimage: a name sorted past its character beyond
//                                              U+FFFF: it aborts
//   { kind: 'case', path, other }              the names differ only in letter case
// With joliet false only case twins matter (Rock Ridge keeps the rest).
export function nameNotes(paths, joliet, tool = 'genisoimage') {
  const notes = [];
  const genisoimage = isGenisoimage(tool);
  const perFolder = new Map();  // folder -> its Joliet names, first bytes, lower-case names, clashes
  for (const path of paths) {
    const [dir, name] = split(path);
    if (!name) continue;
    if (!perFolder.has(dir)) {
      perFolder.set(dir, { joliet: new Map(), bytes: new Map(), lower: new Map(), astral: new AstralClashes() });
    }
    const seen = perFolder.get(dir);
    const mine = mappedAndCut(name, tool);
    if (joliet) {
      if (mine.cut !== name) notes.push({ kind: 'changed', path, joliet: mine.cut });
      // The image tool's own failures first: they hold for the pair whatever Joliet shows.
      let failedWith = '';
      let failure = 'failsBytes';
      const bytes = genisoimage ? firstBytes(name) : '';
      if (bytes) {
        // "a.txt and b.txt have the same Joliet name": it compares the names' first 64 bytes.
        const other = seen.bytes.get(bytes);
        if (other === undefined) seen.bytes.set(bytes, path);
        else if (other !== path) failedWith = other;
      }
      if (genisoimage) {
        const clash = seen.astral.add(name, mine.astral, path);
        if (!failedWith && clash && clash !== path) {
          failedWith = clash;
          failure = 'failsAstral';
        }
      }
      const other = seen.joliet.get(mine.cut);
      if (other === undefined) seen.joliet.set(mine.cut, path);
      if (failedWith) {
        if (jolietName(split(failedWith)[1], tool) === mine.cut) failure = 'fails';
        notes.push({ kind: failure, path, other: failedWith, joliet: mine.cut });
      } else if (other !== undefined && other !== path) {
        notes.push({ kind: 'same', path, other, joliet: mine.cut });
      }
    }
    const lower = lowerAscii(name);
    const other = seen.lower.get(lower);
    if (other === undefined) seen.lower.set(lower, path);
    else if (other !== path && split(other)[1] !== name) notes.push({ kind: 'case', path, other });
  }
  return notes;
}

// The server's largest file from its greeting's "maxFileSize 4294967294 genisoimage"; without the
// line, what genisoimage takes, as the server's image tool is genisoimage unless it says otherwise.
export function fileLimit(feature) {
  const words = (feature || '').split(' ');
  const bytes = parseInt(words[0], 10);
  if (!(bytes > 0)) return { bytes: 4294967294, tool: 'genisoimage' };
  return { bytes, tool: words[1] || 'genisoimage' };
}

// The folder whose isolinux.cfg the server makes the disc bootable with, or ''.
export function isolinuxConfig(paths) {
  return paths.find((p) => p === 'isolinux/isolinux.cfg' || p === 'boot/isolinux/isolinux.cfg') || '';
}
