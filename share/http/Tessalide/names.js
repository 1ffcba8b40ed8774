// The names a disc will show, worked out in the page before anything is uploaded, by the same rules
// as zaf's: Rock Ridge (Linux, macOS) keeps every name as it is, while Joliet (what Windows reads)
// holds at most 64 UTF-16 units and turns control characters, "*", "/", ":", ";", "?" and "\" into
// "_". genisoimage's Joliet holds UCS-2 only: it ends a name at its first character beyond U+FFFF
// (an emoji), where xorrisofs keeps it as two units. Two names of one folder that the character
// mapping makes equal stand twice in Joliet's listing; two that a cut makes equal make genisoimage
// refuse the tree ("have the same Joliet name", "Incorrectly encoded string"), which xorrisofs instead
// makes differ; names that differ only in letter case are one name to Windows. Pure functions.

export const kJolietMaxUnits = 64;

function replaced(code) {
  return code < 0x20 || code === 0x2a || code === 0x2f || code === 0x3a || code === 0x3b || code === 0x3f ||
    code === 0x5c;
}

// The name after the character mapping, and after the cut as well; ucs2 ends it at a character
// beyond U+FFFF.
function mappedAndCut(name, ucs2) {
  let mapped = '';
  let cut = '';
  let units = 0;
  for (const ch of name) {  // by code point: a character beyond U+FFFF is one, two units wide
    const shown = replaced(ch.codePointAt(0)) ? '_' : ch;
    mapped += shown;
    if (ucs2 && shown.length > 1) units = kJolietMaxUnits;
    if (units + shown.length <= kJolietMaxUnits) cut += shown;
    units += shown.length;
  }
  return { mapped, cut };
}

// The Joliet name of one path component, as genisoimage (or, with xorrisofs, xorrisofs) makes it.
export function jolietName(name, xorrisofs = false) {
  return mappedAndCut(name, !xorrisofs).cut;
}

// The Joliet path of a disc path, component by component.
export function jolietPath(path, xorrisofs = false) {
  return path.split('/').map((name) => jolietName(name, xorrisofs)).join('/');
}

function split(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? ['', path] : [path.slice(0, slash), path.slice(slash + 1)];
}

const lowerAscii = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

// Notes on the disc paths (files and folders, in their order), directory by directory:
//   { kind: 'changed', path, joliet }      Joliet shows the name otherwise
//   { kind: 'same', path, other, joliet }  the mapping makes two names one: listed twice
//   { kind: 'fails', path, other, joliet } a cut makes two names one: genisoimage refuses the tree
//                                          (xorrisofs makes them differ: 'same' then)
//   { kind: 'case', path, other }          the names differ only in letter case
// With joliet false only case twins matter.
export function nameNotes(paths, joliet, xorrisofs = false) {
  const notes = [];
  const jolietSeen = new Map();  // "dir\0joliet name" -> first path
  const caseSeen = new Map();    // "dir\0lower-case name" -> first path
  for (const path of paths) {
    const [dir, name] = split(path);
    if (!name) continue;
    const { mapped, cut } = mappedAndCut(name, !xorrisofs);
    if (joliet) {
      if (cut !== name) notes.push({ kind: 'changed', path, joliet: cut });
      const key = dir + '\0' + cut;
      const other = jolietSeen.get(key);
      if (other === undefined) {
        jolietSeen.set(key, path);
      } else if (other !== path) {
        const byCut = mapped !== mappedAndCut(split(other)[1], !xorrisofs).mapped;
        notes.push({ kind: byCut && !xorrisofs ? 'fails' : 'same', path, other, joliet: cut });
      }
    }
    const key = dir + '\0' + lowerAscii(name);
    const other = caseSeen.get(key);
    if (other === undefined) caseSeen.set(key, path);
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
