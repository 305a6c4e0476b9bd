// The chat commands of the program double, answered as the core does from a
// small in-memory service: messages paged by `after`, real SHA-256 hashes
// fed slice by slice under their upload keys, uploads kept as bytes at their
// offsets, files removed for everyone. A test adds messages from others,
// swaps any one answer with `double.answer`, and reads what arrived.
import crypto from 'node:crypto';

const PAGE = 50;
const SLICE_MAX = 8388608;
const HASHES_MAX = 32;

export class ChatService {
  // `me`: the author of messages this member sends.
  constructor(double, { me = { uid: 102, name: 'Ben', handle: 'ben' }, created = () => new Date().toISOString() } = {}) {
    this.me = me;
    this.created = created;
    this.messages = [];
    this.nextId = 1;
    this.hashes = new Map();  // upload key -> Hash
    this.files = new Map();   // file id -> {name, size, sha256, bytes, received, deleted, uploader}
    this.nextFile = 1;
    this.handlers = this.#commands();
    for (const [command, fn] of Object.entries(this.handlers)) double.answer(command, (call) => fn(call));
  }

  // The service's own answer to `call`, for a test that scripts some calls itself.
  reply(command, call) {
    return this.handlers[command](call);
  }

  // A message as the service stores it; `fields` over the defaults.
  add(fields = {}) {
    const m = { id: this.nextId++, text: '', created: this.created(), author: { uid: 101, name: 'Ana', handle: 'ana' },
      file: null, ...fields };
    this.nextId = Math.max(this.nextId, m.id + 1);
    this.messages.push(m);
    return m;
  }

  fileBytes(fid) {
    const f = this.files.get(String(fid));
    return f ? f.bytes : null;
  }

  #commands() {
    return {
      chat_list: ({ args }) => {
        const after = Number(args.after) || 0;
        const newer = this.messages.filter((m) => m.id > after).sort((a, b) => a.id - b.id);
        return { value: { messages: newer.slice(0, PAGE), more: newer.length > PAGE } };
      },
      chat_send: ({ args }) => ({ value: this.add({ text: String(args.text), author: this.me }) }),
      chat_hash: ({ raw, headers }) => {
        if (raw.length > SLICE_MAX) return { error: 'slice too large' };
        const key = headers['x-key'];
        if (!this.hashes.has(key)) {
          if (this.hashes.size >= HASHES_MAX) return { error: 'too many uploads at once' };
          this.hashes.set(key, crypto.createHash('sha256'));
        }
        this.hashes.get(key).update(raw);
        if (headers['x-done'] !== '1') return { value: null };
        const sha256 = this.hashes.get(key).digest('hex');
        this.hashes.delete(key);
        return { value: { sha256 } };
      },
      chat_hash_drop: ({ args }) => {
        this.hashes.delete(args.key);
        return { value: null };
      },
      chat_upload_start: ({ args }) => {
        const same = [...this.files.entries()].find(([, f]) => f.sha256 === args.sha256 && f.size === args.size && !f.done);
        if (same) return { value: { file: this.#fileView(same[0]) } };
        const id = String(this.nextFile++);
        this.files.set(id, { name: args.name, size: args.size, sha256: args.sha256, bytes: Buffer.alloc(0), received: 0,
          deleted: false, done: false, uploader: this.me.uid });
        return { value: { file: this.#fileView(id) } };
      },
      chat_upload_chunk: ({ raw, headers }) => {
        const f = this.files.get(headers['x-fid']);
        if (!f) return { error: 'not_found' };
        const offset = Number(headers['x-offset']);
        if (offset !== f.received) return { value: { resume: f.received } };
        f.bytes = Buffer.concat([f.bytes, raw]);
        f.received += raw.length;
        if (f.received < f.size) return { value: { file: this.#fileView(headers['x-fid']) } };
        f.done = true;
        const message = this.add({ author: this.me, file: { id: headers['x-fid'], name: f.name, size: f.size,
          uploader: this.me.uid, deleted: false } });
        return { value: { file: this.#fileView(headers['x-fid']), message } };
      },
      chat_file_delete: ({ args }) => {
        for (const m of this.messages) if (m.file && String(m.file.id) === String(args.fid)) m.file.deleted = true;
        const f = this.files.get(String(args.fid));
        if (f) f.deleted = true;
        return { value: null };
      },
    };
  }

  #fileView(id) {
    const f = this.files.get(id);
    return { id, name: f.name, size: f.size, received: f.received, complete: f.done, uploader: f.uploader, deleted: f.deleted };
  }
}
