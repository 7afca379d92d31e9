// Olvo's page inside olvo-app. It talks to olvo-app through the web view's message channel: requests go out as
// JSON texts {"id","method","params"}; replies {"id","result"|"error"} and events {"event","data"} come back as
// posted JSON. Preview pictures arrive in two read-only shared buffers that olvo-app fills in turn.
'use strict';

(() => {
  const checks = window.OlvoChecks;
  const webview = window.chrome && window.chrome.webview;

  // Silence is an answer too: a request that gets no reply in this time is reported as unanswered.
  const REQUEST_TIMEOUT_MS = 5000;
  // The outcome of a removal is news only for a while; the list of phones shows it after that.
  const OUTCOME_NOTICE_MS = 8000;
  // olvo-helper keeps its last 300 output lines; the page keeps as many.
  const LOG_LIMIT = 300;
  // One RGBA picture, rows without gaps: PREVIEW_LONG wide and PREVIEW_SHORT high, or turned when portrait. The
  // size of olvo-app's preview section, which its tests hold these to.
  const PREVIEW_LONG = 640;
  const PREVIEW_SHORT = 360;
  const PREVIEW_BYTES = PREVIEW_LONG * PREVIEW_SHORT * 4;
  const QR_QUIET_ZONE = 4;

  const KNOWN_STATUS = ['starting', 'no_phones', 'searching', 'connected', 'ready', 'streaming', 'busy', 'refused',
    'already_running', 'stopped', 'missing', 'phone_background', 'unpaired', 'update_phone', 'update_pc',
    'no_helper'];
  const SETTING_IDS = { camera: 1, capture: 2, orientation: 3 };
  // The methods that olvo-app hands on to olvo-helper: an answer to one of them comes from the helper.
  const HELPER_METHODS = ['app.state', 'pairing.start', 'pairing.cancel', 'phones.list', 'phones.remove', 'phone.set',
    'preview.set'];

  const language = (() => {
    const wanted = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
    return String(wanted).toLowerCase().startsWith('tr') ? 'tr' : 'en';
  })();
  const T = window.OlvoTexts[language];

  const $ = (id) => document.getElementById(id);

  // Fills the {name} places of a text with plain values; the result only ever goes into textContent.
  function fill(template, values) {
    return template.replace(/\{(\w+)\}/g, (all, key) => (key in values ? String(values[key]) : all));
  }

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---- notices: failed or unanswered requests and the outcome of a removal, one line per subject

  const notices = new Map();
  // The subjects whose notice says no more than that olvo-helper could not be reached.
  const unreachable = new Set();

  // `forMs`, when given, is how long the line stays.
  function notice(key, text, { helperUnreachable = false, forMs = 0 } = {}) {
    let line = notices.get(key);
    if (!line) {
      line = element('p', 'notice');
      notices.set(key, line);
      $('notices').append(line);
    }
    line.textContent = text;
    clearTimeout(line.timer);
    if (forMs > 0) line.timer = setTimeout(() => clearNotice(key), forMs);
    if (helperUnreachable) unreachable.add(key);
    else unreachable.delete(key);
  }

  function clearNotice(key) {
    const line = notices.get(key);
    if (line) {
      clearTimeout(line.timer);
      line.remove();
      notices.delete(key);
    }
    unreachable.delete(key);
  }

  // olvo-helper answered or sent its state: what was said about it being out of reach is no longer true.
  function helperReached() {
    for (const key of Array.from(unreachable)) clearNotice(key);
  }

  // ---- requests

  let nextId = 1;
  const pending = new Map();

  function request(method, params) {
    return new Promise((resolve) => {
      const id = nextId;
      nextId = nextId >= 2147483647 ? 1 : nextId + 1;
      const timer = setTimeout(() => {
        pending.delete(id);
        resolve({ timeout: true });
      }, REQUEST_TIMEOUT_MS);
      pending.set(id, { resolve, timer });
      const text = JSON.stringify(params === undefined ? { id, method } : { id, method, params });
      try {
        webview.postMessage(text);
      } catch {
        // Outside olvo-app there is nobody to ask; the time-out reports it.
      }
    });
  }

  function errorText(outcome, method) {
    if (outcome.timeout) return fill(T.error_timeout, { method });
    const key = { bad_request: 'error_bad_request', unknown_method: 'error_unavailable',
      unavailable: 'error_unavailable', helper_unavailable: 'error_helper_unavailable' }[outcome.error];
    return fill(T[key || 'error_other'], { method });
  }

  // A request whose failure is shown to the user; gives the result object, or null after a failure.
  async function ask(method, params) {
    const outcome = await request(method, params);
    const toHelper = HELPER_METHODS.includes(method);
    if (outcome.result) {
      clearNotice(method);
      if (toHelper) helperReached();
      return outcome.result;
    }
    // Silence to a request that olvo-app handed on means the helper went away with it.
    const helperUnreachable = outcome.error === 'helper_unavailable' || (toHelper && outcome.timeout === true);
    notice(method, errorText(outcome, method), { helperUnreachable });
    return null;
  }

  function onMessage(message) {
    if (!checks.isObject(message)) return;
    if (typeof message.event === 'string') {
      onEvent(message.event, message.data);
      return;
    }
    const reply = checks.reply(message);
    const waiting = reply && pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    clearTimeout(waiting.timer);
    waiting.resolve(reply);
  }

  function onEvent(name, data) {
    if (name === 'state') {
      const state = checks.state(data);
      if (state) showState(state);
    } else if (name === 'phones') {
      const list = checks.phones(data);
      if (list) showPhones(list);
    } else if (name === 'log') {
      const line = checks.logLine(data);
      if (line !== null) addLogLine(line);
    } else if (name === 'preview') {
      const picture = checks.preview(data);
      if (picture) showPreview(picture);
    }
  }

  // ---- state

  let lastPairingState = null;
  let shownPairing = '';
  let shownSettings = '';

  function showState(state) {
    if (state.status !== 'no_helper') helperReached();
    shownStatus = state.status;
    const known = KNOWN_STATUS.includes(state.status);
    let texts = T.status[known ? state.status : 'unknown'];
    if (state.status === 'busy' && state.busy_pc === '') texts = T.status.busy_unnamed;
    const values = { pc: state.busy_pc, word: state.status };
    $('status').dataset.status = known ? state.status : 'unknown';
    $('status-title').textContent = fill(texts[0], values);
    $('status-text').textContent = fill(texts[1], values);
    $('camera-use').textContent = state.status === 'no_helper' ? '' : state.camera ? T.camera_in_use : T.camera_free;

    showPhone(state.phone);
    showRow('address', state.address !== '', state.address);
    const v = state.video;
    showRow('video', v !== null, v && fill(T.video_value, {
      width: Math.round(v.width), height: Math.round(v.height), fps: Math.round(v.fps * 10) / 10 }));

    showPairing(state.pairing);
    showSettings(state.settings);
    if (state.log !== null) showLog(state.log);
    // Without a helper no picture comes: the last one is not left standing as if it were live.
    if (state.status === 'no_helper') showNoPreview();
    helperPreview = state.preview;
    syncPreview();
  }

  // A row of the details list: its term and its value share the data-for key; `id` is the value's element.
  function showRow(key, visible, text, id = key) {
    for (const e of document.querySelectorAll(`[data-for="${key}"]`)) e.hidden = !visible;
    if (visible && text !== undefined) $(id).textContent = text;
  }

  function showPhone(phone) {
    for (const e of document.querySelectorAll('[data-for="phone"]')) e.hidden = phone === null;
    showRow('app', phone !== null && phone.app !== '', phone && phone.app, 'phone-app');
    if (phone === null) return;
    $('phone-name').textContent = phone.name;
    $('phone-model').textContent = phone.model;
    $('phone-battery').textContent = phone.battery >= 0 && phone.battery <= 100
      ? fill(T.battery_level, { level: Math.round(phone.battery) }) : T.battery_unknown;
    $('phone-charging').textContent = phone.charging ? T.yes : T.no;
    $('phone-thermal').textContent = T.thermal[phone.thermal] || fill(T.thermal_other, { level: phone.thermal });
  }

  // ---- pairing

  function showPairing(pairing) {
    const word = pairing ? pairing.state : 'none';
    const known = ['none', 'waiting', 'code', 'done', 'expired'].includes(word);
    const text = { none: T.pairing_idle, waiting: T.pairing_waiting, code: T.pairing_code, done: T.pairing_done,
      expired: T.pairing_expired }[word];
    $('pairing').dataset.pairing = known ? word : 'other';
    $('pairing-text').textContent = known ? text : fill(T.pairing_other, { word });
    const busy = word === 'waiting' || word === 'code';
    $('pairing-start').hidden = busy;
    $('pairing-cancel').hidden = !busy && known;

    const key = word === 'code' ? `${pairing.size}:${pairing.modules}` : '';
    if (key !== shownPairing) {
      shownPairing = key;
      if (word === 'code') drawQr(pairing.size, pairing.modules);
      $('qr').hidden = word !== 'code';
    }

    // A phone that has just been paired is in the store now: ask for the list again.
    if (word === 'done' && lastPairingState !== 'done') ask('phones.list').then(listed);
    lastPairingState = word;
  }

  function drawQr(size, modules) {
    const canvas = $('qr');
    const side = size + 2 * QR_QUIET_ZONE;
    const scale = Math.max(4, Math.floor(264 / side));
    canvas.width = side * scale;
    canvas.height = side * scale;
    canvas.setAttribute('aria-label', T.qr_label);
    const g = canvas.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.fillStyle = '#000000';
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        if (modules.charCodeAt(y * size + x) === 49) {
          g.fillRect((x + QR_QUIET_ZONE) * scale, (y + QR_QUIET_ZONE) * scale, scale, scale);
        }
      }
    }
  }

  // ---- paired phones

  let shownPhones = null;

  function listed(result) {
    const list = result && checks.phones(result);
    if (list) showPhones(list);
  }

  function showPhones(list) {
    const key = JSON.stringify(list);
    if (key === shownPhones) return;
    shownPhones = key;
    const ul = $('phone-list');
    ul.replaceChildren(...list.map(phoneRow));
    $('phones-none').hidden = list.length > 0;
  }

  function phoneRow(phone) {
    const li = element('li', 'phone');
    const who = element('div', 'who');
    who.append(element('span', 'name', phone.name), element('span', 'pin', phone.pin.slice(0, 16)));
    const actions = element('div', 'actions');
    const remove = element('button', '', T.remove);
    remove.type = 'button';
    remove.addEventListener('click', () => confirmRemoval(li, actions, phone, remove));
    actions.append(remove);
    li.append(who, actions);
    return li;
  }

  // Script dialogs are off in olvo-app, so the question is asked inside the row.
  function confirmRemoval(li, actions, phone, removeButton) {
    const question = element('span', 'question', fill(T.remove_question, { name: phone.name }));
    const yes = element('button', 'danger', T.remove);
    const no = element('button', '', T.keep);
    yes.type = 'button';
    no.type = 'button';
    const back = () => {
      actions.replaceChildren(removeButton);
      removeButton.focus();
    };
    no.addEventListener('click', back);
    li.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && actions.contains(no)) back();
    });
    yes.addEventListener('click', async () => {
      yes.disabled = true;
      no.disabled = true;
      const result = await ask('phones.remove', { pin: phone.pin });
      if (result) {
        notice('phones.remove', fill(result.removed === true ? T.removed : T.not_removed, { name: phone.name }),
          { forMs: OUTCOME_NOTICE_MS });
      }
      shownPhones = null;
      listed(await ask('phones.list'));
      if (li.isConnected) back();
    });
    actions.replaceChildren(question, yes, no);
    no.focus();
  }

  // ---- the phone's camera settings

  function optionLabel(key, option) {
    const table = T.setting_options[key] || {};
    return table[option] || fill(T.option_other, { number: option });
  }

  function showSettings(settings) {
    const key = JSON.stringify(settings);
    if (key === shownSettings) return;
    shownSettings = key;
    const rows = [];
    for (const name of checks.settingKeys) {
      const choice = settings && settings[name];
      if (!choice) continue;
      const row = element('label', 'setting');
      row.append(element('span', 'setting-name', T.setting_names[name]));
      const select = element('select');
      select.dataset.setting = name;
      for (const option of choice.options) {
        const o = element('option', '', optionLabel(name, option));
        o.value = String(option);
        o.selected = option === choice.current;
        // A phone may offer option 0, which "phone.set" cannot carry: it is shown but cannot be chosen.
        o.disabled = option === 0;
        select.append(o);
      }
      select.addEventListener('change', async () => {
        const result = await ask('phone.set', { setting: SETTING_IDS[name], option: Number(select.value) });
        if (result && result.sent !== true) notice('phone.set', T.setting_not_sent);
      });
      row.append(select);
      rows.push(row);
    }
    $('settings-list').replaceChildren(...rows);
    $('settings-none').hidden = rows.length > 0;
  }

  // ---- log-on start

  let autostartOn = false;
  let autostartBusy = false;

  function showAutostart(on) {
    autostartOn = on;
    const box = $('autostart-switch');
    box.checked = on;
    box.disabled = false;
  }

  async function readAutostart() {
    const result = await ask('app.autostart');
    if (result && checks.isBool(result.on)) showAutostart(result.on);
  }

  // The switch stays enabled (and focused) while a change is on its way; a second flip in that time is undone.
  async function changeAutostart() {
    const box = $('autostart-switch');
    if (autostartBusy) {
      box.checked = !box.checked;
      return;
    }
    const wanted = box.checked;
    autostartBusy = true;
    box.setAttribute('aria-busy', 'true');
    const result = await ask('app.set_autostart', { on: wanted });
    autostartBusy = false;
    box.removeAttribute('aria-busy');
    if (result && checks.isBool(result.on)) {
      // The reply is the value read back after the change, so it shows what is really stored.
      showAutostart(result.on);
      if (result.on !== wanted) notice('app.set_autostart', T.autostart_failed);
    } else {
      showAutostart(autostartOn);
    }
  }

  // ---- recent log lines

  function showLog(lines) {
    $('log-lines').replaceChildren();
    for (const line of lines.slice(-LOG_LIMIT)) addLogLine(line);
    $('log-none').hidden = lines.length > 0;
  }

  function addLogLine(line) {
    const list = $('log-lines');
    const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    list.append(element('li', '', line));
    while (list.childElementCount > LOG_LIMIT) list.firstElementChild.remove();
    $('log-none').hidden = true;
    if (atEnd) list.scrollTop = list.scrollHeight;
  }

  // ---- live preview

  const previewBuffers = [null, null];

  function onSharedBuffer(e) {
    const data = e.additionalData;
    if (!checks.isObject(data) || !(data.preview === 0 || data.preview === 1)) return;
    const buffer = e.getBuffer();
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== PREVIEW_BYTES) return;
    previewBuffers[data.preview] = buffer;
  }

  // olvo-app writes the next picture into the other buffer, so the named one is copied at once and never
  // written to.
  function showPreview(picture) {
    if (document.hidden) return;
    const buffer = previewBuffers[picture.slot];
    if (!buffer) return;
    const pixels = new Uint8ClampedArray(PREVIEW_BYTES);
    pixels.set(new Uint8Array(buffer, 0, PREVIEW_BYTES));
    const width = picture.portrait ? PREVIEW_SHORT : PREVIEW_LONG;
    const height = picture.portrait ? PREVIEW_LONG : PREVIEW_SHORT;
    const canvas = $('preview-canvas');
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    canvas.classList.toggle('portrait', picture.portrait);
    canvas.getContext('2d').putImageData(new ImageData(pixels, width, height), 0, 0);
    canvas.classList.add('live');
    $('preview-none').hidden = true;
  }

  function showNoPreview() {
    $('preview-canvas').classList.remove('live');
    $('preview-none').hidden = false;
  }

  // Whether olvo-helper has the feeder make preview pictures, as its state last said (null: not known yet). A
  // helper that starts again starts with the preview off, and a request it never got changed nothing, so the
  // page asks again whenever the state differs from what it wants.
  let helperPreview = null;
  let previewAsking = false;
  let shownStatus = '';

  function previewWanted() {
    return !document.hidden && shownStatus !== 'no_helper';
  }

  async function syncPreview() {
    if (previewAsking || helperPreview === previewWanted()) return;
    previewAsking = true;
    const on = previewWanted();
    const result = await ask('preview.set', { on });
    previewAsking = false;
    if (!result) {
      // Not known now; the helper's next state tells.
      helperPreview = null;
      return;
    }
    helperPreview = checks.isBool(result.on) ? result.on : on;
    // What is wanted may have changed while the request was on its way.
    if (previewWanted() !== on) syncPreview();
  }

  // ---- start

  function start() {
    document.documentElement.lang = language;
    document.title = T.title;
    for (const e of document.querySelectorAll('[data-text]')) e.textContent = T[e.dataset.text];
    $('status-title').textContent = T.waiting_for_state;
    for (const key of ['phone', 'app', 'address', 'video']) showRow(key, false);
    showPairing(null);
    showSettings(null);

    if (webview) {
      webview.addEventListener('message', (e) => onMessage(e.data));
      webview.addEventListener('sharedbufferreceived', onSharedBuffer);
    }
    $('pairing-start').addEventListener('click', () => ask('pairing.start'));
    $('pairing-cancel').addEventListener('click', () => ask('pairing.cancel'));
    $('autostart-switch').addEventListener('change', changeAutostart);
    document.addEventListener('visibilitychange', syncPreview);

    // Texts that olvo-app posted before the page loaded are lost, so the page asks for everything itself.
    ask('app.info').then((result) => {
      if (result && typeof result.version === 'string') $('version').textContent = fill(T.version, result);
    });
    readAutostart();
    ask('app.state').then((result) => {
      const state = result && checks.state(result);
      if (state) showState(state);
    });
    ask('phones.list').then(listed);
    syncPreview();
  }

  start();
})();
