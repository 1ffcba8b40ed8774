// Sends an upload plan (tree.js) into the open spool session through a Pipeline, as zaf does: "mkdir"
// for a folder, "putFile" with the data for a file up to 4 MiB, and for a larger one "putFileStart",
// "putFileContinue" in 4 MiB pieces and "putFileEnd", each piece read with File.slice, never the whole
// file. Modes go in octal, times in seconds.
//
// Where the greeting offers "HINT sha256", each file's SHA-256 goes with it, as zaf sends it: a file
// sent whole is read and hashed before its "putFile" line (crypto.subtle where the browser has it,
// else sha256.js), a file sent in pieces is hashed piece by piece (sha256.js) and its digest ends
// "putFileEnd". Reads and digests are made in workers; a piece is handed to the digest's own worker
// once it is sent, so that hashing, reading and sending go on side by side.
//
// It stops at the first refusal (naming the file), at a file the browser cannot read (its announced
// bytes are completed with zeros, so the server stays in step) and when stopped from outside; the
// replies still due are collected first.

import { Pipeline, commandLine } from './protocol.js';
import { Sha256, sha256Hex } from './sha256.js';

export const kPiece = 4 << 20;
// Reads of 4 MiB: Chromium reads a large file about half as fast in pieces of 1 MiB.
const kRead = kPiece;
const kMaxLine = 1023;
// Bytes handed to the digest's worker and not yet hashed: beyond this the sending waits for it.
const kFeedBudget = 32 << 20;

export class UploadFailed extends Error {}

function octal(n) { return n.toString(8); }

// Problems found before anything is sent: lines the server would not read, files that cannot be read.
export async function checkPlan(items) {
  for (const item of items.filter((i) => i.kind !== 'track')) {
    // The longer of the two encodings counts.
    const line = item.kind === 'dir'
      ? commandLine('mkdir', [item.path, '755', String(item.mtime)], true)
      : commandLine('putFile', [item.path, String(item.size), '644', String(item.mtime)], true);
    if (new TextEncoder().encode(line).length > kMaxLine) return { path: item.path, reason: 'name too long' };
  }
  const files = items.filter((i) => i.kind !== 'dir');
  for (let at = 0; at < files.length; at += 64) {
    const batch = files.slice(at, at + 64);
    // A small file is read whole: File.slice would cost more than its bytes.
    const results = await Promise.all(batch.map((i) => (i.file.size <= 1 << 20 ? i.file : i.file.slice(0, 1))
      .arrayBuffer().then(() => null, (e) => ({ path: i.path, reason: e.message }))));
    const bad = results.find((r) => r);
    if (bad) return bad;
  }
  return null;
}

// The reads of an upload, in the order the upload needs them, started ahead of it: a browser's file
// read is a round trip to its file machinery, so thousands of small files, or the pieces of a large
// one, read one after the other would leave the connection idle between them. The reads (and the
// digests, with withDigests) are made by workers (read-worker.js), each file by one of them; where
// the browser starts no worker, here.
class ReadAhead {
  constructor(items, { withDigests = false, count = 64, bytes = 48 << 20, workers = 4 } = {}) {
    this.withDigests = withDigests;
    this.chunks = this.walk(items);
    this.queue = [];  // { item, offset, length, digest, result: Promise }
    this.count = count;
    this.budget = bytes;
    this.queued = 0;
    this.waiting = new Map();  // request id -> resolve
    this.nextId = 1;
    this.workers = [];
    this.place = new Map();  // item -> { worker, index }
    this.running = new Map();  // item -> { digest, chain } of a file hashed in pieces here
    this.digester = null;  // the worker that hashes the pieces of large files, once sent
    this.feeds = new Map();  // item -> feed number
    this.hexes = new Map();  // feed number -> resolve(hex)
    this.fed = 0;  // bytes handed to the digester and not yet hashed
    this.fedWaiters = [];
    const readable = items.filter((i) => i.kind !== 'dir' && !i.placeholder);
    try {
      if (withDigests && readable.some((i) => i.kind === 'file' && i.size > kPiece)) {
        this.digester = new Worker(new URL('./read-worker.js', import.meta.url), { type: 'module' });
        this.digester.onmessage = ({ data }) => {
          this.fed -= data.length;
          if (data.hex !== undefined) {
            this.hexes.get(data.feed)(data.hex);
            this.hexes.delete(data.feed);
          }
          for (const wake of this.fedWaiters.splice(0)) wake();
        };
        // A digest that cannot be made is left out rather than waited for.
        this.digester.onerror = () => {
          for (const resolve of this.hexes.values()) resolve(null);
          this.hexes.clear();
          this.fed = 0;
          for (const wake of this.fedWaiters.splice(0)) wake();
        };
      }
      for (let w = 0; w < Math.min(workers, readable.length); w++) {
        const worker = new Worker(new URL('./read-worker.js', import.meta.url), { type: 'module' });
        worker.onmessage = ({ data }) => {
          const resolve = this.waiting.get(data.id);
          this.waiting.delete(data.id);
          resolve(data.error !== undefined ? new Error(data.error) : { bytes: new Uint8Array(data.bytes), hex: data.hex });
        };
        this.workers.push(worker);
      }
    } catch (e) {
      this.close();
    }
    if (this.workers.length > 0) {
      const shares = this.workers.map(() => []);
      readable.forEach((item, n) => {
        const w = n % this.workers.length;
        this.place.set(item, { worker: this.workers[w], index: shares[w].length });
        shares[w].push(item.file);
      });
      this.workers.forEach((worker, w) => worker.postMessage({ files: shares[w] }));
    }
  }

  close() {
    for (const worker of this.workers) worker.terminate();
    this.workers = [];
    if (this.digester) this.digester.terminate();
    this.digester = null;
  }

  // Whether the pieces of item are hashed by the digester (fed by the Uploader once sent) instead of
  // by their reads.
  fedPieces(item) { return this.digester !== null && this.place.has(item); }

  // Hands bytes (a piece of item already sent, whole in its buffer, which is given away) to the
  // digester; with last the promise of the file's digest is returned.
  async feed(item, bytes, last) {
    while (this.digester && this.fed > kFeedBudget) await new Promise((r) => this.fedWaiters.push(r));
    if (!this.digester) return null;
    let feed = this.feeds.get(item);
    if (feed === undefined) {
      feed = this.feeds.size;
      this.feeds.set(item, feed);
    }
    const hex = last ? new Promise((resolve) => this.hexes.set(feed, resolve)) : null;
    this.fed += bytes.length;
    this.digester.postMessage({ feed, bytes: bytes.buffer, last }, [bytes.buffer]);
    return hex;
  }

  * walk(items) {
    for (const item of items) {
      if (item.kind === 'dir' || item.placeholder) continue;
      for (let offset = 0; offset < item.size; offset += kRead) {
        const length = Math.min(kRead, item.size - offset);
        let digest;
        if (this.withDigests && item.kind !== 'track')
          digest = item.size <= kPiece ? 'whole' : offset + length < item.size ? 'piece' : 'last';
        yield { item, offset, length, digest };
      }
    }
  }

  // { bytes, hex } (hex for a whole file and a file's last piece, with digests) or the Error.
  start(c) {
    const place = this.place.get(c.item);
    if (place) {
      const id = this.nextId++;
      const fed = (c.digest === 'piece' || c.digest === 'last') && this.digester;
      place.worker.postMessage({ id, file: place.index, offset: c.offset, length: c.length,
                                 digest: fed ? undefined : c.digest });
      return new Promise((resolve) => this.waiting.set(id, resolve));
    }
    const file = c.item.file;
    const part = c.offset === 0 && c.length === file.size ? file : file.slice(c.offset, c.offset + c.length);
    const read = part.arrayBuffer();
    if (c.digest === 'piece' || c.digest === 'last') {
      // The pieces are hashed in their order, whatever order their reads end in.
      let r = this.running.get(c.item);
      if (!r) {
        r = { digest: new Sha256(), chain: Promise.resolve() };
        this.running.set(c.item, r);
      }
      if (c.digest === 'last') this.running.delete(c.item);
      r.chain = r.chain.then(() => read).then((b) => {
        const bytes = new Uint8Array(b);
        r.digest.update(bytes);
        return { bytes, hex: c.digest === 'last' ? r.digest.hex() : null };
      }, (e) => e);
      return r.chain;
    }
    return read.then(async (b) => {
      const bytes = new Uint8Array(b);
      return { bytes, hex: c.digest === 'whole' ? await sha256Hex(bytes) : null };
    }, (e) => e);
  }

  fill() {
    while (this.queue.length < this.count && this.queued < this.budget) {
      const next = this.chunks.next();
      if (next.done) return;
      const c = next.value;
      // A failure is kept as the result, to be reported when its turn comes.
      c.result = this.start(c);
      this.queue.push(c);
      this.queued += c.length;
    }
  }

  // The read of the length bytes of item from offset, as start() gives it.
  async read(item, offset, length) {
    this.fill();
    while (this.queue.length > 0 && !(this.queue[0].item === item && this.queue[0].offset === offset)) {
      this.queued -= this.queue.shift().length;  // skipped by a stop: no longer wanted
    }
    let result;
    if (this.queue.length > 0 && this.queue[0].length === length) {
      const c = this.queue.shift();
      this.queued -= c.length;
      result = await c.result;
    } else {
      result = await this.start({ item, offset, length, digest: undefined });
    }
    this.fill();
    return result;
  }
}

export class Uploader {
  // progress({files, totalFiles, bytes, totalBytes, seconds}) is called as the upload goes.
  constructor(connection, items, progress) {
    this.connection = connection;
    this.items = items;
    this.progress = progress;
    this.pipeline = new Pipeline(connection);
    this.stopped = false;
    this.localError = null;
    this.files = 0;
    this.bytes = 0;
    this.totalFiles = items.filter((i) => i.kind !== 'dir').length;
    this.totalBytes = items.reduce((s, i) => s + (i.placeholder ? 0 : i.size || 0), 0);
    this.lastReport = 0;
    this.withDigests = connection.has('sha256');
    this.reads = null;
  }

  stop() { this.stopped = true; }

  report(force) {
    const now = performance.now();
    if (!force && now - this.lastReport < 100) return;
    this.lastReport = now;
    this.progress({ files: this.files, totalFiles: this.totalFiles, bytes: this.bytes,
                    totalBytes: this.totalBytes, seconds: (now - this.start) / 1000 });
  }

  async run() {
    this.start = performance.now();
    this.reads = new ReadAhead(this.items, { withDigests: this.withDigests });
    for (const item of this.items) {
      if (this.stopped || this.localError || this.pipeline.failed) break;
      if (item.kind === 'dir') {
        await this.pipeline.begin(this.connection.line('mkdir', [item.path, '755', String(item.mtime)]), item.path);
      } else {
        await this.sendFile(item);
      }
      this.report(false);
    }
    await this.pipeline.drain();
    this.reads.close();
    this.report(true);
    if (this.pipeline.failure && this.pipeline.failure.lost) throw new UploadFailed(this.pipeline.failure.text);
    if (this.stopped) return false;
    if (this.localError) throw new UploadFailed(this.localError);
    if (this.pipeline.failed) {
      const f = this.pipeline.failure;
      throw new UploadFailed(f.label + ': ' + f.text);
    }
    return true;
  }

  // The bytes of the read of length bytes of item from offset, null once reading has failed (the
  // failure kept in localError); hex is given the digest the read came with.
  async readPart(item, offset, length, hex = () => {}) {
    if (this.localError) return null;
    const read = await this.reads.read(item, offset, length);
    if (read instanceof Error) {
      this.localError = 'cannot read ' + item.path + ': ' + read.message;
      return null;
    }
    if (read.bytes.length < length) {
      this.localError = item.path + ' became shorter during the upload';
      return null;
    }
    hex(read.hex);
    return read.bytes;
  }

  // count bytes of item's file from offset, read in pieces; zeros once reading has failed. Returns
  // the digest of the file (or its promise) that came with its last piece, if any.
  async readInto(item, offset, count) {
    let done = 0;
    let digest = null;
    const fed = this.withDigests && item.kind === 'file' && this.reads.fedPieces(item);
    while (done < count) {
      const want = Math.min(kRead, count - done);
      const bytes = await this.readPart(item, offset + done, want, (h) => { digest = h; });
      this.pipeline.data(bytes || new Uint8Array(want));
      if (bytes && fed) {
        // Sent (the WebSocket copies what it is given) before its buffer is given away.
        this.connection.flush();
        const hex = await this.reads.feed(item, bytes, offset + done + want === item.size);
        if (hex) digest = hex;
      }
      done += want;
      this.bytes += want;
      this.report(false);
    }
    return digest;
  }

  // An audio track: "putTrack TYPE" with its first piece, "putTrack continue" with the others.
  async sendTrack(item) {
    const size = item.size;
    for (let offset = 0; offset < size || offset === 0; offset += kPiece) {
      const piece = Math.min(kPiece, size - offset);
      const line = this.connection.line('putTrack', [offset === 0 ? item.type : 'continue', String(piece)]);
      if (!(await this.pipeline.begin(line, item.path, null, piece))) return;
      await this.readInto(item, offset, piece);
      if (this.stopped || this.localError || size === 0) break;
    }
    this.files++;
  }

  async sendFile(item) {
    if (item.placeholder) {
      // The page fills the file into the image itself ("702"); only its place is uploaded.
      const line = this.connection.line('putDummy',
        [item.path, String(item.size), '644', String(item.mtime), item.placeholder]);
      await this.pipeline.begin(line, item.path);
      this.files++;
      return;
    }
    if (item.kind === 'track') {
      await this.sendTrack(item);
      return;
    }
    const size = item.size;
    if (size <= kPiece) {
      if (!(await this.pipeline.room(size))) return;
      let digest = null;
      const data = size > 0 ? await this.readPart(item, 0, size, (h) => { digest = h; }) : new Uint8Array(0);
      const args = [item.path, String(size), '644', String(item.mtime)];
      if (this.withDigests && data) args.push(digest || (await sha256Hex(data)));
      // Small files travel with their line in the same frame; what could not be read goes as zeros,
      // so that the server stays in step.
      await this.pipeline.begin(this.connection.line('putFile', args), item.path, data || new Uint8Array(size));
      this.bytes += size;
      this.files++;
      return;
    }
    if (!(await this.pipeline.begin(this.connection.line('putFileStart', [item.path]), item.path))) return;
    let digest = null;
    for (let offset = 0; offset < size; offset += kPiece) {
      const piece = Math.min(kPiece, size - offset);
      if (!(await this.pipeline.begin(this.connection.line('putFileContinue', [String(piece)]), item.path, null, piece)))
        return;
      digest = await this.readInto(item, offset, piece);
      if (this.stopped || this.localError) return;
    }
    const args = ['644', String(item.mtime)];
    digest = await digest;
    if (this.withDigests && digest) args.push(digest);
    await this.pipeline.begin(this.connection.line('putFileEnd', args), item.path);
    this.files++;
  }
}
