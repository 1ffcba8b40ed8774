// The lines a job ("burnSession", "burnCopy", "blank", "createImage") sends before its closing line,
// read into a view of its stages, as zaf's Events and Job read them.
//
// Protocol 6 prefixes the lines of a job on several writers with "W" + number + " "; a line is a
// closing "OK"/"ERR", "INFO" or "HINT" text, a tool's line ("CDRECORD ..."), or a coded reply ("101"
// a copy done, "199" the writers' status, "9xx" medium checks).

export function parseLine(raw) {
  const out = { kind: 'other', writer: 0, tag: '', code: 0, text: raw, raw };
  let rest = raw;
  const prefix = /^W(\d{1,3}) /.exec(rest);
  if (prefix) {
    out.writer = parseInt(prefix[1], 10);
    rest = rest.slice(prefix[0].length);
  }
  const blank = rest.indexOf(' ');
  const word = blank < 0 ? rest : rest.slice(0, blank);
  out.tag = word;
  out.text = blank < 0 ? '' : rest.slice(blank + 1);
  if (word === 'OK') out.kind = 'ok';
  else if (word === 'ERR') out.kind = 'err';
  else if (word === 'INFO') out.kind = 'info';
  else if (word === 'HINT') out.kind = 'hint';
  else if (/^\d{3}$/.test(word)) {
    out.kind = 'code';
    out.code = parseInt(word, 10);
  } else if (word.length >= 3 && /^[A-Z]/.test(word)) out.kind = 'tool';
  else {
    out.kind = 'other';
    out.text = rest;
  }
  return out;
}

const kStages = new Set(['writer reserved', 'CD detected', 'making image', 'image ready',
  'cdrecord started', 'growisofs started', 'dvd-format started', 'blanking TOC', 'fixating',
  'verifying', 'CD was closed']);

export function parseHint(text) {
  let m;
  if ((m = /^rank (\d+)/.exec(text))) return { type: 'rank', number: +m[1] };
  if ((m = /^job (\d+)$/.exec(text))) return { type: 'job', number: +m[1] };
  if ((m = /^percentDone ([\d.]+)/.exec(text))) return { type: 'percent', number: +m[1] };
  if ((m = /^KByte ([\d.]+)/.exec(text))) return { type: 'kbyte', number: +m[1] };
  // "Track 01: 12 of 300"
  if ((m = /^Track [^:]*: *([\d.]+) of ([\d.]+)/.exec(text))) return { type: 'track', number: +m[1], total: +m[2] };
  if (text.startsWith('capacity ') || text.startsWith('msinfo ')) return { type: 'other' };
  if (kStages.has(text)) return { type: 'stage' };
  return { type: 'text' };
}

// cdrecord: "Track 01:   12 of  300 MB written (fifo 100%) [buf  99%]  48.0x."; growisofs:
// "  1234567/4700000000 ( 0.0%) @4.0x, remaining 9:59 RBU 100.0% UBU  98.1%"
export function parseToolProgress(text) {
  const p = { speed: -1, fifo: -1 };
  let m = /fifo +([\d.]+)/.exec(text) || /RBU +([\d.]+)/.exec(text);
  if (m) p.fifo = +m[1];
  m = /@([\d.]+)x/.exec(text) || /([\d.]+)x\.?\s*$/.exec(text);
  if (m) p.speed = +m[1];
  return p;
}

// "The CD-writer No. 2 (PLEXTOR ...) was reserved ...": the writer's number and type.
export function parseReservation(text) {
  const m = /No\. (\d+)(?: \(([^)]*)\))?/.exec(text);
  return m ? { number: +m[1], type: m[2] || '' } : null;
}

// A line of "listJobs" or "jobInfo" without its "HINT ": "job id=7 kind=burn writer=1 state=queued
// rank=0 owner=alice medium=CD-R percent=0", "verify=passed" once asked for; null for another line.
export function parseJobLine(text) {
  if (!text.startsWith('job id=')) return null;
  const fields = {};
  for (const word of text.slice(4).split(' ')) {
    const equals = word.indexOf('=');
    if (equals > 0) fields[word.slice(0, equals)] = word.slice(equals + 1);
  }
  return {
    id: +fields.id,
    kind: fields.kind || '',
    writer: +fields.writer || 0,
    state: fields.state || '',
    rank: fields.rank === undefined ? -1 : +fields.rank,
    owner: fields.owner || '',
    medium: fields.medium || '',
    percent: +fields.percent || 0,
    verify: fields.verify || 'none',
  };
}

// The states in which a job holds a writer and works: the server cannot stop it any more.
export const kWorkingStates = new Set(['blanking', 'imaging', 'writing', 'fixating', 'verifying', 'reading']);
export const kEndedStates = new Set(['done', 'failed', 'cancelled']);

// Follows one job: feed() every line; the view holds each writer's stage, the queue rank, the copies
// reported, the messages to show, and the outcome once the closing line came.
export class JobView {
  constructor(kind, medium, copies) {
    this.kind = kind;          // 'burn', 'copy', 'blank', 'image'
    this.medium = medium || 'CD-R';
    this.copies = copies;
    this.writers = new Map();  // number -> { stage, percent, speed, fifo, writtenMB, totalMB, imageKB, no, type }
    this.rank = -1;
    this.id = 0;               // the server's job id, once "HINT job ID" came
    this.onJob = null;         // (id) when it comes
    this.writing = false;
    this.copiesDone = [];      // texts of the 101 replies
    this.messages = [];        // INFO and other texts of the server
    this.outcome = null;       // { ok, text }
    this.onPlaceholder = null; // (text) for the "702" lines of an image
  }

  writer(n) {
    if (!this.writers.has(n)) this.writers.set(n, { stage: '', percent: -1, speed: -1, fifo: -1, no: 0, type: '' });
    return this.writers.get(n);
  }

  feed(raw) {
    const line = parseLine(raw);
    const w = this.writer(line.writer);
    switch (line.kind) {
      case 'ok':
      case 'err':
        this.outcome = { ok: line.kind === 'ok', text: line.text };
        return true;
      case 'info': {
        const r = line.text.includes('reserved') ? parseReservation(line.text) : null;
        if (r) {
          w.no = r.number;
          w.type = r.type;
          w.stage = 'medium';
        }
        this.messages.push(line.text);
        break;
      }
      case 'hint':
        this.hint(w, line.text);
        break;
      case 'tool': {
        if (line.text.includes('MB written') || line.text.includes('@')) {
          const p = parseToolProgress(line.text);
          if (p.speed > 0 && (w.stage === 'writing' || w.stage === 'blanking')) w.speed = p.speed;
          if (p.fifo >= 0 && w.stage === 'writing') w.fifo = p.fifo;
        }
        break;
      }
      case 'code':
        if (line.code === 101) this.copiesDone.push(line.text);
        else if (line.code === 702 && this.onPlaceholder) this.onPlaceholder(line.text);
        else if (line.code >= 901 && line.code <= 905) this.messages.push(line.text);
        else if (line.code !== 199 && line.code !== 701 && line.code !== 702) this.messages.push(line.text);
        break;
      default:
        this.messages.push(raw);
    }
    return false;
  }

  hint(w, text) {
    const h = parseHint(text);
    switch (h.type) {
      case 'rank':
        this.rank = h.number;
        w.stage = 'queue';
        break;
      case 'job':
        this.id = h.number;
        if (this.onJob) this.onJob(h.number);
        break;
      case 'stage':
        if (text === 'writer reserved') w.stage = 'medium';
        else if (text === 'CD detected') w.stage = 'found';
        else if (text === 'making image') {
          w.stage = 'image';
          w.percent = -1;
        } else if (text === 'image ready') w.percent = 100;
        else if (text === 'cdrecord started' || text === 'growisofs started' || text === 'dvd-format started') {
          w.stage = this.kind === 'blank' ? 'blanking' : 'writing';
          w.percent = w.speed = w.fifo = -1;
          this.writing = true;
        } else if (text === 'blanking TOC') {
          w.stage = 'blanking';
          w.percent = -1;
          this.writing = true;
        } else if (text === 'fixating' || text === 'verifying') {
          w.stage = text;
          w.percent = -1;
        }
        break;
      case 'percent':
        if (h.number >= 0 && h.number <= 100) w.percent = h.number;
        break;
      case 'kbyte':
        w.imageKB = h.number;
        break;
      case 'track':
        w.writtenMB = h.number;
        w.totalMB = h.total;
        if (h.total > 0) w.percent = (100 * h.number) / h.total;
        if (!w.stage || w.stage === 'found' || w.stage === 'image') w.stage = 'writing';
        break;
      case 'text':
        this.messages.push(text);
        break;
      default:
        break;
    }
  }

  // The writers that show a stage, in their order.
  active() {
    return [...this.writers.entries()].filter(([, w]) => w.stage).sort((a, b) => a[0] - b[0]);
  }
}
