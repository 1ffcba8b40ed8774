// The server's command protocol over the WebSocket at /ZAFP, as zaf speaks it over TCP.
//
// The server reads command lines in order and answers each with exactly one closing "OK"/"ERR" line,
// taking an upload's announced bytes off the stream even when it refuses the command. So commands
// are sent ahead of their replies and the n-th closing line belongs to the n-th command sent: every
// command waits in `pending` for its closing line, and the lines before it (INFO, HINT, tool lines,
// coded replies) go to that command's onLine. The greeting counts as the first command.
//
// Bytes go out in binary frames, lines and small uploads gathered up to 256 KiB (a piece of 64 KiB
// or more in a frame of its own); the server's binary frames are cut into lines here, and a "701"
// line takes the 2048 raw bytes after it.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export const kHighestProtocol = 6;
const kFlushBytes = 256 * 1024;
const kOwnMessage = 64 * 1024;
const kSector = 2048;

export class ConnectionLost extends Error {}

function isClosing(line) {
  return line === 'OK' || line === 'ERR' || line.startsWith('OK ') || line.startsWith('ERR ');
}

// Argument encoding of protocol 4 and later, as zaf's: "%XX" for characters outside 33-126 and "%",
// "%uXXXX" for those above 255, and a character beyond U+FFFF as its two UTF-16 halves ("%uD83D%uDE00"),
// which the server joins into one; "%" alone is the empty word. The server stores the names as UTF-8.
export function encodeArgument(text) {
  if (text === '') return '%';
  let out = '';
  const hex = (n, digits) => n.toString(16).toUpperCase().padStart(digits, '0');
  // Code units, not characters: a JavaScript string holds a character beyond U+FFFF as its two halves.
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code > 255) {
      out += '%u' + hex(code, 4);
    } else if (code < 33 || code > 126 || code === 37) {
      out += '%' + hex(code, 2);
    } else {
      out += text[i];
    }
  }
  return out;
}

// The server's name encoding read back ("%XX", "%uXXXX").
export function decodeName(text) {
  return text.replace(/%u([0-9A-Fa-f]{4})|%([0-9A-Fa-f]{2})/g, (_, u, b) =>
    String.fromCharCode(parseInt(u || b, 16)));
}

export function commandLine(word, args = []) {
  return [word, ...args.map((a) => encodeArgument(a))].join(' ');
}

export class Connection {
  constructor() {
    this.pending = [];     // commands sent, waiting for their closing line
    this.buffer = new Uint8Array(0);
    this.out = [];         // gathered outgoing pieces
    this.outBytes = 0;
    this.product = '';
    this.greetingTexts = [];
    this.features = new Map();
    this.protocol = 1;
    this.closed = false;
    this.onClose = null;   // (reason) once the connection is gone
    this.onSector = null;  // (number, bytes) for "701" lines and their sector
  }

  // Opens the WebSocket and reads the greeting; throws the server's refusal.
  async open(url) {
    this.ws = new WebSocket(url);
    this.ws.binaryType = 'arraybuffer';
    const greeting = this.expect('greeting');
    await new Promise((resolve, reject) => {
      this.ws.onopen = resolve;
      this.ws.onerror = () => reject(new ConnectionLost('cannot reach ' + url));
    });
    this.ws.onmessage = (event) => this.receive(new Uint8Array(event.data));
    this.ws.onclose = (event) => this.lost(event.reason || 'the server closed the connection');
    this.ws.onerror = null;
    const reply = await greeting;
    for (const line of reply.lines) {
      if (line.startsWith('INFO ')) {
        if (!this.product) this.product = line.slice(5);
        else this.greetingTexts.push(line.slice(5));
      } else if (line.startsWith('HINT ')) {
        const text = line.slice(5);
        const cut = text.search(/[ =]/);
        if (cut < 0) this.features.set(text, '');
        else this.features.set(text.slice(0, cut), text.slice(cut + 1));
      }
    }
    if (!reply.ok) throw new Error(reply.text);
    for (let v = kHighestProtocol; v > 1; --v) {
      if ((await this.command('setProtocol', [String(v)])).ok) {
        this.protocol = v;
        break;
      }
    }
    return reply;
  }

  line(word, args = []) { return commandLine(word, args); }

  has(feature) { return this.features.has(feature); }
  number(feature, fallback) {
    const n = parseInt(this.features.get(feature), 10);
    return Number.isNaN(n) ? fallback : n;
  }

  lost(reason) {
    if (this.closed) return;
    this.closed = true;
    const error = new ConnectionLost(reason);
    for (const p of this.pending.splice(0)) p.reject(error);
    if (this.onClose) this.onClose(reason);
  }

  // A command whose closing line is awaited; onLine sees the lines before it.
  expect(label, onLine = null) {
    return new Promise((resolve, reject) => {
      if (this.closed) {
        reject(new ConnectionLost('the connection is closed'));
        return;
      }
      this.pending.push({ label, onLine, lines: [], resolve, reject });
    });
  }

  // Sends a line (and the data that belongs to it) after what is gathered; the reply is a promise.
  send(line, label = line, onLine = null, data = null) {
    const reply = this.expect(label, onLine);
    this.write(encoder.encode(line + '\n'));
    if (data) this.write(data);
    return reply;
  }

  // A line that has no reply of its own ("cancel" during a job).
  sendUnanswered(line) {
    this.write(encoder.encode(line + '\n'));
    this.flush();
  }

  command(word, args = [], onLine = null) {
    const p = this.send(this.line(word, args), word, onLine);
    this.flush();
    return p;
  }

  write(bytes) {
    if (this.closed) throw new ConnectionLost('the connection is closed');
    this.out.push(bytes);
    this.outBytes += bytes.length;
    if (this.outBytes >= kFlushBytes) this.flush();
  }

  // Small pieces go out gathered into one message; a large one (a piece of a large file) as a message
  // of its own, since gathering it would copy it once more on the page's thread.
  flush() {
    if (this.outBytes === 0 || this.closed) return;
    let gathered = [];
    let gatheredBytes = 0;
    const sendGathered = () => {
      if (gathered.length === 1) {
        this.ws.send(gathered[0]);
      } else if (gathered.length > 1) {
        const frame = new Uint8Array(gatheredBytes);
        let at = 0;
        for (const piece of gathered) {
          frame.set(piece, at);
          at += piece.length;
        }
        this.ws.send(frame);
      }
      gathered = [];
      gatheredBytes = 0;
    };
    for (const piece of this.out) {
      if (piece.length >= kOwnMessage) {
        sendGathered();
        this.ws.send(piece);
      } else {
        gathered.push(piece);
        gatheredBytes += piece.length;
      }
    }
    sendGathered();
    this.out = [];
    this.outBytes = 0;
  }

  // Bytes the browser holds that have not gone out yet.
  get unsent() { return this.ws ? this.ws.bufferedAmount + this.outBytes : 0; }

  receive(bytes) {
    let data = bytes;
    if (this.buffer.length > 0) {
      data = new Uint8Array(this.buffer.length + bytes.length);
      data.set(this.buffer);
      data.set(bytes, this.buffer.length);
    }
    let at = 0;
    while (at < data.length) {
      const end = data.indexOf(10, at);
      if (end < 0) break;
      let stop = end;
      if (stop > at && data[stop - 1] === 13) --stop;
      const line = decoder.decode(data.subarray(at, stop));
      if (line.startsWith('701 ')) {
        // "701 sector N": the raw sector follows the line.
        if (data.length < end + 1 + kSector) break;
        const sector = data.slice(end + 1, end + 1 + kSector);
        at = end + 1 + kSector;
        // Not kept among the command's lines: an image has millions of them.
        if (this.onSector) this.onSector(parseInt(line.replace(/^701 (\D*)/, ''), 10), sector);
        continue;
      }
      at = end + 1;
      this.take(line);
    }
    this.buffer = at < data.length ? data.slice(at) : new Uint8Array(0);
  }

  take(line) {
    const p = this.pending[0];
    if (!isClosing(line)) {
      if (p) {
        p.lines.push(line);
        if (p.onLine) p.onLine(line);
      }
      return;
    }
    if (!p) return;  // a closing line no one asked for: the server's own bookkeeping
    this.pending.shift();
    const ok = line.startsWith('OK');
    p.lines.push(line);
    p.resolve({ ok, line, text: line.replace(/^(OK|ERR) ?/, ''), lines: p.lines, label: p.label });
  }

  // Says "quit" and closes (at most a second of waiting).
  async close() {
    if (this.closed) return;
    try {
      await Promise.race([this.command('quit'), new Promise((r) => setTimeout(r, 1000))]);
    } catch (e) {
      // The connection went meanwhile: nothing left to close.
    }
    this.closed = true;
    this.ws.close(1000);
  }
}

// Commands sent ahead of their replies, within a window of commands and of unanswered data bytes.
// After the first "ERR" nothing more is begun and the replies still due are collected.
export class Pipeline {
  constructor(connection, { window = 64, byteWindow = 16 << 20 } = {}) {
    this.connection = connection;
    this.window = window;
    this.byteWindow = byteWindow;
    this.inFlight = [];      // { reply, bytes }
    this.inFlightBytes = 0;
    this.failure = null;     // { label, text }
    this.replies = 0;
    this.onLine = null;
  }

  get failed() { return this.failure !== null; }

  track(reply, label, bytes) {
    const entry = { bytes };
    const settle = (failure) => {
      this.replies++;
      this.inFlightBytes -= bytes;
      this.inFlight.splice(this.inFlight.indexOf(entry), 1);
      if (failure && !this.failure) this.failure = failure;
    };
    entry.done = reply.then(
      (r) => settle(r.ok ? null : { label, text: r.text }),
      (e) => settle({ label, text: e.message, lost: true }));
    this.inFlight.push(entry);
    this.inFlightBytes += bytes;
  }

  // Waits until a command of dataBytes may start; false once one has failed.
  async room(dataBytes) {
    while (!this.failure && this.inFlight.length > 0 &&
           (this.inFlight.length >= this.window || this.inFlightBytes + dataBytes > this.byteWindow)) {
      this.connection.flush();
      await this.inFlight[0].done;
    }
    // The browser's own send buffer is held small too, so that reads keep pace with the network.
    while (!this.failure && this.connection.unsent > 8 << 20) {
      this.connection.flush();
      await new Promise((r) => setTimeout(r, 5));
    }
    return !this.failure;
  }

  // A command with its data (Uint8Array or null); false, sending nothing, once one has failed.
  async begin(line, label, data = null, announced = data ? data.length : 0) {
    if (!(await this.room(announced))) return false;
    const onLine = this.onLine ? (l) => this.onLine(label, l) : null;
    this.track(this.connection.send(line, label, onLine, data), label, announced);
    return true;
  }

  // Data of the command begun last, beyond what begin() carried.
  data(bytes) { this.connection.write(bytes); }

  async drain() {
    this.connection.flush();
    while (this.inFlight.length > 0) await this.inFlight[0].done;
  }
}
