// The tree that will be burnt: folders and files the person picked or dropped, each file a File of
// the browser (read only when it is uploaded), with the disc's names in UTF-8 and the files'
// modification times. Folders keep their tree under their own name at the disc's root.

export const kSector = 2048;

// The media the server writes ("setMedium" words) and what a blank one holds, in bytes.
export const kMedia = [
  { word: 'CD-R', bytes: 360000 * kSector, audioMinutes: 80 },
  { word: 'CD-RW', bytes: 360000 * kSector, audioMinutes: 80 },
  { word: 'DVD-R', bytes: 2298496 * kSector },
  { word: 'DVD+R', bytes: 2295104 * kSector },
  { word: 'DVD-RW', bytes: 2298496 * kSector },
  { word: 'DVD+RW', bytes: 2295104 * kSector },
  { word: 'DVD+R DL', bytes: 4173824 * kSector },
];

export class Node {
  constructor(name, parent, file = null) {
    this.name = name;
    this.parent = parent;
    this.file = file;                            // null for a folder
    this.children = file ? null : new Map();     // name -> Node
    this.mtime = file ? Math.floor(file.lastModified / 1000) : Math.floor(Date.now() / 1000);
  }
  get isFolder() { return this.file === null; }
  get path() {
    return this.parent && this.parent.parent ? this.parent.path + '/' + this.name : this.name;
  }
  get size() {
    if (!this.isFolder) return this.file.size;
    let sum = 0;
    for (const c of this.children.values()) sum += c.size;
    return sum;
  }
  get count() {
    if (!this.isFolder) return 1;
    let n = 0;
    for (const c of this.children.values()) n += c.count;
    return n;
  }
  sorted() {
    return [...this.children.values()].sort((a, b) =>
      a.isFolder !== b.isFolder ? (a.isFolder ? -1 : 1) : a.name.localeCompare(b.name));
  }
}

export class DiscTree {
  constructor() { this.root = new Node('', null); }

  get empty() { return this.root.children.size === 0; }

  // The folder at a "/"-separated path below parent, made where missing.
  folder(parent, parts) {
    let node = parent;
    for (const part of parts) {
      let next = node.children.get(part);
      if (!next || !next.isFolder) {
        next = new Node(part, node);
        node.children.set(part, next);
      }
      node = next;
    }
    return node;
  }

  // A file under its relative path ("a/b/c.txt"); a file of the same path is replaced.
  addFile(relativePath, file, parent = this.root) {
    const parts = relativePath.split('/').filter((p) => p !== '' && p !== '.');
    if (parts.length === 0) return;
    const name = parts.pop();
    const folder = this.folder(parent, parts);
    folder.children.set(name, new Node(name, folder, file));
  }

  // The files of an <input type=file> (webkitRelativePath keeps a picked folder's tree).
  addFileList(files, parent = this.root) {
    for (const f of files) this.addFile(f.webkitRelativePath || f.name, f, parent);
  }

  // Dropped items: files and folders (FileSystemEntry), walked completely.
  async addDropped(items, parent = this.root) {
    const entries = [];
    for (const item of items) {
      const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry) entries.push(entry);
      else if (item.getAsFile && item.getAsFile()) this.addFile(item.getAsFile().name, item.getAsFile(), parent);
    }
    for (const entry of entries) await this.addEntry(entry, parent);
  }

  async addEntry(entry, parent) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      this.addFile(entry.name, file, parent);
      return;
    }
    const folder = this.folder(parent, [entry.name]);
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) break;
      for (const e of batch) await this.addEntry(e, folder);
    }
  }

  remove(node) { node.parent.children.delete(node.name); }

  // False when the name is not usable or taken.
  rename(node, name) {
    if (!name || name.includes('/') || name === '.' || name === '..') return false;
    if (node.parent.children.has(name)) return false;
    node.parent.children.delete(node.name);
    node.name = name;
    node.parent.children.set(name, node);
    return true;
  }

  // What the file system takes on the disc: whole sectors per file, a sector per folder and per
  // 20 names in it for directory records, and the volume's own few hundred kilobytes.
  get discBytes() {
    let sectors = 200;
    const walk = (node) => {
      for (const c of node.children.values()) {
        if (c.isFolder) {
          sectors += 1 + Math.floor(c.children.size / 20);
          walk(c);
        } else {
          sectors += Math.ceil(c.file.size / kSector);
        }
      }
    };
    walk(this.root);
    return sectors * kSector;
  }

  // The upload in the order zaf sends it: a folder's contents, then its "mkdir" (which sets its time).
  plan() {
    const items = [];
    const walk = (node) => {
      for (const c of node.sorted()) {
        if (c.isFolder) {
          walk(c);
          items.push({ kind: 'dir', path: c.path, mtime: c.mtime });
        } else {
          items.push({ kind: 'file', path: c.path, file: c.file, size: c.file.size, mtime: c.mtime });
        }
      }
    };
    walk(this.root);
    return items;
  }
}
