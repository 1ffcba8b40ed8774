// Rebuilds an ISO image from the "createImage" stream into a file the person chose: each "701 sector
// N" line brings one 2048-byte sector, and a "702 SIZE WORD" line stands for a placeholder file
// ("putDummy") whose sectors the server left out, filled here from the local file, then zeros to the
// sector's end. The stream is in image order, so the sectors go one after the other; a sector's
// number must lie between the count of sectors received and the place they have reached (the
// protocol counts a placeholder's sectors in, a server that does not is accepted too).
//
// Writes go through a FileSystemWritableFileStream (File System Access API) at their positions, a
// MiB at a time, in the order the stream brought them, so that an image of any size never has to
// fit in memory; the file appears under its name only when close() completes it.

export const kSector = 2048;
const kChunk = 1 << 20;
const kRead = 1 << 20;

export function canSaveFiles() {
  return typeof window.showSaveFilePicker === 'function';
}

export class ImageWriter {
  // placeholders: word ("p1") -> File
  constructor(writable, placeholders) {
    this.writable = writable;
    this.placeholders = placeholders;
    this.position = 0;        // sectors in the image so far
    this.received = 0;        // of them sent by the server
    this.buffer = new Uint8Array(kChunk);
    this.used = 0;
    this.written = 0;         // bytes handed to the file
    this.chain = Promise.resolve();
    this.error = null;
  }

  get bytes() { return this.position * kSector; }

  // Runs step after everything queued before it; the first failure stops the rest.
  queue(step) {
    this.chain = this.chain.then(() => (this.error ? null : step())).catch((e) => {
      if (!this.error) this.error = e;
    });
  }

  async put(bytes) {
    let at = 0;
    while (at < bytes.length) {
      const n = Math.min(bytes.length - at, kChunk - this.used);
      this.buffer.set(bytes.subarray(at, at + n), this.used);
      this.used += n;
      at += n;
      if (this.used === kChunk) await this.flush();
    }
  }

  async flush() {
    if (this.used === 0) return;
    const data = this.buffer.slice(0, this.used);
    this.used = 0;
    await this.writable.write({ type: 'write', position: this.written, data });
    this.written += data.length;
  }

  sector(number, bytes) {
    if (number < this.received + 1 || number > this.position + 1) {
      if (!this.error) this.error = new Error(`the server sent sector ${number} where sector ${this.position + 1} belongs`);
      return;
    }
    this.position++;
    this.received++;
    this.queue(() => this.put(bytes));
  }

  // text: the 702 line's text, "SIZE WORD".
  placeholder(text) {
    const m = /^(\d+) (\S+)$/.exec(text);
    const file = m ? this.placeholders.get(m[2]) : undefined;
    if (!file || file.size !== Number(m[1])) {
      if (!this.error) this.error = new Error('the image holds a placeholder the page did not upload: ' + text);
      return;
    }
    const sectors = Math.ceil(file.size / kSector);
    this.position += sectors;
    this.queue(async () => {
      for (let at = 0; at < file.size; at += kRead) {
        const piece = new Uint8Array(await file.slice(at, Math.min(file.size, at + kRead)).arrayBuffer());
        if (piece.length === 0) throw new Error(file.name + ' became shorter since it was measured');
        await this.put(piece);
      }
      await this.put(new Uint8Array(sectors * kSector - file.size));
    });
  }

  // Completes the file; throws what went wrong on the way.
  async close() {
    this.queue(() => this.flush());
    await this.chain;
    if (this.error) {
      await this.writable.abort().catch(() => null);
      throw this.error;
    }
    await this.writable.close();
  }

  async abort() {
    await this.chain;
    await this.writable.abort().catch(() => null);
  }
}
