// The page in headless Chromium against a scripted olvo-app and olvo-helper: what it asks for, what it draws for
// each state and event, what it refuses to draw, and what it sends when the user acts.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser, openPage, outFolder } = require('./lib/host');
const { ScriptedPeer, READY_STATE } = require('./lib/peer');

let browser;
before(async () => {
  fs.mkdirSync(outFolder, { recursive: true });
  browser = await launchBrowser();
});
after(() => browser && browser.close());

// A page with its peer; the page has loaded and sent its first requests.
async function start(options = {}) {
  let peer = null;
  const host = await openPage(browser, { ...options, onPost: (m) => peer && peer.onPost(m) });
  peer = new ScriptedPeer((value) => host.postJson(value));
  if (options.handlers) Object.assign(peer.handlers, options.handlers(peer));
  await host.goto();
  if (!options.clock) await peer.waitFor('preview.set');
  return { host, peer, page: host.page };
}

const text = (page, selector) => page.locator(selector).textContent();
const shot = (page, name) => page.screenshot({ path: path.join(outFolder, `${name}.png`), fullPage: true });
const notices = (page) => page.locator('#notices .notice').allTextContents();
// The "preview.set" requests since the request numbered `since`, as their "on".
const previewAsks = (peer, since) => peer.requests.slice(since).filter((e) => e.request.method === 'preview.set')
  .map((e) => e.request.params.on);
// Whether the page has taken in the replies to all of them.
const previewAnswered = (peer, since, count) => {
  const asks = peer.requests.slice(since).filter((e) => e.request.method === 'preview.set');
  return asks.length === count && asks.every((e) => e.answered);
};
const setHidden = (page, hidden) => page.evaluate((h) => {
  Object.defineProperty(document, 'hidden', { value: h, configurable: true });
  Object.defineProperty(document, 'visibilityState', { value: h ? 'hidden' : 'visible', configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);
// Polls `test` (which may be async) for at most 10 s.
async function until(test, what) {
  const end = Date.now() + 10000;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
const NO_HELPER = { status: 'no_helper', address: '', video: null, camera: false, pairing: null };

describe('start-up', () => {
  it('asks for everything itself, one string request per id, and shows the answers', async () => {
    const { host, peer, page } = await start({ handlers: (p) => ({ 'app.autostart': () => ({ on: true }) }) });
    await peer.waitFor('phones.list');
    for (const method of ['app.info', 'app.autostart', 'app.state', 'phones.list', 'preview.set']) {
      assert.ok(peer.methods().includes(method), method);
    }
    const ids = peer.requests.map((e) => e.request.id);
    assert.equal(new Set(ids).size, ids.length);
    for (const e of peer.requests) {
      assert.ok(Number.isInteger(e.request.id) && e.request.id >= 1);
      assert.deepEqual(Object.keys(e.request).filter((k) => !['id', 'method', 'params'].includes(k)), []);
    }
    assert.deepEqual((await peer.waitFor('preview.set')).request.params, { on: true });
    await page.locator('#phone-list li').first().waitFor();
    assert.equal(await text(page, '#version'), 'Version 0.1');
    assert.equal(await page.locator('#autostart-switch').isChecked(), true);
    assert.equal(await text(page, '#status-title'), 'Ready');
    assert.equal(await text(page, '#phone-name'), 'Deniz’s iPhone');
    assert.equal(await page.locator('#log-lines li').count(), 2);
    assert.equal(await text(page, '#phone-list .name'), 'Deniz’s iPhone');
    assert.deepEqual(host.errors, []);
    assert.deepEqual(host.foreign, []);
    await host.close();
  });

  it('uses Turkish when the browser asks for it, and dark colours when the system does', async () => {
    const { host, page } = await start({ locale: 'tr-TR', colorScheme: 'dark' });
    await page.locator('#status[data-status="ready"]').waitFor();
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, 'rgb(22, 24, 29)');
    assert.equal(await page.getAttribute('html', 'lang'), 'tr');
    assert.equal(await text(page, '#status-title'), 'Hazır');
    assert.equal(await text(page, '#pairing-start'), 'iPhone eşleştir');
    await shot(page, 'page-tr');
    await host.close();
  });

  it('reaches every control with the keyboard alone', async () => {
    const { host, page } = await start();
    await page.locator('#phone-list li').first().waitFor();
    await page.locator('select[data-setting="camera"]').waitFor();
    await page.locator('#autostart-switch:not([disabled])').waitFor();
    const reached = new Set();
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press('Tab');
      reached.add(await page.evaluate(() => {
        const e = document.activeElement;
        return e.id || e.dataset.setting || e.textContent;
      }));
    }
    for (const control of ['pairing-start', 'Remove', 'camera', 'capture', 'orientation', 'autostart-switch',
      'log-lines']) {
      assert.ok(reached.has(control), control);
    }
    await host.close();
  });
});

describe('state', () => {
  const words = [
    ['starting', 'Starting…'], ['no_phones', 'No iPhone is paired'], ['searching', 'Looking for your iPhone'],
    ['connected', 'Connected to your iPhone'], ['ready', 'Ready'], ['streaming', 'Your iPhone is the camera'],
    ['busy', 'Your iPhone is in use by Ofis-PC'], ['refused', 'Your iPhone refused this PC'],
    ['already_running', 'Olvo is already running'], ['stopped', 'The connection stopped'],
    ['missing', 'Olvo could not start its connection'],
    ['phone_background', 'Olvo on your iPhone is in the background'],
    ['unpaired', 'Your iPhone doesn’t recognise this PC'], ['update_phone', 'Update Olvo on your iPhone'],
    ['update_pc', 'Update Olvo on this PC'], ['no_helper', 'Olvo’s helper is not running'],
    ['something_new', 'Olvo reports “something_new”'],
  ];

  it('gives every status word a sentence and what to do, and an unknown word a fallback', async () => {
    const { host, peer, page } = await start();
    await page.locator('#status[data-status="ready"]').waitFor();
    const seen = new Set();
    for (const [word, title] of words) {
      const state = word === 'no_helper'
        ? NO_HELPER
        : { ...READY_STATE, status: word, busy_pc: word === 'busy' ? 'Ofis-PC' : '', log: undefined,
          video: word === 'streaming' ? { width: 1920, height: 1080, fps: 30 } : null, camera: word === 'streaming' };
      if (state.log === undefined) delete state.log;
      await peer.send({ event: 'state', data: state });
      const shown = word === 'something_new' ? 'unknown' : word;
      await page.locator(`#status[data-status="${shown}"]`).waitFor();
      assert.equal(await text(page, '#status-title'), title, word);
      const todo = await text(page, '#status-text');
      assert.ok(todo.length > 10 && !seen.has(`${word}:${todo}`), word);
      seen.add(`${word}:${todo}`);
      await shot(page, `status-${word}`);
    }
    await host.close();
  });

  it('shows the phone, the video and whether an application uses the camera', async () => {
    const { host, peer, page } = await start();
    await peer.sendState({
      status: 'streaming', camera: true, video: { width: 1920, height: 1080, fps: 29.97 },
      phone: { name: 'Ayşe', model: 'iPhone16,1', app: '1.2', battery: 42, charging: true, thermal: 2, camera: 1 },
    });
    await page.locator('#status[data-status="streaming"]').waitFor();
    assert.equal(await text(page, '#phone-name'), 'Ayşe');
    assert.equal(await text(page, '#phone-model'), 'iPhone16,1');
    assert.equal(await text(page, '#phone-battery'), '42 %');
    assert.equal(await text(page, '#phone-charging'), 'yes');
    assert.equal(await text(page, '#phone-thermal'), 'hot');
    assert.equal(await text(page, '#video'), '1920 × 1080 at 30 frames a second');
    assert.equal(await text(page, '#camera-use'), 'An application is using the camera.');
    await peer.sendState({ status: 'connected', camera: false, video: null,
      phone: { ...READY_STATE.phone, battery: 255, thermal: 7 } });
    await page.locator('#status[data-status="connected"]').waitFor();
    assert.equal(await text(page, '#phone-battery'), 'not known yet');
    assert.equal(await text(page, '#phone-thermal'), 'level 7');
    assert.equal(await page.locator('#video').isVisible(), false);
    assert.equal(await text(page, '#camera-use'), 'No application is using the camera.');
    await peer.sendState({ phone: null });
    await page.locator('#phone-name').waitFor({ state: 'hidden' });
    await host.close();
  });
});

describe('outside texts', () => {
  const markup = '<img src=x onerror="window.__hacked=1"><b>Bob</b>';

  it('shows phone names, models and log lines with markup as text', async () => {
    const { host, peer, page } = await start();
    await page.locator('#status[data-status="ready"]').waitFor();
    await page.locator('#phone-list li').first().waitFor();
    await peer.send({ event: 'phones', data: { phones: [{ pin: 'b2'.repeat(32), name: markup }] } });
    await peer.send({ event: 'log', data: { line: markup } });
    await peer.sendState({ status: 'busy', busy_pc: markup, phone: { ...READY_STATE.phone, name: markup, model: markup } });
    await page.locator('#status[data-status="busy"]').waitFor();
    assert.equal(await text(page, '#phone-name'), markup);
    assert.equal(await text(page, '#phone-model'), markup);
    assert.equal(await text(page, '#phone-list .name'), markup);
    assert.equal(await page.locator('#log-lines li').last().textContent(), markup);
    assert.equal(await text(page, '#status-title'), `Your iPhone is in use by ${markup}`);
    assert.equal(await page.locator('main img, main b, #notices img').count(), 0);
    assert.equal(await page.evaluate(() => window.__hacked), undefined);
    // The page's policy lets no script run but its own files.
    await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__hacked = 2';
      document.body.append(s);
    });
    assert.equal(await page.evaluate(() => window.__hacked), undefined);
    // Nor any picture but its own files.
    const loaded = await page.evaluate(() => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(true);
      img.onerror = () => resolve(false);
      img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
    }));
    assert.equal(loaded, false);
    await shot(page, 'hostile-texts');
    await host.close();
  });

  it('ignores a whole event when any member has the wrong type', async () => {
    const { host, peer, page } = await start();
    await page.locator('#status[data-status="ready"]').waitFor();
    await page.locator('#phone-list li').first().waitFor();
    const snapshot = () => page.evaluate(() => document.querySelector('main').innerHTML);
    const before = await snapshot();
    const good = { ...READY_STATE };
    delete good.log;
    const bad = [
      { ...good, status: 'searching', camera: 'yes' },
      { ...good, status: 'searching', video: { width: '1920', height: 1080, fps: 30 } },
      { ...good, status: 'searching', phone: { ...good.phone, battery: '87' } },
      { ...good, status: 'searching', phone: { ...good.phone, name: 7 } },
      { ...good, status: 'searching', pairing: { state: 'code', size: 21, modules: '1'.repeat(440) } },
      { ...good, status: 'searching', pairing: { state: 'code', size: 22, modules: '1'.repeat(484) } },
      { ...good, status: 'searching', busy_pc: null },
      { ...good, status: 'searching', log: 'one line' },
      { ...good, status: 42 },
      { ...good, status: 'searching', address: undefined },
      'searching',
      null,
    ];
    for (const data of bad) await peer.send({ event: 'state', data });
    await peer.send({ event: 'phones', data: { phones: [{ pin: 'A1'.repeat(32), name: 'upper-case pin' }] } });
    await peer.send({ event: 'phones', data: { phones: [{ pin: 'a1'.repeat(32) }] } });
    await peer.send({ event: 'log', data: { line: 5 } });
    await peer.send({ event: 'preview', data: { slot: 2, portrait: false } });
    await peer.send({ id: 999, result: {} });
    await host.postString('{"event":"state","data":{"status":"searching"}}');
    // Each delivery runs the page's handler before it returns, so the page has seen them all by now.
    assert.equal(await snapshot(), before);
    assert.deepEqual(host.errors, []);
    await host.close();
  });
});

describe('pairing', () => {
  const uri = 'olvo://pair?v=1&pc=Ofis-PC&key=0123456789abcdef0123456789abcdef&tag=a1b2c3d4e5f60718';

  function modulesOf(textToEncode) {
    const tool = process.env.OLVO_QR_MODULES || path.join(outFolder, '..', 'native', 'tools', 'page-test',
      'olvo-qr-modules');
    const [size, modules] = execFileSync(tool, [textToEncode], { encoding: 'utf8' }).trim().split('\n');
    return { size: Number(size), modules };
  }

  it('draws the QR code from its modules with a quiet zone, and zbarimg reads it back', async () => {
    const { host, peer, page } = await start();
    const { size, modules } = modulesOf(uri);
    await peer.sendState({ status: 'starting', pairing: { state: 'code', size, modules } });
    await page.locator('#pairing[data-pairing="code"]').waitFor();
    const canvas = page.locator('#qr');
    const { width, corner } = await page.evaluate(() => {
      const c = document.getElementById('qr');
      return { width: c.width, corner: Array.from(c.getContext('2d').getImageData(0, 0, 1, 1).data) };
    });
    assert.equal(width % (size + 8), 0);
    assert.deepEqual(corner, [255, 255, 255, 255]);
    const file = path.join(outFolder, 'pairing-code.png');
    await canvas.screenshot({ path: file });
    await shot(page, 'pairing-code-page');
    const read = execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8' }).trim();
    assert.equal(read, uri);
    await host.close();
  });

  it('starts and cancels, shows waiting, done and expired, and asks for the phones again when done', async () => {
    const { host, peer, page } = await start();
    await page.locator('#status[data-status="ready"]').waitFor();
    let mark = peer.requests.length;
    await page.click('#pairing-start');
    await peer.waitFor('pairing.start', { since: mark });
    await peer.sendState({ pairing: { state: 'waiting', size: 0, modules: '' } });
    await page.locator('#pairing[data-pairing="waiting"]').waitFor();
    assert.equal(await text(page, '#pairing-text'), 'Getting a pairing code…');
    assert.equal(await page.locator('#pairing-start').isVisible(), false);
    mark = peer.requests.length;
    await page.click('#pairing-cancel');
    await peer.waitFor('pairing.cancel', { since: mark });
    await peer.sendState({ pairing: { state: 'expired', size: 0, modules: '' } });
    await page.locator('#pairing[data-pairing="expired"]').waitFor();
    assert.equal(await page.locator('#qr').isVisible(), false);
    assert.equal(await page.locator('#pairing-start').isVisible(), true);
    mark = peer.requests.length;
    peer.phones.push({ pin: 'c3'.repeat(32), name: 'New iPhone' });
    await peer.sendState({ pairing: { state: 'done', size: 0, modules: '' } });
    await page.locator('#pairing[data-pairing="done"]').waitFor();
    await peer.waitFor('phones.list', { since: mark });
    await page.locator('#phone-list li', { hasText: 'New iPhone' }).waitFor();
    await host.close();
  });
});

describe('phones and settings', () => {
  it('asks before removing a phone, removes it, and lists the phones again', async () => {
    const { host, peer, page } = await start();
    peer.phones.push({ pin: 'd4'.repeat(32), name: 'Old iPhone' });
    await peer.send({ event: 'phones', data: { phones: peer.phones } });
    await page.locator('#phone-list li', { hasText: 'Old iPhone' }).waitFor();
    const row = page.locator('#phone-list li', { hasText: 'Old iPhone' });
    await row.getByRole('button', { name: 'Remove' }).click();
    assert.equal(await row.locator('.question').textContent(), 'Remove “Old iPhone” from this PC?');
    await page.keyboard.press('Escape');
    assert.equal(await row.locator('.question').count(), 0);
    assert.ok(!peer.methods().includes('phones.remove'));
    await row.getByRole('button', { name: 'Remove' }).click();
    const mark = peer.requests.length;
    await row.locator('button.danger').click();
    const removal = await peer.waitFor('phones.remove', { since: mark });
    assert.deepEqual(removal.request.params, { pin: 'd4'.repeat(32) });
    await peer.waitFor('phones.list', { since: mark });
    await page.locator('#phone-list li', { hasText: 'Old iPhone' }).waitFor({ state: 'detached' });
    assert.equal(await page.locator('#phone-list li').count(), 1);
    assert.match(await text(page, '#notices'), /“Old iPhone” was removed\./);
    await host.close();
  });

  it('shows the outcome of a removal for a while, not above every later state', async () => {
    const { host, page } = await start({ clock: true });
    const row = page.locator('#phone-list li').first();
    await row.getByRole('button', { name: 'Remove' }).click();
    await row.locator('button.danger').click();
    await page.locator('#notices', { hasText: 'was removed' }).waitFor();
    await page.clock.runFor(7900);
    assert.deepEqual(await notices(page), ['“Deniz’s iPhone” was removed.']);
    await page.clock.runFor(200);
    assert.deepEqual(await notices(page), []);
    await host.close();
  });

  it('sends a setting with phone.set, labels known options and falls back for others', async () => {
    const { host, peer, page } = await start({ handlers: () => ({ 'phone.set': (p) => ({ sent: p.setting !== 3 }) }) });
    await peer.sendState({ settings: { camera: { current: 2, options: [1, 2, 9] }, capture: null,
      orientation: { current: 1, options: [1, 2] } } });
    const camera = page.locator('select[data-setting="camera"]');
    await camera.waitFor();
    assert.deepEqual(await camera.locator('option').allTextContents(), ['Wide', 'Ultra wide', 'Option 9']);
    assert.equal(await camera.inputValue(), '2');
    assert.equal(await page.locator('select[data-setting="capture"]').count(), 0);
    let mark = peer.requests.length;
    await camera.focus();
    await camera.selectOption('9');
    const set = await peer.waitFor('phone.set', { since: mark });
    assert.deepEqual(set.request.params, { setting: 1, option: 9 });
    mark = peer.requests.length;
    await page.locator('select[data-setting="orientation"]').selectOption('2');
    assert.deepEqual((await peer.waitFor('phone.set', { since: mark })).request.params, { setting: 3, option: 2 });
    await page.locator('#notices', { hasText: 'could not be sent' }).waitFor();
    await host.close();
  });

  it('leaves out only a malformed setting, and shows an option it cannot label, 0 too', async () => {
    const { host, peer, page } = await start();
    const camera = page.locator('select[data-setting="camera"]');
    const cases = [
      // [settings, what the camera, capture and orientation rows show (null: left out)]
      [{ camera: { current: 0, options: [0, 1] }, capture: { current: 5, options: [1, 2] },
        orientation: { current: 1, options: [1, 2] } }, [['Option 0', 'Wide'], null, ['Landscape', 'Portrait']]],
      [{ camera: { current: 65535, options: [65535] }, capture: { current: 1, options: [1, 1] },
        orientation: { current: 1, options: [1, 65536] } }, [['Option 65535'], null, null]],
      [{ camera: { current: 1, options: [] }, capture: 'wide', orientation: { current: 3, options: [3] } },
        [null, null, ['Follow the iPhone']]],
      ['settings', [null, null, null]],
    ];
    for (const [settings, rows] of cases) {
      await peer.sendState({ status: 'connected', settings });
      // The rest of the state is shown whole.
      await page.locator('#status[data-status="connected"]').waitFor();
      assert.equal(await text(page, '#phone-name'), 'Deniz’s iPhone');
      for (const [i, name] of ['camera', 'capture', 'orientation'].entries()) {
        const select = page.locator(`select[data-setting="${name}"]`);
        const shown = (await select.count()) ? await select.locator('option').allTextContents() : null;
        assert.deepEqual(shown, rows[i], `${JSON.stringify(settings)} ${name}`);
      }
      assert.equal(await page.locator('#settings-none').isVisible(), rows.every((r) => r === null));
      await peer.sendState({ status: 'ready' });
      await page.locator('#status[data-status="ready"]').waitFor();
    }
    // "phone.set" cannot carry option 0: it is shown as chosen but cannot be chosen again.
    await peer.sendState({ settings: { ...READY_STATE.settings, camera: { current: 1, options: [0, 1] } } });
    await camera.locator('option[value="0"]').waitFor({ state: 'attached' });
    assert.deepEqual(await camera.locator('option:disabled').allTextContents(), ['Option 0']);
    assert.deepEqual(host.errors, []);
    await host.close();
  });

  it('switches log-on start and shows the value read back', async () => {
    let stored = false;
    let writable = true;
    const { host, peer, page } = await start({ handlers: () => ({
      'app.autostart': () => ({ on: stored }),
      'app.set_autostart': (p) => {
        if (writable) stored = p.on;
        return { on: stored };
      },
    }) });
    const box = page.locator('#autostart-switch');
    await page.locator('#autostart-switch:not([disabled])').waitFor();
    assert.equal(await box.isChecked(), false);
    await box.focus();
    await page.keyboard.press('Space');
    assert.deepEqual((await peer.waitFor('app.set_autostart')).request.params, { on: true });
    await page.locator('#autostart-switch:checked:not([aria-busy])').waitFor();
    writable = false;
    const mark = peer.requests.length;
    await page.keyboard.press('Space');
    assert.deepEqual((await peer.waitFor('app.set_autostart', { since: mark })).request.params, { on: false });
    await page.locator('#notices', { hasText: 'Could not change this setting.' }).waitFor();
    assert.equal(await box.isChecked(), true);
    await host.close();
  });

  it('keeps the last 300 log lines', async () => {
    const { host, peer, page } = await start();
    await page.locator('#log-lines li').nth(1).waitFor();
    await page.evaluate(() => {
      for (let i = 0; i < 310; i++) {
        window.__olvoHarness.json(JSON.stringify({ event: 'log', data: { line: `line ${i}` } }));
      }
    });
    assert.equal(await page.locator('#log-lines li').count(), 300);
    assert.equal(await page.locator('#log-lines li').first().textContent(), 'line 10');
    assert.equal(await page.locator('#log-lines li').last().textContent(), 'line 309');
    void peer;
    await host.close();
  });
});

describe('preview', () => {
  const BYTES = 640 * 360 * 4;

  // A picture whose pixel (x, y) of a w-wide picture is (x mod 256, y mod 256, seed, 255).
  function picture(width, seed) {
    const bytes = Buffer.alloc(BYTES);
    for (let i = 0; i < BYTES / 4; i++) {
      const x = i % width;
      const y = Math.floor(i / width);
      bytes[i * 4] = x & 255;
      bytes[i * 4 + 1] = y & 255;
      bytes[i * 4 + 2] = seed;
      bytes[i * 4 + 3] = 255;
    }
    return bytes;
  }

  const pixelsAt = (page, points) => page.evaluate((pts) => {
    const c = document.getElementById('preview-canvas');
    const g = c.getContext('2d');
    return { width: c.width, height: c.height,
      pixels: pts.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data)) };
  }, points);

  it('draws the buffer that the newest preview event names, copied at once and never written to', async () => {
    const { host, peer, page } = await start();
    await host.bufferBytes(7, picture(640, 10));
    await host.buffer(7, BYTES, 'read_only', '{"preview":0}');
    await host.bufferBytes(8, picture(360, 20));
    await host.buffer(8, BYTES, 'read_only', '{"preview":1}');
    await peer.send({ event: 'preview', data: { slot: 0, portrait: false } });
    let drawn = await pixelsAt(page, [[0, 0], [300, 200], [639, 359]]);
    assert.deepEqual(drawn, { width: 640, height: 360,
      pixels: [[0, 0, 10, 255], [300 & 255, 200, 10, 255], [639 & 255, 359 & 255, 10, 255]] });
    // olvo-app may fill the buffer again later; what was drawn stays until an event names a buffer.
    await host.bufferBytes(7, picture(640, 99));
    drawn = await pixelsAt(page, [[300, 200]]);
    assert.deepEqual(drawn.pixels, [[300 & 255, 200, 10, 255]]);
    await peer.send({ event: 'preview', data: { slot: 1, portrait: true } });
    drawn = await pixelsAt(page, [[359, 639], [100, 500]]);
    assert.deepEqual(drawn, { width: 360, height: 640, pixels: [[359 & 255, 639 & 255, 20, 255], [100, 500 & 255, 20, 255]] });
    await peer.send({ event: 'preview', data: { slot: 0, portrait: false } });
    drawn = await pixelsAt(page, [[300, 200]]);
    assert.deepEqual(drawn.pixels, [[300 & 255, 200, 99, 255]]);
    assert.equal(await host.buffersIntact(), true);
    await peer.sendState({ status: 'streaming', camera: true, video: { width: 1920, height: 1080, fps: 30 } });
    await page.locator('#status[data-status="streaming"]').waitFor();
    await shot(page, 'page');
    await host.close();
  });

  it('turns the preview off while the page is hidden and on again when it shows', async () => {
    const { host, peer, page } = await start();
    await host.bufferBytes(1, picture(640, 30));
    await host.buffer(1, BYTES, 'read_only', '{"preview":0}');
    let mark = peer.requests.length;
    await setHidden(page, true);
    assert.deepEqual((await peer.waitFor('preview.set', { since: mark })).request.params, { on: false });
    await peer.send({ event: 'preview', data: { slot: 0, portrait: false } });
    assert.equal(await page.locator('#preview-canvas.live').count(), 0);
    mark = peer.requests.length;
    await setHidden(page, false);
    assert.deepEqual((await peer.waitFor('preview.set', { since: mark })).request.params, { on: true });
    await peer.send({ event: 'preview', data: { slot: 0, portrait: false } });
    await page.locator('#preview-canvas.live').waitFor();
    // Without a helper the last picture is not shown as if it were live.
    await peer.send({ event: 'state', data: NO_HELPER });
    assert.equal(await page.locator('#preview-canvas.live').count(), 0);
    assert.equal(await page.locator('#preview-none').isVisible(), true);
    await peer.send({ event: 'preview', data: { slot: 0, portrait: false } });
    await page.locator('#preview-canvas.live').waitFor();
    await host.close();
  });

  it('asks for the preview again whenever the state says otherwise than the page wants', async () => {
    let reachable = true;
    const { host, peer, page } = await start({ handlers: (p) => ({
      'preview.set': (params) => {
        if (!reachable) return { error: 'helper_unavailable' };
        p.state.preview = params.on;
        return { on: params.on };
      },
    }) });
    await page.locator('#status[data-status="ready"]').waitFor();
    await until(() => previewAnswered(peer, 0, 1), 'the first answer');
    const mark = peer.requests.length;
    const answered = (count, what) => until(() => previewAnswered(peer, mark, count), what);
    // As it wants: nothing is asked.
    await peer.sendState({ status: 'ready', preview: true });
    await peer.sendState({ status: 'streaming', preview: true });
    // A helper that started again has the preview off; while there is none the page wants nothing of it.
    await peer.send({ event: 'state', data: NO_HELPER });
    await peer.sendState({ status: 'starting', preview: false });
    await answered(1, 'the preview is asked for again');
    // A request that did not reach the helper is asked again at its next state.
    reachable = false;
    await peer.sendState({ status: 'searching', preview: false });
    await answered(2, 'the unreachable helper is asked');
    await page.locator('#notices', { hasText: 'preview.set' }).waitFor();
    reachable = true;
    await peer.sendState({ status: 'searching', preview: false });
    await answered(3, 'the helper is asked again');
    // Hidden, the page wants no pictures, also from a helper that says it makes them.
    await setHidden(page, true);
    await answered(4, 'the preview is turned off');
    await peer.sendState({ status: 'ready', preview: true });
    await answered(5, 'the preview is turned off again');
    await setHidden(page, false);
    await answered(6, 'the preview is turned on again');
    await peer.sendState({ status: 'ready' });
    assert.deepEqual(previewAsks(peer, mark), [true, true, true, false, false, true]);
    assert.deepEqual(await notices(page), []);
    await host.close();
  });
});

describe('time-outs and errors', () => {
  it('reports each request that gets no answer, and ignores an answer that comes too late', async () => {
    const late = [];
    const { host, peer, page } = await start({ clock: true, handlers: () => ({
      'app.info': (params, request) => {
        late.push(request.id);
        return undefined;
      },
      'app.autostart': () => undefined,
      'phones.list': () => ({ error: 'helper_unavailable' }),
      // Unanswered as well: its answer would show that the helper can be reached.
      'preview.set': () => undefined,
    }) });
    await peer.waitFor('preview.set');
    await page.locator('#notices', { hasText: 'phones.list' }).waitFor();
    assert.match(await text(page, '#notices'), /Olvo’s helper could not be reached \(phones\.list\)\./);
    assert.doesNotMatch(await text(page, '#notices'), /app\.info/);
    await page.clock.runFor(4900);
    assert.doesNotMatch(await text(page, '#notices'), /app\.info/);
    await page.clock.runFor(200);
    await page.locator('#notices', { hasText: 'Olvo did not answer (app.info).' }).waitFor();
    await page.locator('#notices', { hasText: 'Olvo did not answer (app.autostart).' }).waitFor();
    assert.equal(await page.locator('#autostart-switch').isDisabled(), true);
    await peer.send({ id: late[0], result: { version: '9.9' } });
    assert.equal(await text(page, '#version'), '');
    await shot(page, 'time-outs');
    await host.close();
  });
});

describe('olvo-helper out of reach and back', () => {
  it('drops the notices that only said the helper was out of reach once it answers, and keeps the others', async () => {
    const unreachable = () => ({ error: 'helper_unavailable' });
    const { host, peer, page } = await start({ clock: true, handlers: () => ({
      'app.state': unreachable, 'phones.list': unreachable, 'preview.set': unreachable,
      'app.autostart': () => ({ error: 'unavailable' }), 'pairing.start': () => undefined,
    }) });
    await until(async () => (await notices(page)).length === 4, 'four notices');
    // olvo-app says that it has no helper: nothing has been reached yet.
    await peer.send({ event: 'state', data: NO_HELPER });
    await page.locator('#status[data-status="no_helper"]').waitFor();
    assert.equal((await notices(page)).length, 4);
    await shot(page, 'helper-unreachable');

    // The helper's answer to olvo-app's subscription: its state with the log lines, then its phones.
    for (const method of ['app.state', 'phones.list', 'preview.set']) delete peer.handlers[method];
    Object.assign(peer.handlers, new ScriptedPeer(() => {}).handlers, {
      'app.autostart': () => ({ error: 'unavailable' }), 'pairing.start': () => undefined,
    });
    const mark = peer.requests.length;
    await peer.send({ event: 'state', data: peer.state });
    await peer.send({ event: 'phones', data: { phones: peer.phones } });
    await page.locator('#status[data-status="ready"]').waitFor();
    assert.deepEqual(await notices(page), ['This version of Olvo cannot do this (app.autostart).']);
    assert.equal(await text(page, '#phone-name'), 'Deniz’s iPhone');
    assert.equal(await page.locator('#log-lines li').count(), 2);
    assert.equal(await page.locator('#phone-list li').count(), 1);
    assert.deepEqual((await peer.waitFor('preview.set', { since: mark })).request.params, { on: true });
    await shot(page, 'helper-back');

    // A request that got no answer from the helper; its notice goes with the next answer to another one.
    await page.click('#pairing-start');
    await peer.waitFor('pairing.start', { since: mark });
    await page.clock.runFor(5100);
    await page.locator('#notices', { hasText: 'Olvo did not answer (pairing.start).' }).waitFor();
    await setHidden(page, true);
    await until(async () => (await notices(page)).length === 1, 'the notice of pairing.start goes');
    assert.deepEqual(await notices(page), ['This version of Olvo cannot do this (app.autostart).']);
    assert.deepEqual(host.errors, []);
    await host.close();
  });
});
