// Reads files for an upload (upload.js) away from the page's thread, and hashes them: in Chromium a
// file read costs its thread a millisecond of the browser's file machinery, which for thousands of
// small files would hold up the sending, and a large file's SHA-256 takes longer than its bytes'
// way out.
//
// Messages in: { files } once, the File objects this worker reads; { id, file, offset, length, digest }
// a read of file (an index into files), where digest is "whole" (the SHA-256 of these bytes, the whole
// file), "piece" (fed to the file's running digest, in the order asked), "last" (the same, and the
// digest is answered) or absent. Out: { id, bytes, hex } with the bytes handed over, or { id, error }.
//
// A worker kept for digests alone takes { feed, bytes, last }: the bytes (handed over, already sent) fed
// to the running digest of the file feed names, in the order they come, each answered { feed, length }
// (with hex, the file's digest, after the last). So a large file's hashing goes on beside the sending instead of ahead of it.

import { Sha256, sha256Hex } from './sha256.js';

let files = [];
const running = new Map();  // file index -> { digest, chain }

function read(file, offset, length) {
  // A whole file is read without File.slice, which costs more than the read of a small one.
  const part = offset === 0 && length === file.size ? file : file.slice(offset, offset + length);
  return part.arrayBuffer();
}

const feeds = new Map();  // feed -> Sha256

self.onmessage = ({ data }) => {
  if (data.feed !== undefined) {
    let d = feeds.get(data.feed);
    if (!d) {
      d = new Sha256();
      feeds.set(data.feed, d);
    }
    d.update(new Uint8Array(data.bytes));
    let hex;
    if (data.last) {
      feeds.delete(data.feed);
      hex = d.hex();
    }
    self.postMessage({ feed: data.feed, length: data.bytes.byteLength, hex });
    return;
  }
  if (data.files) {
    files = data.files;
    return;
  }
  const { id, file, offset, length, digest } = data;
  const answer = (bytes, hex) => self.postMessage({ id, bytes, hex }, [bytes]);
  const fail = (e) => self.postMessage({ id, error: e.message || String(e) });
  let bytes;
  try {
    bytes = read(files[file], offset, length);
  } catch (e) {
    // Every read is answered, or the upload would wait for it for ever.
    fail(e);
    return;
  }
  if (digest === 'piece' || digest === 'last') {
    let r = running.get(file);
    if (!r) {
      r = { digest: new Sha256(), chain: Promise.resolve() };
      running.set(file, r);
    }
    r.chain = r.chain.then(() => bytes).then((b) => {
      r.digest.update(new Uint8Array(b));
      if (digest === 'last') running.delete(file);
      answer(b, digest === 'last' ? r.digest.hex() : null);
    }, (e) => {
      running.delete(file);
      fail(e);
    });
  } else if (digest === 'whole') {
    bytes.then(async (b) => answer(b, await sha256Hex(new Uint8Array(b))), fail);
  } else {
    bytes.then((b) => answer(b, null), fail);
  }
};
