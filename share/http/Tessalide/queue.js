// The server's job table as the page uses it (greeting feature "jobs"): "listJobs" for the queue of
// every writer, "jobInfo ID" to follow a job again after a reload or a lost connection, as zaf attach
// does, and "cancelJob ID" to end the wait of a job the page does not run itself.
//
// The server drops a job that waits for a writer or a medium once its client has gone, and finishes a
// disc being written without it; either way the job's end stays readable by its id for an hour. So
// the page remembers the id of the job it started (in localStorage: a reload, another tab or a new
// window of the same browser finds it) until it has read the job's end.

import { parseJobLine, kWorkingStates, kEndedStates } from './job.js';

const kRemembered = 'tessalide.job';

// { id, kind, medium, user, at } of the job started last from this browser, or null.
export function remembered() {
  try {
    const job = JSON.parse(localStorage.getItem(kRemembered));
    return job && Number.isInteger(job.id) ? job : null;
  } catch (e) {
    return null;  // storage switched off or its value spoilt: nothing to offer
  }
}

export function remember(job) {
  try {
    localStorage.setItem(kRemembered, JSON.stringify(job));
  } catch (e) {
    // Storage switched off: a reload then cannot offer the job again, nothing else is lost.
  }
}

export function forget(id) {
  const job = remembered();
  if (job && job.id === id) {
    try {
      localStorage.removeItem(kRemembered);
    } catch (e) {
      // As above.
    }
  }
}

// Whether the server's job id is still the remembered job: ids start again at 1 when the server
// restarts, so a job of another kind, medium or owner (where the server names it), or one that ended
// before it was started (give or take the clocks' difference), is another's.
const kClockSlack = 5 * 60 * 1000;
export function isRemembered(job, info) {
  const owner = info.job.owner;
  const sameOwner = owner === '-' || (job.user ? owner === job.user : owner.startsWith('anonymous@'));
  return sameOwner && info.job.kind === job.kind && info.job.medium === job.medium &&
    !(info.endedAt && info.endedAt < job.at - kClockSlack);
}

// The job commands on a connection that connection() gives (opened and logged in as the page is).
export class JobDesk {
  constructor(connection) {
    this.connection = connection;
  }

  async ask(word, args = []) {
    const c = await this.connection();
    return c.command(word, args);
  }

  // Every job's line (a job that waits for several writers has one per writer).
  async list() {
    const r = await this.ask('listJobs');
    if (!r.ok) throw new Error(r.text);
    return r.lines.filter((l) => l.startsWith('HINT ')).map((l) => parseJobLine(l.slice(5))).filter((j) => j);
  }

  // { job, ended, result } of job id; null for an id the server does not know (any more).
  async info(id) {
    const r = await this.ask('jobInfo', [String(id)]);
    if (!r.ok) {
      if (r.text.startsWith('unknown job')) return null;
      throw new Error(r.text);
    }
    const out = { job: null, ended: false, result: '', endedAt: 0 };
    for (const line of r.lines) {
      if (!line.startsWith('HINT ')) continue;
      const text = line.slice(5);
      if (text.startsWith('result ')) {
        out.result = text.slice(7);
        out.ended = true;
      } else if (text.startsWith('ended ')) {
        out.endedAt = parseInt(text.slice(6), 10) * 1000;
      } else if (!out.job) {
        out.job = parseJobLine(text);
      }
    }
    if (!out.job) throw new Error(r.text || 'jobInfo ' + id);
    if (kEndedStates.has(out.job.state)) out.ended = true;
    return out;
  }

  // The server's reply: "OK job ID cancelled" or its refusal.
  cancel(id) { return this.ask('cancelJob', [String(id)]); }
}

// Calls step() now and then every `millis` after it has finished, until stop().
export class Poll {
  constructor(step, millis) {
    this.step = step;
    this.millis = millis;
    this.running = false;
    this.round = 0;  // a loop that was stopped ends even when the poll was started again meanwhile
    this.soon = false;  // now() came during a step: the next one follows without a pause
    this.timer = null;
    this.wake = null;
  }

  start() {
    if (this.running) return;
    this.running = true;
    this.loop(++this.round);
  }

  async loop(round) {
    while (this.running && round === this.round) {
      this.soon = false;
      try {
        await this.step();
      } catch (e) {
        // A step shows its own failure; the poll goes on and tries again.
      }
      if (!this.running || round !== this.round) break;
      if (this.soon) continue;
      await new Promise((resolve) => {
        this.wake = resolve;
        this.timer = setTimeout(resolve, this.millis);
      });
      this.wake = null;
    }
  }

  // Runs the next step at once.
  now() {
    this.soon = true;
    if (this.wake) {
      clearTimeout(this.timer);
      this.wake();
    }
  }

  stop() {
    this.running = false;
    this.now();
  }
}

// "Insert a blank CD-R into writer 1", "Writing on writer 1": where a job stands, as the progress
// view says it of the page's own job.
export function stateText(job, T) {
  const w = job.writer;
  switch (job.state) {
    case 'reserved':
      return job.kind === 'blank' ? T('insertBlank', job.medium, w) : T('insert', job.medium, w);
    case 'imaging':
      return T('image');
    case 'reading':
      return T('readingDisc', w);
    case 'blanking':
    case 'writing':
    case 'fixating':
    case 'verifying':
      return T(job.state, w);
    default:
      return shortState(job, T);
  }
}

// A job's state in a list: "queued, 1 ahead", "waiting for the medium", "writing 42%".
const kStateWords = {
  queued: 'stQueued', reserved: 'stReserved', blanking: 'stBlanking', imaging: 'stImaging',
  writing: 'stWriting', fixating: 'stFixating', verifying: 'stVerifying', reading: 'stReading',
  done: 'stDone', failed: 'stFailed', cancelled: 'stCancelled',
};
export function shortState(job, T) {
  const key = kStateWords[job.state];
  if (!key) return job.state;
  return T(key, job.rank) + (kWorkingStates.has(job.state) ? ` ${job.percent}%` : '');
}

// The verify verdict of a job as a sentence; '' when none was asked for.
export function verdictText(verify, T) {
  switch (verify) {
    case 'passed': return T('verifyPassed');
    case 'failed': return T('verdictFailed');
    case 'skipped': return T('verifySkipped');
    case 'not-reached': return T('verifyNotReached');
    case 'running': return T('verifyRunning');
    default: return '';
  }
}

// The final message of a job that ended: "done (cdrecord success), verified" or what ended it.
export function endText(info, T) {
  const job = info.job;
  const verdict = verdictText(job.verify, T);
  const tail = verdict ? '; ' + verdict : '';
  if (job.state === 'done') return T('done') + (info.result ? ` (${info.result})` : '') + tail;
  if (job.state === 'cancelled') return T('jobCancelled', job.id, info.result) + tail;
  return T('jobFailed', job.id, info.result) + tail;
}

export const isWorking = (job) => kWorkingStates.has(job.state);

// The progress view's lines for job mine: each writer it waits for or holds, with the jobs there in
// their order ("Writer 1: job 3 (alice, waiting for the medium), job 7 (yours, queued)").
export function writerQueues(jobs, mine, T) {
  const writers = [...new Set(jobs.filter((j) => j.id === mine && j.writer > 0).map((j) => j.writer))].sort(
    (a, b) => a - b);
  return writers.map((w) => {
    const here = jobs.filter((j) => j.writer === w).sort((a, b) => a.rank - b.rank);
    const names = here.map((j) => (j.id === mine ? T('queueMine', j.id, shortState(j, T))
      : T('queueOther', j.id, j.owner === '-' ? T('someone') : j.owner, shortState(j, T))));
    return T('writerQueue', w, names.join(', '));
  });
}

// The queue view's rows: writer, job, owner, state, medium, percent; actions(job) gives a row's
// buttons (those of the page's own jobs).
export function jobRows(jobs, T, actions) {
  return jobs.map((job) => {
    const tr = document.createElement('tr');
    const cell = (text, label) => {
      const td = document.createElement('td');
      td.textContent = text;
      // At phone width a cell is named beside its value, an empty one not at all.
      td.dataset.label = text ? label : '';
      tr.append(td);
      return td;
    };
    cell(job.writer > 0 ? String(job.writer) : '-', T('colWriter'));
    cell(String(job.id), T('colJob'));
    cell(job.owner === '-' ? T('someone') : job.owner, T('colOwner'));
    cell(shortState(job, T), T('colState'));
    cell(job.medium, T('colMedium'));
    cell(isWorking(job) ? `${job.percent}%` : '', T('colPercent'));
    const td = cell('', '');
    td.className = 'actions';
    td.append(...actions(job));
    return tr;
  });
}
