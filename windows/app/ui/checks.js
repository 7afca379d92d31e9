// Checks of everything that reaches the page from olvo-app. Each check looks at a whole object and gives back a
// clean copy, or null when anything in it is malformed, so the page never draws half of a bad event. The phone's
// camera settings inside a state are the one exception: each is judged alone (see `settings`).
'use strict';

window.OlvoChecks = (() => {
  const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
  const isString = (v) => typeof v === 'string';
  const isBool = (v) => typeof v === 'boolean';
  const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
  const isInteger = (v, min, max) => Number.isInteger(v) && v >= min && v <= max;
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  // A member that may be left out: absent gives the fallback, present must pass the check.
  function optional(o, key, check, fallback) {
    if (!has(o, key)) return { ok: true, value: fallback };
    return check(o[key]) ? { ok: true, value: o[key] } : { ok: false };
  }

  function video(v) {
    if (v === null) return { ok: true, value: null };
    if (!isObject(v) || !isNumber(v.width) || !isNumber(v.height) || !isNumber(v.fps)) return { ok: false };
    if (v.width < 0 || v.height < 0 || v.fps < 0) return { ok: false };
    return { ok: true, value: { width: v.width, height: v.height, fps: v.fps } };
  }

  function phone(p) {
    if (p === null) return { ok: true, value: null };
    if (!isObject(p)) return { ok: false };
    if (!isString(p.name) || !isString(p.model) || !isString(p.app)) return { ok: false };
    if (!isNumber(p.battery) || !isNumber(p.thermal) || !isBool(p.charging)) return { ok: false };
    if (has(p, 'camera') && !isNumber(p.camera)) return { ok: false };
    return {
      ok: true,
      value: { name: p.name, model: p.model, app: p.app, battery: p.battery, charging: p.charging,
        thermal: p.thermal },
    };
  }

  // One phone setting: {"current": N, "options": [a, b, ...]}, 1..32 distinct 16-bit options, current among them.
  function choice(c) {
    if (!isObject(c) || !Array.isArray(c.options) || c.options.length < 1 || c.options.length > 32) return null;
    if (!c.options.every((o) => isInteger(o, 0, 65535))) return null;
    if (new Set(c.options).size !== c.options.length) return null;
    if (!isInteger(c.current, 0, 65535) || !c.options.includes(c.current)) return null;
    return { current: c.current, options: c.options.slice() };
  }

  const settingKeys = ['camera', 'capture', 'orientation'];

  // The phone's settings come from the phone itself: a setting that is malformed is left out alone, so that it
  // never hides the rest of the state.
  function settings(s) {
    if (!isObject(s)) return null;
    const value = {};
    for (const key of settingKeys) value[key] = has(s, key) ? choice(s[key]) : null;
    return value;
  }

  // A QR code's side is 21..177 modules in steps of 4 (versions 1..40).
  function pairing(p) {
    if (p === null) return { ok: true, value: null };
    if (!isObject(p) || !isString(p.state) || !isNumber(p.size) || !isString(p.modules)) return { ok: false };
    if (p.state === 'code') {
      if (!isInteger(p.size, 21, 177) || (p.size - 17) % 4 !== 0) return { ok: false };
      if (p.modules.length !== p.size * p.size || !/^[01]*$/.test(p.modules)) return { ok: false };
    }
    return { ok: true, value: { state: p.state, size: p.size, modules: p.modules } };
  }

  // The "state" event's data, also the result of "app.state". olvo-app's own "no_helper" state carries only
  // status, address, video, camera and pairing, so the other members may be missing.
  function state(d) {
    if (!isObject(d) || !isString(d.status) || d.status.length === 0 || d.status.length > 64) return null;
    if (!isString(d.address) || !isBool(d.camera)) return null;
    const v = video(d.video);
    const pr = pairing(d.pairing);
    const preview = optional(d, 'preview', isBool, false);
    const busy = optional(d, 'busy_pc', isString, '');
    const ph = phone(has(d, 'phone') ? d.phone : null);
    const se = settings(has(d, 'settings') ? d.settings : null);
    const log = optional(d, 'log', (l) => Array.isArray(l) && l.every(isString), null);
    if (!has(d, 'video') || !has(d, 'pairing')) return null;
    if (![v, pr, preview, busy, ph, log].every((r) => r.ok)) return null;
    return {
      status: d.status, address: d.address, video: v.value, camera: d.camera, preview: preview.value,
      busy_pc: busy.value, phone: ph.value, settings: se, pairing: pr.value, log: log.value,
    };
  }

  // The "phones" event's data, also the result of "phones.list".
  function phones(d) {
    if (!isObject(d) || !Array.isArray(d.phones)) return null;
    const list = [];
    for (const p of d.phones) {
      if (!isObject(p) || !isString(p.pin) || !/^[0-9a-f]{64}$/.test(p.pin) || !isString(p.name)) return null;
      list.push({ pin: p.pin, name: p.name });
    }
    return list;
  }

  function logLine(d) {
    return isObject(d) && isString(d.line) ? d.line : null;
  }

  function preview(d) {
    if (!isObject(d) || !(d.slot === 0 || d.slot === 1) || !isBool(d.portrait)) return null;
    return { slot: d.slot, portrait: d.portrait };
  }

  // A reply: {"id": N, "result": {...}} or {"id": N, "error": "word"}.
  function reply(m) {
    if (!isObject(m) || !isInteger(m.id, 1, 2147483647)) return null;
    if (has(m, 'result') && isObject(m.result) && !has(m, 'error')) return { id: m.id, result: m.result };
    if (has(m, 'error') && isString(m.error) && !has(m, 'result')) return { id: m.id, error: m.error };
    return null;
  }

  return { isObject, isBool, state, phones, logLine, preview, reply, settingKeys };
})();
