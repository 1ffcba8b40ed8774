// The page: log in or go on anonymously, put a data disc together, burn it and follow the job.
// One protocol connection per page, opened at once (its greeting tells whether anonymous use is
// allowed); a job runs in its own spool session, removed afterwards.

import { Connection, ConnectionLost } from './protocol.js';
import { DiscTree, kMedia } from './tree.js';
import { Uploader, UploadFailed, checkPlan } from './upload.js';
import { JobView } from './job.js';
import {
  JobDesk, Poll, remember, remembered, forget, isRemembered, stateText, endText, isWorking, writerQueues, jobRows,
} from './queue.js';
import { TrackList } from './audio.js';
import { ImageWriter, canSaveFiles } from './image.js';
import { nameNotes, refuses, jolietPath, fileLimit, isolinuxConfig } from './names.js';
import { manifestItem, kManifestName } from './manifest.js';

const $ = (id) => document.getElementById(id);

// The server's message tables reach the page through its hidden #texts list.
function T(key, ...args) {
  const node = document.querySelector(`#texts [data-k="${key}"]`);
  const text = node ? node.textContent.trim() : key;
  return text.replace(/\{(\d)\}/g, (_, n) => String(args[+n]));
}

export function formatBytes(n) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let i = 0;
  let v = n;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    ++i;
  }
  return i === 0 ? `${n} bytes` : `${v.toFixed(v < 10 ? 2 : 1)} ${units[i]}`;
}

function formatDuration(seconds) {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${r}` : `${m}:${r}`;
}

// A question with two answers in the page's own dialog; true for the first. The answer is taken
// from the button pressed (or Escape) as it happens: the dialog's close event comes later, possibly
// after the next question has opened the dialog again.
function ask(text, yes, no) {
  const dialog = $('ask');
  const form = dialog.querySelector('form');
  $('ask-text').textContent = text;
  $('ask-yes').textContent = yes;
  $('ask-no').textContent = no;
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => {
    const answer = (value) => {
      form.removeEventListener('submit', submitted);
      dialog.removeEventListener('cancel', escaped);
      resolve(value);
    };
    const submitted = (event) => answer(!!event.submitter && event.submitter.value === 'yes');
    const escaped = () => answer(false);
    form.addEventListener('submit', submitted);
    dialog.addEventListener('cancel', escaped);
  });
}

function askName(label, value) {
  const dialog = $('name-dialog');
  $('name-label').textContent = label;
  $('name-input').value = value;
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () =>
      resolve(dialog.returnValue === 'yes' ? $('name-input').value.trim() : null), { once: true });
  });
}

const state = {
  connection: null,
  tree: new DiscTree(),
  tracks: new TrackList(),
  job: null,        // the running job's controls: { phase, id, followed, ... }
  side: null,       // a second connection for the job table while the page's own runs a job
  preparing: false, // a burn or image is being prepared, before its job
  lastUpload: null, // { files, bytes, seconds } of the last upload
  user: '',
  who: '',          // "Logged in as ...", "Working anonymously."
  password: '',     // kept for a new connection after a lost one, as zaf keeps ZAF_PASSWORD
};

// ---- connection and login ----

function socketURL() {
  return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ZAFP';
}

async function greet(c) {
  await c.open(socketURL());
  await c.command('system', ['Browser', navigator.userAgent.split(' ')[0] || 'page']);
  await c.command('user', ['noID']);
  return c;
}

async function connect() {
  const c = new Connection();
  c.onClose = (reason) => connectionLost(c, reason);
  state.connection = c;
  return greet(c);
}

// Logs c in again as the page's account (after a lost connection, or on a second one).
async function relogin(c) {
  if (!state.user) return c;
  const r = await c.command('login', [state.user, state.password]);
  if (!r.ok) {
    c.close();
    throw new Error(r.text);
  }
  return c;
}

// An opening shared by all who ask meanwhile, so that polls never open two connections at once.
function shared(open) {
  let opening = null;
  return () => {
    if (!opening) opening = open().finally(() => { opening = null; });
    return opening;
  };
}

// The page's connection, opened again (and logged in again) after a lost one.
const reconnect = shared(async () => {
  const c = await relogin(await connect());
  // The line that told of the lost connection tells who works here again.
  if (!$('work').hidden) $('who').textContent = state.who;
  return c;
});
function connection() {
  const c = state.connection;
  return c && !c.closed ? Promise.resolve(c) : reconnect();
}

const openSide = shared(async () => {
  const c = await relogin(await greet(new Connection()));
  state.side = c;
  return c;
});

// The job table's commands go over the page's connection while it runs no job of its own (a job's
// connection reads nothing but "cancel" until its closing line), else over a second one.
const desk = new JobDesk(() => {
  if (!state.job || state.job.followed) return connection();
  return state.side && !state.side.closed ? Promise.resolve(state.side) : openSide();
});

async function start() {
  $('login-state').textContent = T('connecting');
  try {
    const c = await connect();
    $('login-state').textContent = c.greetingTexts.join(' ');
    $('anonymous').hidden = !c.has('anonymousUse');
    if (!c.has('anonymousUse')) $('login-state').textContent += ' ' + T('noAnonymous');
    offerRemembered();
  } catch (e) {
    $('login-state').textContent = T('lost', e.message);
    $('login-state').classList.add('bad');
  }
}

async function login(event) {
  event.preventDefault();
  const user = $('user').value.trim();
  if (!user) {
    $('user').focus();
    return;
  }
  try {
    if (!state.connection || state.connection.closed) await connect();
    const reply = await state.connection.command('login', [user, $('password').value]);
    if (!reply.ok) {
      $('login-state').textContent = reply.text;
      $('login-state').classList.add('bad');
      return;
    }
    state.user = user;
    state.password = $('password').value;
    $('password').value = '';
    enterWork(T('loggedIn', user));
  } catch (e) {
    $('login-state').textContent = T('lost', e.message);
  }
}

function enterWork(who) {
  $('login').hidden = true;
  $('work').hidden = false;
  $('who').textContent = who;
  state.who = who;
  fillOptions();
  renderTree();
  $('files').focus();
  $('jobs').hidden = !state.connection.has('jobs');
  offerRemembered();
}

function fillOptions() {
  const c = state.connection;
  const select = $('medium');
  if (select.options.length === 0) {
    for (const m of kMedia) select.add(new Option(m.word, m.word));
  }
  if ($('copy-medium').options.length === 0) {
    for (const m of kMedia) $('copy-medium').add(new Option(m.word, m.word));
  }
  const most = c.number('maxCopies', 1);
  for (const id of ['copies', 'audio-copies', 'copy-copies']) {
    $(id).max = String(most);
    $(id).disabled = most <= 1;
  }
  $('verify').disabled = !c.has('verify');
  $('keep-modes-box').hidden = !c.has('keepModes');
  $('audio-off').hidden = c.has('audioCDSupport');
  $('audio-burn').disabled = !c.has('audioCDSupport');
  $('copy-off').hidden = c.has('copySupport');
  $('copy-start').disabled = !c.has('copySupport');
  renderTracks();
}

function connectionLost(c, reason) {
  if (c !== state.connection) return;
  const job = state.job;
  if (job && job.followed) {
    // The job goes on without the page: following it is only paused (the next poll connects anew).
    $('detail').textContent = T('lost', reason);
  } else if (job) {
    const remains = job.phase === 'upload' ? T('lostUpload')
      : job.phase === 'writing' ? T('lostWriting') : T('lostWaiting');
    const id = job.id;
    finish(false, T('lost', reason) + ' ' + (id ? T('jobId', id) + ': ' : '') + remains);
    // Whether it was dropped or is being finished, its end is readable by its id.
    if (id) offerFollowAgain(id);
  } else if (!$('work').hidden) {
    $('who').textContent = T('lost', reason);
  }
}

// ---- the tree ----

function medium() {
  return kMedia.find((m) => m.word === $('medium').value) || kMedia[0];
}

function renderTree() {
  const list = $('tree');
  list.replaceChildren();
  const build = (node, into) => {
    for (const child of node.sorted()) {
      const li = document.createElement('li');
      li.className = child.isFolder ? 'folder' : 'file';
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = child.name;
      const size = document.createElement('span');
      size.className = 'size';
      size.textContent = formatBytes(child.size);
      const rename = document.createElement('button');
      rename.type = 'button';
      rename.textContent = T('rename');
      rename.setAttribute('aria-label', T('rename') + ' ' + child.path);
      rename.onclick = async () => {
        const to = await askName(T('newName', child.path), child.name);
        if (to !== null && to !== child.name && !state.tree.rename(child, to)) $('pick-state').textContent = T('badName', to);
        renderTree();
      };
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.textContent = T('remove');
      remove.setAttribute('aria-label', T('remove') + ' ' + child.path);
      remove.onclick = () => {
        state.tree.remove(child);
        renderTree();
      };
      const row = document.createElement('div');
      row.className = 'row';
      row.append(name, size, rename, remove);
      li.append(row);
      if (child.isFolder) {
        const ul = document.createElement('ul');
        build(child, ul);
        li.append(ul);
      }
      into.append(li);
    }
  };
  build(state.tree.root, list);
  $('tree-empty').hidden = !state.tree.empty;
  showFit();
  showBoot();
  if (!$('check-view').hidden) review();
}

// ---- the names as each view holds them ----

// The tree's entries in the order they are shown: a folder, then what it holds.
function treeEntries() {
  const out = [];
  const walk = (node) => {
    for (const child of node.sorted()) {
      out.push({ path: child.path, folder: child.isFolder, size: child.isFolder ? 0 : child.size });
      if (child.isFolder) walk(child);
    }
  };
  walk(state.tree.root);
  return out;
}

// An isolinux tree is made bootable by the server unless the person keeps it as it is.
function showBoot() {
  const cfg = isolinuxConfig(treeEntries().filter((e) => !e.folder).map((e) => e.path));
  const offered = cfg !== '' && state.connection && state.connection.has('noAutoBoot');
  $('no-auto-boot-box').hidden = !offered;
  $('boot-note').hidden = !offered;
  $('boot-note').textContent = !offered ? '' : T($('no-auto-boot').checked ? 'bootKept' : 'bootNote', cfg);
}

const kShownNames = 1000;

function listInto(id, texts) {
  $(id).replaceChildren(...texts.map((text) => {
    const li = document.createElement('li');
    li.textContent = text;
    return li;
  }));
}

// Shows the disc as Rock Ridge and Joliet will hold it, and returns what stops the upload (refusals:
// names Joliet cannot hold, files too large for the server's image tool, the manifest's name taken)
// and what the person may accept (notes: names Joliet shows otherwise).
function review() {
  const joliet = $('joliet').checked;
  const entries = treeEntries();
  const limit = fileLimit(state.connection ? state.connection.features.get('maxFileSize') : '');
  const notes = nameNotes(entries.map((e) => e.path), joliet, limit.tool);
  const refusals = [];
  const texts = [];
  for (const n of notes) {
    if (n.kind === 'fails') refusals.push(T('nameFails', n.other, n.path, n.joliet));
    else if (n.kind === 'failsBytes') refusals.push(T('nameFailsBytes', n.other, n.path));
    else if (n.kind === 'failsAstral') refusals.push(T('nameFailsAstral', n.other, n.path));
    else if (n.kind === 'changed') texts.push(T('nameChanged', n.path, n.joliet));
    else if (n.kind === 'same') texts.push(T('nameSame', n.other, n.path, n.joliet));
    else texts.push(T('caseTwins', n.other, n.path));
  }
  const tooLarge = entries.filter((e) => !e.folder && e.size > limit.bytes).map((e) =>
    T('fileTooLarge', e.path, e.size, formatBytes(e.size), limit.tool, limit.bytes));
  if ($('manifest').checked && state.tree.root.children.has(kManifestName)) refusals.push(T('manifestTaken'));
  listInto('check-problems', [...refusals, ...tooLarge]);
  listInto('check-notes', texts.length ? texts : [joliet ? T('checkClean') : T('checkNoJoliet')]);
  const files = entries.filter((e) => !e.folder).length;
  const m = medium();
  const bytes = state.tree.discBytes;
  $('check-summary').textContent = T('checkCount', files, entries.length - files, formatBytes(state.tree.root.size)) +
    ' ' + (bytes <= m.bytes ? T('fits', formatBytes(state.tree.root.size), formatBytes(m.bytes), m.word)
      : T('tooBig', m.word, formatBytes(bytes), formatBytes(m.bytes)));
  $('check-summary').classList.toggle('bad', bytes > m.bytes);
  $('check-all-label').textContent = T('allNames', entries.length);
  const rows = entries.slice(0, kShownNames).map((e) => {
    const tr = document.createElement('tr');
    const shown = joliet ? jolietPath(e.path, limit.tool) : '';
    if (joliet && shown !== e.path) tr.className = 'changed';
    for (const text of [e.path + (e.folder ? '/' : ''), shown + (joliet && e.folder ? '/' : ''),
      e.folder ? '' : formatBytes(e.size)]) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.append(td);
    }
    return tr;
  });
  if (entries.length > kShownNames) {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.colSpan = 3;
    td.textContent = T('moreNames', entries.length - kShownNames);
    tr.append(td);
    rows.push(tr);
  }
  $('check-names').tBodies[0].replaceChildren(...rows);
  $('check-refusal').textContent = '';
  $('check-view').hidden = false;
  // The names a person would look for on Windows in vain.
  const involved = new Set(notes.filter((n) => !refuses(n)).flatMap((n) => [n.path, n.other || n.path]));
  return { refusals: [...refusals, ...tooLarge], notes: texts, names: involved.size };
}

// One job at a time: a second press while the first is prepared (its names asked about, its files
// read and digested) does nothing.
function single(action) {
  return async () => {
    if (state.job || state.preparing) return;
    state.preparing = true;
    try {
      await action();
    } finally {
      state.preparing = false;
    }
  };
}

// Before an upload: a refusal stops it, naming the names or the file; names that Joliet shows
// otherwise are asked about. True to go on.
async function reviewed() {
  const r = review();
  if (r.refusals.length > 0) {
    $('check-refusal').textContent = T('notSent', r.refusals.join(' '));
    $('check-problems').replaceChildren();  // the refusal names them
    $('check-view').scrollIntoView({ block: 'start' });
    return false;
  }
  return r.notes.length === 0 || ask(T('namesAsk', r.names), T('goOn'), T('stop'));
}

// The manifest, when asked for: every file's SHA-256 read before the upload (the upload itself hashes
// each file it sends for the server's checks); progress in the page's status line.
async function digests(items, statusId) {
  if (!$('manifest').checked) return true;
  const files = items.filter((i) => i.kind === 'file').length;
  const progress = (n, bytes) => { $(statusId).textContent = T('digesting', n, files, formatBytes(bytes)); };
  try {
    items.unshift(await manifestItem(items, progress));
  } catch (e) {
    $(statusId).textContent = T('unreadable', '', e.message);
    return false;
  }
  $(statusId).textContent = '';
  return true;
}

function showFit() {
  const m = medium();
  const bytes = state.tree.discBytes;
  const fill = $('fill');
  fill.value = Math.min(bytes / m.bytes, 1);
  const fits = bytes <= m.bytes;
  $('fit-text').textContent = fits
    ? T('fits', formatBytes(state.tree.root.size), formatBytes(m.bytes), m.word)
    : T('tooBig', m.word, formatBytes(bytes), formatBytes(m.bytes));
  $('fit-text').classList.toggle('bad', !fits);
}

function added(before) {
  const n = state.tree.root.count - before;
  $('pick-state').textContent = T('added', n);
  renderTree();
}

function pickFiles(input) {
  const before = state.tree.root.count;
  state.tree.addFileList(input.files);
  input.value = '';
  added(before);
}

async function dropped(event) {
  event.preventDefault();
  $('drop').classList.remove('over');
  const before = state.tree.root.count;
  $('pick-state').textContent = T('reading');
  try {
    await state.tree.addDropped([...event.dataTransfer.items]);
  } catch (e) {
    $('pick-state').textContent = T('unreadable', '', e.message);
  }
  added(before);
}

async function newFolder() {
  const name = await askName(T('folderName'), '');
  if (!name) return;
  if (name.includes('/') || name === '.' || name === '..' || state.tree.root.children.has(name)) {
    $('pick-state').textContent = T('badName', name);
    return;
  }
  state.tree.folder(state.tree.root, [name]);
  renderTree();
}

// ---- the job ----

function leaving(event) {
  event.preventDefault();
  event.returnValue = T('leaving') + (state.job && state.job.id ? ' ' + T('jobNote', state.job.id) : '');
  return event.returnValue;
}

// A job the page follows by its id goes on whether the page stays or not: leaving it asks nothing.
function showProgress(followed = false) {
  $('progress').hidden = false;
  $('work').inert = true;
  $('final').textContent = '';
  $('final').className = '';
  $('detail').textContent = '';
  $('job-id').textContent = '';
  $('job-note').hidden = true;
  $('job-queue').replaceChildren();
  $('copies-done').replaceChildren();
  $('messages').replaceChildren();
  $('cancel').hidden = false;
  $('cancel').disabled = false;
  $('again').hidden = true;
  $('follow-again').hidden = true;
  $('resume').hidden = true;
  $('bar').removeAttribute('value');
  if (!followed) window.addEventListener('beforeunload', leaving);
  $('progress').scrollIntoView({ block: 'start' });
  $('cancel').focus();
}

function stage(text, percent, detail = '') {
  $('stage').textContent = text;
  if (percent >= 0) $('bar').value = Math.min(100, percent);
  else $('bar').removeAttribute('value');
  $('detail').textContent = detail;
}

// The server's hints about the disc in the page's own words.
function plainWords(text) {
  const verified = /^verified: (\d+) files equal to yours/.exec(text);
  if (verified) return T('verified', verified[1]);
  if (text.startsWith('boot: the isolinux tree makes the disc bootable')) return T('bootMade');
  return text;
}

function say(text) {
  if (!text.trim()) return;
  const shown = plainWords(text);
  // The server tells of the boot tree once per run of the image tool (its size, then the image).
  const last = $('messages').lastElementChild;
  if (last && last.textContent === shown) return;
  const li = document.createElement('li');
  li.textContent = shown;
  $('messages').append(li);
}

function finish(ok, text) {
  window.removeEventListener('beforeunload', leaving);
  state.job = null;
  stopPolls();
  // The queue and the note about leaving speak of a job that waits or writes: it has ended.
  $('job-queue').replaceChildren();
  $('job-note').hidden = true;
  jobsPoll.now();
  $('final').textContent = text;
  $('final').className = ok ? 'good' : 'bad';
  $('cancel').hidden = true;
  $('again').hidden = false;
  $('work').inert = false;
  if (ok) $('bar').value = 100;
  else if (!$('bar').hasAttribute('value')) $('bar').value = 0;
  $('again').focus();
}

function describe(view, n, w) {
  const no = w.no || n || 1;
  const percent = w.percent >= 0 ? `${Math.round(Math.min(w.percent, 100))}%` : '';
  switch (w.stage) {
    case 'queue':
      return [T('queue'), -1, view.rank > 0 ? (view.rank === 1 ? T('rank1') : T('rank', view.rank)) : ''];
    case 'medium':
      return [view.kind === 'blank' ? T('insertBlank', view.medium, no) : T('insert', view.medium, no), -1,
        w.type];
    case 'found':
      return [T('found', no), -1, ''];
    case 'image':
      return [T('image'), w.percent, [percent, w.imageKB > 0 ? formatBytes(w.imageKB * 1024) : '']
        .filter((x) => x).join(', ')];
    case 'writing': {
      const parts = [percent];
      if (w.totalMB > 0) parts.push(`${Math.round(w.writtenMB)} / ${Math.round(w.totalMB)} MB`);
      if (w.speed > 0) parts.push(`${w.speed.toFixed(1)}x`);
      if (w.fifo >= 0) parts.push(T('fifo', Math.round(w.fifo)));
      return [T('writing', no), w.percent, parts.filter((x) => x).join(', ')];
    }
    default:
      return [T(w.stage, no), w.percent, percent];
  }
}

// Runs a job command and shows its lines until its closing line.
async function follow(c, line, view, image = null) {
  let shown = 0;
  let last = 0;
  let lastStages = '';
  const redraw = () => {
    const active = view.active();
    if (image) {
      // Sectors come by the thousand: the view follows them ten times a second.
      const now = performance.now();
      if (now - last < 100 && !view.outcome) return;
      last = now;
      const w = view.writer(0);
      stage(T('receiving', formatBytes(image.bytes)), w.percent, w.percent >= 0 ? `${Math.round(w.percent)}%` : '');
    } else if (active.length > 0) {
      const parts = active.map(([n, w]) => describe(view, n, w));
      const mean = parts.filter((p) => p[1] >= 0);
      stage(parts.map((p) => p[0]).join(' | '),
        mean.length ? mean.reduce((s, p) => s + p[1], 0) / mean.length : -1,
        parts.map((p) => p[2]).filter((x) => x).join(' | '));
    }
    for (; shown < view.messages.length; ++shown) say(view.messages[shown]);
    $('copies-done').replaceChildren(...view.copiesDone.map((text, i) => {
      const li = document.createElement('li');
      li.textContent = T('copyDone', i + 1, view.copies, text);
      return li;
    }));
    if (state.job) state.job.phase = view.writing ? 'writing' : 'waiting';
    // The job moved on (it got a writer, say): the queues shown are read again at once.
    const stages = active.map(([, w]) => w.stage).join();
    if (stages !== lastStages) {
      lastStages = stages;
      if (state.queuePoll) state.queuePoll.now();
      jobsPoll.now();
    }
  };
  const replied = c.send(line, line, (l) => {
    view.feed(l);
    redraw();
  });
  c.flush();
  const timer = image ? setInterval(redraw, 250) : null;
  const reply = await replied.finally(() => clearInterval(timer));
  view.feed(reply.line);
  redraw();
  return reply;
}

function optionCommands(m) {
  const out = [['setVolumeID', [$('volume').value]]];
  if ($('joliet').checked) out.push(['setJoliet', []]);
  if ($('rockridge').checked) out.push(['setRockRidge', []]);
  out.push(['setMedium', [m.word]]);
  const copies = parseInt($('copies').value, 10) || 1;
  if (copies > 1) out.push(['setCopies', [String(copies)]]);
  if ($('verify').checked) out.push(['setVerify', []]);
  if (!$('multi').checked) out.push(['setCloseCD', []]);
  if ($('keep-modes').checked && !$('keep-modes-box').hidden) out.push(['setKeepModes', []]);
  if ($('no-auto-boot').checked && !$('no-auto-boot-box').hidden) out.push(['setNoAutoBoot', []]);
  return out;
}

async function burn() {
  if (state.job) return;
  if (state.tree.empty) {
    $('pick-state').textContent = T('noFiles');
    $('files').focus();
    return;
  }
  const m = medium();
  if (!(await reviewed())) return;
  if (state.tree.discBytes > m.bytes &&
      !(await ask(T('tooBig', m.word, formatBytes(state.tree.discBytes), formatBytes(m.bytes)),
        T('burnAnyway'), T('back')))) return;
  const items = state.tree.plan();
  $('pick-state').textContent = T('checking');
  const bad = await checkPlan(items);
  $('pick-state').textContent = bad ? T('unreadable', bad.path, bad.reason) : '';
  if (bad) return;
  if (!(await digests(items, 'pick-state'))) return;
  await runJob({ kind: 'burn', medium: m.word, copies: parseInt($('copies').value, 10) || 1,
    options: optionCommands(m), items, command: 'burnSession' });
}

// Files of at least this size stay on this computer for an image: the page fills them in itself.
const kPlaceholderMin = 1 << 20;

async function downloadImage() {
  if (state.job) return;
  if (!canSaveFiles()) {
    $('image-state').textContent = T('noSaveFile');
    $('burn').focus();
    return;
  }
  if (state.tree.empty) {
    $('pick-state').textContent = T('noFiles');
    $('files').focus();
    return;
  }
  if (!(await reviewed())) return;
  const items = state.tree.plan();
  const bad = await checkPlan(items);
  $('image-state').textContent = bad ? T('unreadable', bad.path, bad.reason) : '';
  if (bad) return;
  if (!(await digests(items, 'image-state'))) return;
  const placeholders = new Map();
  for (const item of items) {
    if (item.kind === 'file' && item.size >= kPlaceholderMin) {
      item.placeholder = 'p' + (placeholders.size + 1);
      placeholders.set(item.placeholder, item.file);
    }
  }
  let handle;
  try {
    handle = await window.showSaveFilePicker({
      suggestedName: ($('volume').value.trim() || 'disc') + '.iso',
      types: [{ description: 'ISO 9660', accept: { 'application/x-iso9660-image': ['.iso'] } }],
    });
  } catch (e) {
    return;  // the person chose no file
  }
  const writer = new ImageWriter(await handle.createWritable(), placeholders);
  const options = optionCommands(medium()).filter(([w]) =>
    ['setVolumeID', 'setJoliet', 'setRockRidge', 'setKeepModes', 'setNoAutoBoot'].includes(w));
  await runJob({ kind: 'image', medium: '', copies: 1, options, items, command: 'createImage', image: writer,
    imageName: handle.name });
}

async function burnAudio() {
  if (state.job) return;
  const c = state.connection;
  const tracks = state.tracks;
  if (tracks.tracks.length === 0) {
    $('audio-state').textContent = T('noTracksYet');
    return;
  }
  for (const t of tracks.tracks) {
    const missing = t.type === 'mp3' && !c.has('mp3') ? 'noMp3' : t.type === 'ogg' && !c.has('ogg') ? 'noOgg' : '';
    if (missing) {
      $('audio-state').textContent = T(missing, t.file.name);
      return;
    }
  }
  const minutes = parseInt($('audio-length').value, 10);
  if (tracks.seconds > minutes * 60 &&
      !(await ask(T('audioTooLong', formatDuration(tracks.seconds), minutes), T('burnAnyway'), T('back')))) return;
  const items = tracks.plan();
  const bad = await checkPlan(items);
  $('audio-state').textContent = bad ? T('unreadable', bad.path, bad.reason) : '';
  if (bad) return;
  const copies = parseInt($('audio-copies').value, 10) || 1;
  const options = [['setMedium', [$('audio-medium').value]], ['setCloseCD', []]];
  if (copies > 1) options.push(['setCopies', [String(copies)]]);
  await runJob({ kind: 'burn', medium: $('audio-medium').value, copies, options, items, command: 'burnSession' });
}

async function copyDisc() {
  if (state.job) return;
  const copies = parseInt($('copy-copies').value, 10) || 1;
  const options = [['setMedium', [$('copy-medium').value]]];
  if (copies > 1) options.push(['setCopies', [String(copies)]]);
  await runJob({ kind: 'copy', medium: $('copy-medium').value, copies, options, items: null, command: 'burnCopy' });
}

async function blankDisc() {
  if (state.job) return;
  await runJob({ kind: 'blank', medium: $('blank-medium').value, copies: 1,
    options: [['setMedium', [$('blank-medium').value]]], items: null, command: 'blank ' + $('blank-mode').value });
}

// A job from its session (when it has an upload) through its closing line: options, upload, the job
// command followed to its end, the session removed.
async function runJob(spec) {
  const job = { phase: 'start', cancelSent: false, uploader: null, connection: null, id: 0, followed: false,
    started: Date.now() };
  state.job = job;
  showProgress();
  stage(T('starting'), -1);
  let sessionName = null;
  let c = state.connection;
  try {
    c = await connection();
    job.connection = c;
    let r;
    if (spec.items) {
      sessionName = 'web-' + Math.random().toString(16).slice(2, 10);
      r = await c.command('newSession', [sessionName]);
      if (!r.ok) throw new Error(r.text);
    } else {
      r = await c.command('resetOptions');
    }
    for (const [word, args] of spec.options) {
      r = await c.command(word, args);
      if (!r.ok) throw new Error(word + ': ' + r.text);
    }
    if (job.cancelSent) throw new Cancelled();
    if (spec.items) {
      job.phase = 'upload';
      job.uploader = new Uploader(c, spec.items, (p) => {
        let detail = '';
        if (p.seconds >= 1 && p.bytes > 0) {
          const rate = p.bytes / p.seconds;
          detail = T('rateLeft', formatBytes(rate), formatDuration((p.totalBytes - p.bytes) / rate));
        }
        stage(T('uploading', p.files, p.totalFiles, formatBytes(p.bytes), formatBytes(p.totalBytes)),
          p.totalBytes > 0 ? (100 * p.bytes) / p.totalBytes : 100, detail);
      });
      if (!(await job.uploader.run())) throw new Cancelled();
      const u = job.uploader;
      // What the last upload took, for the page's benchmark and anyone curious (window.tessalide).
      state.lastUpload = { files: u.files, bytes: u.bytes, seconds: (performance.now() - u.start) / 1000 };
      say(T('uploaded', u.files, formatBytes(u.bytes)));
      if (job.cancelSent) throw new Cancelled();
    }
    job.phase = 'waiting';
    stage(T('queue'), -1);
    const view = new JobView(spec.kind, spec.medium, spec.copies);
    view.onJob = (id) => queued(job, spec, id);
    if (spec.image) {
      view.onPlaceholder = (text) => spec.image.placeholder(text);
      c.onSector = (n, bytes) => spec.image.sector(n, bytes);
    }
    let reply;
    try {
      reply = await follow(c, spec.command, view, spec.image);
    } finally {
      c.onSector = null;
    }
    // The page saw the job's end itself: nothing is left to follow.
    if (view.id) forget(view.id);
    if (spec.image) {
      if (reply.ok) {
        try {
          await spec.image.close();
          finish(true, T('imageSaved', spec.imageName, formatBytes(spec.image.bytes)));
        } catch (e) {
          finish(false, T('imageFailed', e.message));
        }
      } else {
        await spec.image.abort();
        finish(false, T('failed', reply.text));
      }
    } else if (reply.ok) finish(true, verdict(view.messages) || T('done') + (reply.text ? ` (${reply.text})` : ''));
    else if (job.cancelSent && !view.writing) finish(false, T('cancelled'));
    else if (reply.text.startsWith('verify failed: ')) finish(false, T('verifyFailed', reply.text.slice(15)));
    else finish(false, T('failed', reply.text));
  } catch (e) {
    if (e instanceof Cancelled) finish(false, T('cancelled'));
    else if (e instanceof ConnectionLost) connectionLost(c, e.message);
    else if (e instanceof UploadFailed) finish(false, T('refused', e.message));
    else finish(false, T('failed', e.message));
  }
  if (sessionName && c && !c.closed) {
    await c.command('closeSession').catch(() => null);
    await c.command('removeSession', [sessionName]).catch(() => null);
  }
}

// ---- jobs by their ids ----

// The server named the page's job: it is shown, remembered for a reload, and while it waits, the
// queues it waits in are shown beside its rank.
function queued(job, spec, id) {
  if (state.job !== job) return;
  job.id = id;
  remember({ id, kind: spec.kind, medium: spec.medium, user: state.user, at: job.started });
  $('job-id').textContent = T('jobId', id);
  $('job-note').textContent = T('jobNote', id);
  $('job-note').hidden = false;
  watchQueue(job);
}

function watchQueue(job) {
  if (state.queuePoll) return;
  const poll = new Poll(async () => {
    if (state.job !== job || job.phase === 'writing') {
      $('job-queue').replaceChildren();
      poll.stop();
      return;
    }
    const jobs = await desk.list();
    if (state.job !== job || job.phase === 'writing') return;
    $('job-queue').replaceChildren(...writerQueues(jobs, job.id, T).map((text) => {
      const li = document.createElement('li');
      li.textContent = text;
      return li;
    }));
  }, 2000);
  state.queuePoll = poll;
  poll.start();
}

function stopPolls() {
  for (const key of ['queuePoll', 'followPoll']) {
    if (state[key]) state[key].stop();
    state[key] = null;
  }
  if (state.side) state.side.close();
  state.side = null;
}

// Follows job id by "jobInfo" once a second, as zaf attach does: where it stands, then its end.
function followJob(id) {
  if (state.job) return;
  const job = { phase: 'waiting', id, followed: true, early: 0 };
  state.job = job;
  showProgress(true);
  $('job-id').textContent = T('following', id);
  stage(T('starting'), -1);
  const poll = new Poll(async () => {
    let info;
    try {
      info = await desk.info(id);
    } catch (e) {
      if (state.job === job) $('detail').textContent = T('lost', e.message);
      return;
    }
    if (state.job !== job) return;
    if (!info) {
      forget(id);
      finish(false, T('jobUnknown', id));
      return;
    }
    if (info.ended) {
      // A failure's own words reach the table a moment after its end ("failed" until then).
      if (info.job.state === 'failed' && info.result === 'failed' && ++job.early < 3) return;
      forget(id);
      stage(T('jobEnded', id), info.job.state === 'done' ? 100 : 0);
      finish(info.job.state === 'done', endText(info, T));
      return;
    }
    const j = info.job;
    job.phase = isWorking(j) ? 'writing' : 'waiting';
    if (j.state === 'queued') {
      stage(T('queue'), -1, j.rank === 1 ? T('rank1') : j.rank > 1 ? T('rank', j.rank) : T('rank0'));
      watchQueue(job);
    } else {
      stage(stateText(j, T), isWorking(j) ? j.percent : -1, isWorking(j) ? `${j.percent}%` : '');
    }
  }, 1000);
  state.followPoll = poll;
  poll.start();
}

// A refusal of "cancelJob" in the page's words.
function refusal(id, text) {
  if (text.includes('is writing and cannot be stopped')) return T('cannotStop', id);
  if (text.includes('is not yours')) return T('notYours', id);
  if (text.includes('has ended')) return T('endedAlready', id);
  return T('failed', text);
}

// Cancel of a followed job: "cancelJob ID", which ends its wait; one that writes is finished.
async function cancelFollowed(job) {
  if (job.phase === 'writing' && !(await ask(T('writingCancel'), T('cancelAnyway'), T('keepBurning')))) return;
  if (state.job !== job) return;
  $('cancel').disabled = true;
  let r;
  try {
    r = await desk.cancel(job.id);
  } catch (e) {
    say(T('lost', e.message));
    $('cancel').disabled = false;
    return;
  }
  if (state.job !== job) return;
  say(r.ok ? T('cancelJobSent', job.id) : refusal(job.id, r.text));
  if (state.followPoll) state.followPoll.now();
}

function offerFollowAgain(id) {
  $('follow-again').textContent = T('followAgain', id);
  $('follow-again').hidden = false;
  $('follow-again').onclick = () => followJob(id);
}

// A job this browser started and has not seen end is offered once, after a reload or in a new page.
let offered = false;
async function offerRemembered() {
  const job = remembered();
  if (!job || offered || state.job) return;
  let info;
  try {
    info = await desk.info(job.id);
  } catch (e) {
    return;  // anonymous use not allowed, say: asked again after the login
  }
  if (offered || state.job) return;
  offered = true;
  if (!info || !isRemembered(job, info)) {
    forget(job.id);
    return;
  }
  $('resume-text').textContent = T('followOffer', job.id,
    info.ended ? endText(info, T) : stateText(info.job, T));
  $('resume').hidden = false;
  $('resume-follow').onclick = () => followJob(job.id);
  $('resume-forget').onclick = () => {
    forget(job.id);
    $('resume').hidden = true;
  };
}

// The queue view: every writer's jobs, read again every 3 seconds while the view is open.
const jobsPoll = new Poll(async () => {
  let jobs;
  try {
    jobs = await desk.list();
  } catch (e) {
    $('jobs-state').textContent = T('jobsUnavailable', e.message);
    return;
  }
  $('jobs-state').textContent = jobs.length ? '' : T('jobsNone');
  const seen = new Set();
  $('jobs-body').replaceChildren(...jobRows(jobs, T, (j) => {
    // The page's own jobs (its account, or anonymous as the page is) can be followed while it runs
    // none; the server checks the owner when one is cancelled.
    const own = state.user ? j.owner === state.user : j.owner.startsWith('anonymous@');
    if (!own || j.writer === 0 || seen.has(j.id) || state.job) return [];
    seen.add(j.id);
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = T('follow');
    b.setAttribute('aria-label', T('followJob', j.id));
    b.onclick = () => followJob(j.id);
    return [b];
  }));
}, 3000);

// ---- the audio CD ----

function renderTracks() {
  const list = $('track-list');
  const tracks = state.tracks.tracks;
  list.replaceChildren(...tracks.map((t, i) => {
    const li = document.createElement('li');
    li.draggable = true;
    li.dataset.index = String(i);
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = t.file.name;
    const length = document.createElement('span');
    length.className = 'size';
    // Short tracks (jingles, tests) in tenths of a second, so that they do not show as nothing.
    length.textContent = Number.isNaN(t.seconds) ? T('unknownLength')
      : t.seconds < 10 ? `${t.seconds.toFixed(1)} s` : formatDuration(t.seconds);
    const button = (label, action, disabled) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.setAttribute('aria-label', label + ': ' + t.file.name);
      b.disabled = disabled;
      b.onclick = () => {
        action();
        renderTracks();
      };
      return b;
    };
    const row = document.createElement('div');
    row.className = 'row';
    row.append(name, length,
      button(T('moveUp'), () => state.tracks.move(i, i - 1), i === 0),
      button(T('moveDown'), () => state.tracks.move(i, i + 1), i === tracks.length - 1),
      button(T('remove'), () => state.tracks.remove(i), false));
    li.append(row);
    li.addEventListener('dragstart', (e) => {
      e.dataTransfer.setData('text/x-track', String(i));
      e.dataTransfer.effectAllowed = 'move';
    });
    li.addEventListener('dragover', (e) => {
      if (e.dataTransfer.types.includes('text/x-track')) e.preventDefault();
    });
    li.addEventListener('drop', (e) => {
      const from = e.dataTransfer.getData('text/x-track');
      if (from === '') return;
      e.preventDefault();
      e.stopPropagation();
      state.tracks.move(parseInt(from, 10), i);
      renderTracks();
    });
    return li;
  }));
  $('tracks-empty').hidden = tracks.length > 0;
  const minutes = parseInt($('audio-length').value, 10);
  const seconds = state.tracks.seconds;
  $('audio-fill').value = Math.min(seconds / (minutes * 60), 1);
  const fits = seconds <= minutes * 60;
  $('audio-fit').textContent = fits ? T('audioFits', formatDuration(seconds), minutes)
    : T('audioTooLong', formatDuration(seconds), minutes);
  $('audio-fit').classList.toggle('bad', !fits);
}

async function addTracks(files) {
  $('audio-state').textContent = T('reading');
  const refused = await state.tracks.add(files);
  $('audio-state').textContent = refused.length ? T('notAudio', refused.join(', ')) : '';
  renderTracks();
}

class Cancelled extends Error {}

// The verification's verdict among a burn's messages, as the final message: '' when there was none.
function verdict(messages) {
  for (const text of messages) {
    const m = /^verified: (\d+) files equal to yours/.exec(text);
    if (m) return T('doneVerified', m[1]);
  }
  return '';
}

async function cancel() {
  const job = state.job;
  if (!job) return;
  if (job.followed) {
    await cancelFollowed(job);
    return;
  }
  if (job.phase === 'writing') {
    if (!(await ask(T('writingCancel'), T('cancelAnyway'), T('keepBurning')))) return;
    if (!state.job) return;
    job.connection.sendUnanswered('cancel');
    say(T('cancelSent'));
    $('cancel').disabled = true;
    return;
  }
  job.cancelSent = true;
  $('cancel').disabled = true;
  say(T('cancelling'));
  if (job.phase === 'upload' && job.uploader) job.uploader.stop();
  else if (job.phase === 'waiting') job.connection.sendUnanswered('cancel');
}

function again() {
  $('progress').hidden = true;
  const panel = document.querySelector('[role=tabpanel]:not([hidden])');
  const button = panel && panel.querySelector('button.primary');
  if (button) button.focus();
}

// ---- tabs ----

function selectTab(tab) {
  for (const t of document.querySelectorAll('[role=tab]')) {
    const on = t === tab;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    $(t.getAttribute('aria-controls')).hidden = !on;
  }
  tab.focus();
}

function tabKeys(event) {
  const tabs = [...document.querySelectorAll('[role=tab]')];
  const at = tabs.indexOf(document.activeElement);
  if (at < 0) return;
  if (event.key === 'ArrowRight') selectTab(tabs[(at + 1) % tabs.length]);
  else if (event.key === 'ArrowLeft') selectTab(tabs[(at + tabs.length - 1) % tabs.length]);
  else return;
  event.preventDefault();
}

// ---- wiring ----

$('login-form').addEventListener('submit', login);
$('anonymous').addEventListener('click', () => enterWork(T('anonymousUse')));
$('files').addEventListener('change', (e) => pickFiles(e.target));
$('folder').addEventListener('change', (e) => pickFiles(e.target));
$('new-folder').addEventListener('click', newFolder);
$('medium').addEventListener('change', () => {
  showFit();
  if (!$('check-view').hidden) review();
});
$('check').addEventListener('click', () => {
  review();
  $('check-view').scrollIntoView({ block: 'start' });
});
$('no-auto-boot').addEventListener('change', showBoot);
for (const id of ['joliet', 'manifest']) {
  $(id).addEventListener('change', () => {
    if (!$('check-view').hidden) review();
  });
}
$('burn').addEventListener('click', single(burn));
$('image').addEventListener('click', single(downloadImage));
$('audio-burn').addEventListener('click', burnAudio);
$('copy-start').addEventListener('click', copyDisc);
$('blank-start').addEventListener('click', blankDisc);
$('tracks-input').addEventListener('change', (e) => {
  addTracks([...e.target.files]);
  e.target.value = '';
});
$('audio-length').addEventListener('change', renderTracks);
const audioDrop = $('audio-drop');
audioDrop.addEventListener('dragover', (e) => {
  e.preventDefault();
  audioDrop.classList.add('over');
});
audioDrop.addEventListener('dragleave', () => audioDrop.classList.remove('over'));
audioDrop.addEventListener('drop', (e) => {
  e.preventDefault();
  audioDrop.classList.remove('over');
  addTracks([...e.dataTransfer.files]);
});
audioDrop.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    $('tracks-input').click();
  }
});
$('cancel').addEventListener('click', cancel);
$('jobs-view').addEventListener('toggle', () => ($('jobs-view').open ? jobsPoll.start() : jobsPoll.stop()));
$('jobs-refresh').addEventListener('click', () => jobsPoll.now());
$('again').addEventListener('click', again);
const drop = $('drop');
drop.addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', dropped);
// The drop zone is also a way to the file picker for keyboard users.
drop.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    $('files').click();
  }
});
for (const t of document.querySelectorAll('[role=tab]')) t.addEventListener('click', () => selectTab(t));
$('modes').addEventListener('keydown', tabKeys);

// For people and test drivers alike: the page's state in one place.
window.tessalide = { state, desk };

start();
