// A disc that can prove itself later: "SHA256SUMS" at the disc's root, the SHA-256 of every file in
// sha256sum's own format, as zaf burn --manifest puts it there, so that sha256sum -c on a mounted
// disc or zaf check on any machine finds each file that changed. Each file's digest is also kept on
// its plan item (item.sha256).

import { Sha256 } from './sha256.js';

export const kManifestName = 'SHA256SUMS';

const encoder = new TextEncoder();

// The SHA-256 of a File (or Blob), read in pieces of a MiB; progress(bytes) after each.
export async function digestFile(file, progress = () => {}) {
  const sum = new Sha256();
  const piece = 1 << 20;
  for (let at = 0; at < file.size; at += piece) {
    sum.update(new Uint8Array(await file.slice(at, at + piece).arrayBuffer()));
    progress(Math.min(at + piece, file.size));
  }
  return sum.hex();
}

// sha256sum's line: a path with a backslash or a newline has them as "\\" and "\n", its line a
// leading backslash.
export function manifestLine(digest, path) {
  if (!/[\\\n]/.test(path)) return `${digest}  ${path}\n`;
  return `\\${digest}  ${path.replace(/\\/g, '\\\\').replace(/\n/g, '\\n')}\n`;
}

// Byte order of the UTF-8 paths, as zaf sorts its manifest.
function byUtf8(a, b) {
  const x = encoder.encode(a);
  const y = encoder.encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

// Digests every file of items (progress(files, bytes) as it goes) and returns the manifest's own
// plan item (with its own digest), to be uploaded like any file.
export async function manifestItem(items, progress = () => {}) {
  const files = items.filter((i) => i.kind === 'file');
  let done = 0;
  let bytes = 0;
  for (const item of files) {
    const before = bytes;
    item.sha256 = await digestFile(item.file, (n) => progress(done, before + n));
    bytes += item.size;
    progress(++done, bytes);
  }
  const text = [...files].sort((a, b) => byUtf8(a.path, b.path)).map((i) => manifestLine(i.sha256, i.path)).join('');
  const file = new File([text], kManifestName, { type: 'text/plain' });
  return { kind: 'file', path: kManifestName, file, size: file.size, mtime: Math.floor(Date.now() / 1000),
    sha256: new Sha256().update(encoder.encode(text)).hex() };
}
