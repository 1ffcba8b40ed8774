// Sends an upload plan (tree.js) into the open spool session through a Pipeline, as zaf does: "mkdir"
// for a folder, "putFile" with the data for a file up to 4 MiB, and for a larger one "putFileStart",
// "putFileContinue" in 4 MiB pieces and "putFileEnd", each piece read with File.slice, never the whole
// file. Modes go in octal, times in seconds.
//
// It stops at the first refusal (naming the file), at a file the browser cannot read (its announced
// bytes are completed with zeros, so the server stays in step) and when stopped from outside; the
// replies still due are collected first.

import { Pipeline, commandLine } from './protocol.js';

export const kPiece = 4 << 20;
const kRead = 1 << 20;
const kMaxLine = 1023;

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
    const results = await Promise.all(batch.map((i) =>
      i.file.slice(0, 1).arrayBuffer().then(() => null, (e) => ({ path: i.path, reason: e.message }))));
    const bad = results.find((r) => r);
    if (bad) return bad;
  }
  return null;
}

// The reads of an upload, in the order the upload needs them, started ahead of it: a browser's file
// read is a round trip to its file machinery, so thousands of small files, or the MiB pieces of a
// large one, read one after the other would leave the connection idle between them.
class ReadAhead {
  constructor(items, { count = 32, bytes = 32 << 20 } = {}) {
    this.chunks = this.walk(items);
    this.queue = [];  // { item, offset, length, bytes: Promise }
    this.count = count;
    this.budget = bytes;
    this.queued = 0;
  }

  * walk(items) {
    for (const item of items) {
      if (item.kind === 'dir' || item.placeholder) continue;
      for (let offset = 0; offset < item.size; offset += kRead)
        yield { item, offset, length: Math.min(kRead, item.size - offset) };
    }
  }

  fill() {
    while (this.queue.length < this.count && this.queued < this.budget) {
      const next = this.chunks.next();
      if (next.done) return;
      const c = next.value;
      // A failure is kept as the result, to be reported when its turn comes.
      c.bytes = c.item.file.slice(c.offset, c.offset + c.length).arrayBuffer()
        .then((b) => new Uint8Array(b), (e) => e);
      this.queue.push(c);
      this.queued += c.length;
    }
  }

  // The bytes (or the Error) of the length bytes of item from offset.
  async read(item, offset, length) {
    this.fill();
    while (this.queue.length > 0 && !(this.queue[0].item === item && this.queue[0].offset === offset)) {
      this.queued -= this.queue.shift().length;  // skipped by a stop: no longer wanted
    }
    let result;
    if (this.queue.length > 0 && this.queue[0].length === length) {
      const c = this.queue.shift();
      this.queued -= c.length;
      result = await c.bytes;
    } else {
      result = await item.file.slice(offset, offset + length).arrayBuffer().then((b) => new Uint8Array(b), (e) => e);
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
    this.reads = new ReadAhead(items);
  }

  stop() { this.stopped = true; }

  // The file's SHA-256 as the last word of its upload, when the page has it and the server takes it.
  digest(item) { return item.sha256 && this.connection.has('sha256') ? [item.sha256] : []; }

  report(force) {
    const now = performance.now();
    if (!force && now - this.lastReport < 100) return;
    this.lastReport = now;
    this.progress({ files: this.files, totalFiles: this.totalFiles, bytes: this.bytes,
                    totalBytes: this.totalBytes, seconds: (now - this.start) / 1000 });
  }

  async run() {
    this.start = performance.now();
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

  // count bytes of item's file from offset, read in pieces; zeros once reading has failed.
  async readInto(item, offset, count) {
    let done = 0;
    while (done < count) {
      const want = Math.min(kRead, count - done);
      let bytes = null;
      if (!this.localError) {
        bytes = await this.reads.read(item, offset + done, want);
        if (bytes instanceof Error) {
          this.localError = 'cannot read ' + item.path + ': ' + bytes.message;
          bytes = null;
        } else if (bytes.length < want) {
          this.localError = item.path + ' became shorter during the upload';
          bytes = null;
        }
      }
      if (!bytes) bytes = new Uint8Array(want);
      this.pipeline.data(bytes);
      done += want;
      this.bytes += want;
      this.report(false);
    }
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
      // Small files travel with their line in the same frame.
      const line = this.connection.line('putFile', [item.path, String(size), '644', String(item.mtime),
        ...this.digest(item)]);
      if (size <= kRead) {
        let data = null;
        if (size > 0) {
          const read = await this.reads.read(item, 0, size);
          if (read instanceof Error) this.localError = 'cannot read ' + item.path + ': ' + read.message;
          else if (read.length === size) data = read;
          else this.localError = item.path + ' became shorter during the upload';
        }
        // What could not be read goes as zeros, so that the server stays in step.
        await this.pipeline.begin(line, item.path, data || new Uint8Array(size));
        this.bytes += size;
      } else {
        await this.pipeline.begin(line, item.path, null, size);
        await this.readInto(item, 0, size);
      }
      this.files++;
      return;
    }
    if (!(await this.pipeline.begin(this.connection.line('putFileStart', [item.path]), item.path))) return;
    for (let offset = 0; offset < size; offset += kPiece) {
      const piece = Math.min(kPiece, size - offset);
      if (!(await this.pipeline.begin(this.connection.line('putFileContinue', [String(piece)]), item.path, null, piece)))
        return;
      await this.readInto(item, offset, piece);
      if (this.stopped || this.localError) return;
    }
    await this.pipeline.begin(this.connection.line('putFileEnd', ['644', String(item.mtime), ...this.digest(item)]),
      item.path);
    this.files++;
  }
}
