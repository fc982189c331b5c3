// An in-memory stand-in for the notifications plug-in, as the pages see it:
// load, save (checked against the revision and the history rules), deliver
// (do-not-disturb, channel, delivered ids, twelve cards) and the card queue
// with its revision. Failures reject as the plug-in's do: the code, a plain
// string.
//
//   const plugin = new MemoryNotificationPlugin();
//   plugin.failSaves('storageUnavailable')   every save fails until failSaves(null)
//   plugin.holdSaves()                       saves wait until releaseSaves()
//   plugin.saves / plugin.delivers           what the page sent
//   plugin.install(backend)                  answers a FakeBackend's commands
const WHITE_SPACE = /^[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/u;
const bytes = (text) => new TextEncoder().encode(text).length;
const KINDS = ['info', 'success', 'warning', 'error', 'operation'];

/** A refusal of the plug-in: its code. */
const refusal = (code) => code;

/** The history rules of the plug-in's store, in their order. */
export function validDocument(document) {
  if (document?.version !== 1 || typeof document.dnd !== 'boolean' || !Array.isArray(document.history)) return false;
  if (document.history.length > 1000) return false;
  const ids = new Set();
  for (const n of document.history) {
    if (n.repeat != null && (n.kind === 'operation' || !(n.repeat.count >= 1) || n.repeat.lastAt > 8640000000000000)) return false;
    if (typeof n.id !== 'string' || WHITE_SPACE.test(n.id) || bytes(n.id) > 256 || ids.has(n.id)) return false;
    ids.add(n.id);
    if (typeof n.title !== 'string' || WHITE_SPACE.test(n.title) || bytes(n.title) > 4096) return false;
    if (n.body != null && bytes(n.body) > 16384) return false;
    if (n.progress != null && !(Number.isFinite(n.progress) && n.progress >= 0 && n.progress <= 100)) return false;
    if (n.duration != null && !(Number.isFinite(n.duration) && n.duration >= 0 && n.duration <= 2147483647)) return false;
    if (!KINDS.includes(n.kind)) return false;
    if (n.kind !== 'operation' && (n.progress != null || n.status !== (n.kind === 'error' ? 'failed' : 'completed'))) return false;
  }
  return true;
}

const clone = (value) => JSON.parse(JSON.stringify(value));

export class MemoryNotificationPlugin {
  revision = 0;
  document = { version: 1, dnd: false, history: [] };
  delivered = new Set();
  cards = [];
  cardsRevision = 0;
  /** Whether the user's notification state accepts notifications. */
  accepting = true;
  saves = [];
  delivers = [];
  #saveFailure = null;
  #heldSaves = null;

  constructor(document) {
    if (document) {
      this.document = clone(document);
      for (const n of this.document.history) this.delivered.add(n.id);
    }
  }

  failSaves(code) {
    this.#saveFailure = code;
  }

  holdSaves() {
    if (!this.#heldSaves) {
      let release;
      const gate = new Promise((done) => (release = done));
      this.#heldSaves = { gate, release };
    }
  }

  releaseSaves() {
    this.#heldSaves?.release();
    this.#heldSaves = null;
  }

  /** Another writer saved meanwhile: the revision moves on. */
  bumpRevision() {
    this.revision += 1;
  }

  snapshot() {
    return { revision: this.cardsRevision, items: clone(this.cards) };
  }

  async invoke(command, args = {}) {
    const name = command.replace(/^plugin:kvr-notifications\|/, '');
    switch (name) {
      case 'load':
        return { revision: this.revision, document: clone(this.document) };
      case 'save': {
        this.saves.push(clone(args));
        if (this.#heldSaves) await this.#heldSaves.gate;
        if (this.#saveFailure) throw refusal(this.#saveFailure);
        if (args.revision !== this.revision) throw refusal('staleHistory');
        if (!validDocument(args.document)) throw refusal('invalidHistory');
        this.document = clone(args.document);
        this.revision += 1;
        const ids = new Set(this.document.history.map((n) => n.id));
        for (const id of this.delivered) if (!ids.has(id)) this.delivered.delete(id);
        this.cards = this.document.dnd ? [] : this.cards.filter((c) => ids.has(c.id)).map((c) => clone(this.document.history.find((n) => n.id === c.id)));
        this.cardsRevision += 1;
        return { revision: this.revision, document: clone(this.document) };
      }
      case 'deliver': {
        this.delivers.push(args.id);
        const notice = this.document.history.find((n) => n.id === args.id);
        if (!notice) throw refusal('unknownNotice');
        if (this.document.dnd || notice.channel !== 'external' || this.delivered.has(args.id)) return 'suppressed';
        if (!this.accepting) {
          this.delivered.add(args.id);
          return 'suppressed';
        }
        if (this.cards.some((c) => c.id === args.id)) {
          this.delivered.add(args.id);
          return 'submitted';
        }
        if (this.cards.length > 11) throw refusal('deliveryUnavailable');
        this.cards.push(clone(notice));
        this.cardsRevision += 1;
        this.delivered.add(args.id);
        return 'submitted';
      }
      case 'notification_cards_snapshot':
        return this.snapshot();
      case 'notification_cards_dismiss':
        this.cards = this.cards.filter((c) => c.id !== args.id);
        this.cardsRevision += 1;
        return null;
      default:
        throw `Command ${command} not found`;
    }
  }

  /** Answers the plug-in's commands of a FakeBackend from this plug-in. */
  install(backend) {
    for (const name of ['load', 'save', 'deliver']) {
      backend.answer(`plugin:kvr-notifications|${name}`, (args) => this.invoke(name, args));
    }
    return backend;
  }
}
