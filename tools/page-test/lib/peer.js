// A scripted stand-in for olvo-app and olvo-helper: it answers the page's requests the way the request server
// does, from handlers that a test may replace, and records every request. A handler returns a result object,
// {error: word}, or undefined for silence.
'use strict';

const READY_STATE = {
  status: 'ready', address: '192.168.1.20', video: null, camera: false, preview: false, busy_pc: '',
  phone: { name: 'Deniz’s iPhone', model: 'iPhone15,2', app: '1.0', battery: 87, charging: false, thermal: 0,
    camera: 1 },
  settings: {
    camera: { current: 1, options: [1, 2, 4] },
    capture: { current: 1, options: [1, 2, 3] },
    orientation: { current: 1, options: [1, 2] },
  },
  pairing: null,
  log: ['Olvo feeder 0.1', 'Connected to 192.168.1.20'],
};

const PHONES = [{ pin: 'a1'.repeat(32), name: 'Deniz’s iPhone' }];

class ScriptedPeer {
  constructor(send) {
    this.send = send; // (object) => Promise: posts one JSON object to the page
    this.requests = [];
    this.waiters = [];
    this.autostart = false;
    this.phones = PHONES.map((p) => ({ ...p }));
    this.state = JSON.parse(JSON.stringify(READY_STATE));
    this.handlers = {
      'app.info': () => ({ version: '0.1' }),
      'app.autostart': () => ({ on: this.autostart }),
      'app.set_autostart': (p) => {
        this.autostart = p.on;
        return { on: this.autostart };
      },
      'app.state': () => this.state,
      'phones.list': () => ({ phones: this.phones }),
      'pairing.start': () => ({}),
      'pairing.cancel': () => ({}),
      'phones.remove': (p) => {
        // The store's removal succeeds also for a phone that is not stored.
        this.phones = this.phones.filter((x) => x.pin !== p.pin);
        return { removed: true };
      },
      'phone.set': () => ({ sent: true }),
      // As olvo-helper does, the state says what the last "preview.set" asked for.
      'preview.set': (p) => {
        this.state.preview = p.on;
        return { on: p.on };
      },
    };
  }

  // One text that the page posted.
  async onPost(message) {
    if (message.kind !== 'string') return;
    let request;
    try {
      request = JSON.parse(message.text);
    } catch {
      return;
    }
    const entry = { text: message.text, request };
    this.requests.push(entry);
    this.waiters = this.waiters.filter((w) => !w(entry));
    const handler = this.handlers[request.method];
    if (!handler) return this.send({ id: request.id, error: 'unknown_method' });
    const outcome = await handler(request.params || {}, request);
    if (outcome === undefined) return undefined;
    const failed = outcome && typeof outcome.error === 'string';
    await this.send(failed ? { id: request.id, error: outcome.error } : { id: request.id, result: outcome });
    // The page has taken the reply in by now: its handler runs before the delivery returns.
    entry.answered = true;
    return undefined;
  }

  // The next request of that method (one already received counts when `since` is before it).
  waitFor(method, { since = 0, timeoutMs = 10000 } = {}) {
    const found = this.requests.slice(since).find((e) => e.request.method === method);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${method} request`)), timeoutMs);
      this.waiters.push((entry) => {
        if (entry.request.method !== method) return false;
        clearTimeout(timer);
        resolve(entry);
        return true;
      });
    });
  }

  methods() {
    return this.requests.map((e) => e.request.method);
  }

  sendState(changes) {
    const data = { ...this.state, ...changes };
    delete data.log;
    return this.send({ event: 'state', data });
  }
}

module.exports = { ScriptedPeer, READY_STATE, PHONES };
