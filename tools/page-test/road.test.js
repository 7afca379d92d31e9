// The page's road through the real programs: headless Chromium shows windows/app/ui while its chrome.webview is
// carried by lib/bridge.js over loopback to the stand-in WebView2Loader.dll inside the real olvo-app.exe under
// Wine, which talks to the real olvo-helper.exe, which supervises a feeder:
// - the real olvo-feeder (run with "--software", which Wine's decoder needs): its state and lines, pairing
//   started and cancelled (under Wine it stops before a code: Wine's NCrypt makes no ECDSA key), and log-on
//   start switched from the page and read back from the registry;
// - a scripted stand-in feeder for what Wine cannot reach: the first start (olvo-app starts the helper itself)
//   and a helper that ends and starts again under the open page, every status word, a pairing code read back
//   from a screenshot with zbarimg, the paired phones and their removal, a setting reaching the feeder, the
//   feeder's test pattern in the live preview, and hostile texts.
// Every screenshot shows the notices that its state has, and no other.
// The windows build's ctest runs it under scripts/test's Xvfb and wineserver. Screenshots go to
// OLVO_PAGE_TEST_OUT.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { launchBrowser, outFolder } = require('./lib/host');
const { BridgeServer, writeBridgeFile } = require('./lib/bridge');

const env = process.env;
const wineRun = env.OLVO_WINE_RUN;
const work = env.OLVO_ROAD_WORK;
const control = env.OLVO_ROAD_CONTROL;

const RUN_KEY = 'Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const PHONES_KEY = 'Software\\Olvo\\PairedPhones';
const MARKUP = '<img src=x onerror=window.__hacked=1><b>Bob</b>';
const WORK_PHONE = { pin: 'a1'.repeat(32), name: 'Work iPhone' };
const MARKUP_PHONE = { pin: 'b2'.repeat(32), name: MARKUP };

// A Windows program of the road under the build's prefix, bounded.
function wine(args, timeout = 30000) {
  const r = spawnSync(wineRun, args, { encoding: 'utf8', timeout, stdio: ['ignore', 'pipe', 'pipe'] });
  return { code: r.status, out: r.stdout || '' };
}
const road = (...args) => wine([control, ...args]);
const regGet = (key, name) => {
  const r = road('reg-get', key, name);
  return r.code === 0 ? r.out.replace(/\r?\n$/, '') : null;
};

// Polls `test` until it returns a truthy value, for at most `ms`.
async function until(test, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A host path as Wine's programs name it: drive Z: is the root.
const windowsPath = (file) => `Z:${path.resolve(file).split(path.sep).join('\\')}`;

const read = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
};

// A test folder of copies of the deliverables, with the stand-in loader as WebView2Loader.dll and the feeder
// given: 'real' (the launcher beside the real feeder) or 'scripted'.
function makeFolder(name, feeder) {
  const dir = path.join(work, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  for (const file of ['olvo-app.exe', 'olvo-helper.exe']) fs.copyFileSync(path.join(env.OLVO_BIN, file), path.join(dir, file));
  fs.cpSync(path.join(env.OLVO_BIN, 'ui'), path.join(dir, 'ui'), { recursive: true });
  fs.copyFileSync(env.OLVO_FAKE_WEBVIEW2, path.join(dir, 'WebView2Loader.dll'));
  if (feeder === 'real') {
    fs.copyFileSync(env.OLVO_FEEDER_LAUNCHER, path.join(dir, 'olvo-feeder.exe'));
    fs.mkdirSync(path.join(dir, 'feeder'));
    fs.copyFileSync(path.join(env.OLVO_BIN, 'olvo-feeder.exe'), path.join(dir, 'feeder', 'olvo-feeder.exe'));
  } else {
    fs.copyFileSync(env.OLVO_SCRIPTED_FEEDER, path.join(dir, 'olvo-feeder.exe'));
    fs.writeFileSync(path.join(dir, 'feeder.control'), '');
  }
  return dir;
}

// olvo-app started from the folder, its page loaded in the browser through the bridge.
async function startPrograms(browser, dir) {
  const server = new BridgeServer(browser);
  const errors = [];
  server.on('error', (e) => errors.push(e));
  // The newest state that olvo-app posted to the page.
  const last = { state: null };
  server.on('dll', (m) => {
    if (m.kind !== 'post_json') return;
    try {
      const value = JSON.parse(m.text);
      if (value && value.event === 'state') last.state = value.data;
    } catch {
      // not JSON: the page ignores it too
    }
  });
  const port = await server.listen();
  writeBridgeFile(dir, port);
  const navigated = server.next('navigated', () => true, 60000);
  const app = spawn(wineRun, [path.join(dir, 'olvo-app.exe')], { cwd: dir, stdio: 'ignore' });
  const exited = new Promise((resolve) => app.on('exit', resolve));
  const loaded = await navigated;
  assert.ok(loaded.ok, 'the page loads at the address olvo-app navigates to');
  const host = server.connection.host;
  // Helpers that the test itself starts.
  const helpers = [];
  return { dir, server, app, exited, host, page: host.page, errors, last, helpers };
}

// Quits the helper through its window as the tray's Quit does (it stops its feeder and closes olvo-app's
// window), then closes olvo-app if it is still there; only what this test started is ended, and olvo-app, if it
// does not end in time, by its pid.
async function stopPrograms(s) {
  if (!s) return;
  road('close', 'OlvoHelperWindow', '15000');
  road('close', 'OlvoAppWindow', '15000');
  const ended = await within(s.exited.then(() => true), 15000, 'olvo-app ends').catch(() => false);
  if (!ended) s.app.kill();
  for (const helper of s.helpers) if (helper.exitCode === null && helper.signalCode === null) helper.kill();
  await s.server.close();
}

const notices = (page) => page.locator('#notices .notice').allTextContents();
// A screenshot of a state, which shows the notices given and no other.
async function shot(page, name, expected = []) {
  assert.deepEqual(await notices(page), expected, `the notices of ${name}`);
  await page.screenshot({ path: path.join(outFolder, `${name}.png`), fullPage: true });
}
// Row 300 of the preview's canvas, one [r, g, b] a pixel.
const previewRow = (page) => page.evaluate(() => {
  const c = document.getElementById('preview-canvas');
  const d = c.getContext('2d').getImageData(0, 300, c.width, 1).data;
  const px = [];
  for (let x = 0; x < c.width; x++) px.push([d[x * 4], d[x * 4 + 1], d[x * 4 + 2]]);
  return { width: c.width, height: c.height, px };
});
// The preview shows pictures, and they move: two new ones after the first.
async function previewMoves(page, what) {
  await page.locator('#preview-canvas.live').waitFor({ timeout: 15000 });
  let shown = JSON.stringify((await previewRow(page)).px);
  for (let i = 0; i < 2; i++) {
    await until(async () => {
      const now = JSON.stringify((await previewRow(page)).px);
      if (now === shown) return false;
      shown = now;
      return true;
    }, 10000, `${what}: the preview moves`);
  }
}
const text = (page, selector) => page.locator(selector).textContent();
const within = (promise, ms, what) => Promise.race([promise,
  new Promise((resolve, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms))]);
const showsStatus = (page, word, ms = 20000) => page.locator(`#status[data-status="${word}"]`).waitFor({ timeout: ms });

let browser;
let savedRun = null;
let savedPhones = [];
before(async () => {
  for (const name of ['OLVO_WINE_RUN', 'OLVO_BIN', 'OLVO_FAKE_WEBVIEW2', 'OLVO_SCRIPTED_FEEDER',
    'OLVO_FEEDER_LAUNCHER', 'OLVO_ROAD_CONTROL', 'OLVO_ROAD_WORK']) {
    assert.ok(env[name], `${name} is set (ctest sets it)`);
  }
  fs.mkdirSync(outFolder, { recursive: true });
  // The prefix's current user is shared with the other Wine tests: what this test changes is put back.
  savedRun = regGet(RUN_KEY, 'Olvo');
  savedPhones = road('reg-list', PHONES_KEY).out.split(/\r?\n/).filter((l) => l.includes('\t'))
    .map((l) => ({ pin: l.slice(0, l.indexOf('\t')), name: l.slice(l.indexOf('\t') + 1) }));
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  road('reg-delete', PHONES_KEY);
  for (const phone of savedPhones) road('reg-set', PHONES_KEY, phone.pin, phone.name);
  if (savedRun === null) road('reg-delete', RUN_KEY, 'Olvo');
  else road('reg-set', RUN_KEY, 'Olvo', savedRun);
});

describe('with the real olvo-feeder', () => {
  let s;
  let dir;
  before(async () => {
    dir = makeFolder('real', 'real');
    road('reg-delete', PHONES_KEY);
    road('reg-delete', RUN_KEY, 'Olvo');
    s = await startPrograms(browser, dir);
  });
  after(() => stopPrograms(s));

  it('shows the helper\'s state and olvo-app\'s own answers', async () => {
    const { page } = s;
    await page.locator('#version:not(:empty)').waitFor({ timeout: 15000 });
    assert.match(await text(page, '#version'), /^Version \S+/);
    // No phone is paired in this prefix: the feeder says so, and the helper tells the page.
    await showsStatus(page, 'no_phones', 30000);
    await page.locator('#log-lines li', { hasText: 'No phone is paired with this Windows user yet' }).first()
      .waitFor({ timeout: 15000 });
    await shot(page, 'real-no_phones');
  });

  // Under Wine the feeder cannot make this PC's key (Wine's NCrypt has no ECDSA keys), so its pairing stops
  // before a code; the code's road from a feeder line to the screenshot is the scripted feeder's test below.
  it('starts the real feeder for pairing and back, and shows why it stops', async () => {
    const { page } = s;
    await page.click('#pairing-start');
    await page.locator('#pairing[data-pairing="waiting"]').waitFor({ timeout: 15000 });
    await page.locator('#log-lines li', { hasText: 'cannot create the key in the user\'s key store' }).first()
      .waitFor({ timeout: 30000 });
    await shot(page, 'real-pairing-waiting');
    await page.click('#pairing-cancel');
    await page.locator('#pairing[data-pairing="none"]').waitFor({ timeout: 20000 });
    await showsStatus(page, 'no_phones', 30000);
    assert.equal(await page.locator('#pairing-start').isVisible(), true);
    // Every line the page showed came from the feeder that the launcher ran.
    assert.match(read(path.join(dir, 'feeder.out')), /cannot create the key/);
  });

  it('switches log-on start, which the registry reads back as the helper beside olvo-app', async () => {
    const { page } = s;
    const box = page.locator('#autostart-switch');
    await page.locator('#autostart-switch:not([disabled])').waitFor({ timeout: 10000 });
    assert.equal(await box.isChecked(), false, 'no Run value at the start');
    await box.click();
    await page.locator('#autostart-switch:checked:not([aria-busy])').waitFor({ timeout: 10000 });
    const stored = regGet(RUN_KEY, 'Olvo');
    assert.ok(stored, 'the Run value is written');
    assert.match(stored.toLowerCase(), /^"?z:\\.*\\real\\olvo-helper\.exe"?/);
    await shot(page, 'real-autostart-on');
    await box.click();
    await page.locator('#autostart-switch:not(:checked):not([aria-busy])').waitFor({ timeout: 10000 });
    assert.equal(regGet(RUN_KEY, 'Olvo'), null, 'the Run value is removed');
  });

  it('quits: the helper stops the feeder that the launcher runs, and olvo-app closes with it', async () => {
    assert.equal(road('close', 'OlvoHelperWindow', '15000').code, 0, 'the helper quits');
    await within(s.exited, 15000, 'olvo-app closes');
    const feeders = [path.join(dir, 'olvo-feeder.exe'), path.join(dir, 'feeder', 'olvo-feeder.exe')];
    assert.equal(road('end', ...feeders.map(windowsPath)).code, 2, 'no feeder is left running');
    assert.deepEqual(s.errors, []);
    assert.deepEqual(s.host.errors, []);
  });
});

describe('with a scripted feeder', () => {
  let s;
  let dir;
  // What the helper wrote to the feeder's stdin, and the feeder's starts: "PID LINE" and "start PID ARGS".
  const commands = () => read(path.join(dir, 'feeder.commands')).split(/\r?\n/).filter((l) => l !== '');
  const starts = () => commands().filter((l) => l.startsWith('start '));
  const sent = (line) => commands().some((l) => l.endsWith(` ${line}`) && !l.startsWith('start '));
  // The stand-in feeder carries out each line appended to its control file: "say @olvo {...}" is an event.
  const feederDoes = (line) => fs.appendFileSync(path.join(dir, 'feeder.control'), `${line}\n`);
  const event = (name, fields = {}) => feederDoes(`say @olvo ${JSON.stringify({ event: name, ...fields })}`);

  before(async () => {
    dir = makeFolder('scripted', 'scripted');
    road('reg-delete', PHONES_KEY);
    for (const phone of [WORK_PHONE, MARKUP_PHONE]) assert.equal(road('reg-set', PHONES_KEY, phone.pin, phone.name).code, 0);
    // The first start: no helper runs, olvo-app starts it.
    assert.equal(road('close', 'OlvoHelperWindow', '15000').code, 2, 'no helper runs before olvo-app starts');
    s = await startPrograms(browser, dir);
    await until(() => starts().length === 1, 20000, 'the helper starts the stand-in feeder');
  });
  after(() => stopPrograms(s));

  it('lists the paired phones, a name with markup as text', async () => {
    const { page } = s;
    await page.locator('#phone-list li').nth(1).waitFor({ timeout: 15000 });
    assert.deepEqual((await page.locator('#phone-list .name').allTextContents()).sort(), [MARKUP, WORK_PHONE.name].sort());
    assert.match(starts()[0], / --tls --events$/);
  });

  it('is whole at the first start, when olvo-app starts the helper itself, with the preview moving', async () => {
    const { page } = s;
    await showsStatus(page, 'starting');
    await page.locator('#log-lines li', { hasText: 'args --tls --events' }).first().waitFor({ timeout: 10000 });
    await page.locator('#version:not(:empty)').waitFor({ timeout: 10000 });
    await page.locator('#autostart-switch:not([disabled])').waitFor({ timeout: 10000 });
    await until(() => sent('preview 1'), 10000, 'the helper asks the feeder for the preview');
    feederDoes('preview-pattern 10');
    await previewMoves(page, 'at the first start');
    await shot(page, 'first-start');
  });

  it('is whole again when the helper ends and starts again under the open page', async () => {
    const { page } = s;
    const helper = path.join(dir, 'olvo-helper.exe');
    const mark = starts().length;
    assert.equal(road('end', windowsPath(helper)).code, 0, 'the helper is ended');
    await showsStatus(page, 'no_helper', 10000);
    assert.equal(await page.locator('#preview-none').isVisible(), true, 'no picture without a helper');
    await shot(page, 'helper-gone');
    // Started again from Olvo's folder; olvo-app starts one too when it last tried 10 s ago or more, and the
    // later of the two ends at once.
    s.helpers.push(spawn(wineRun, [helper], { cwd: dir, stdio: 'ignore' }));
    await until(() => starts().length > mark, 20000, 'the new helper starts its feeder');
    const pid = starts().at(-1).split(' ')[1];
    await showsStatus(page, 'starting');
    await page.locator('#phone-list li').nth(1).waitFor({ timeout: 10000 });
    await page.locator('#log-lines li', { hasText: `pid ${pid}` }).first().waitFor({ timeout: 10000 });
    // A new helper starts with the preview off: the page asks it again.
    await until(() => commands().includes(`${pid} preview 1`), 10000, 'the new helper asks its feeder for the preview');
    feederDoes('preview-pattern 10');
    await previewMoves(page, 'after the helper started again');
    await shot(page, 'helper-back');
  });

  it('draws the pairing code of the feeder\'s line, which zbarimg reads back to its URI', async () => {
    const { page } = s;
    const uri = `olvo://pair?v=1&k=${'3c'.repeat(32)}&s=${'5e'.repeat(16)}&n=Road-PC`;
    await page.click('#pairing-start');
    await until(() => starts().some((l) => / --pair --events$/.test(l)), 20000, 'the feeder is started to pair');
    event('pairing_code', { text: uri, seconds: 120 });
    await page.locator('#pairing[data-pairing="code"]').waitFor({ timeout: 15000 });
    const file = path.join(outFolder, 'pairing-code.png');
    await page.locator('#qr').screenshot({ path: file });
    await shot(page, 'scripted-pairing-code');
    assert.equal(execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8' }).trim(), uri);
    const mark = starts().length;
    await page.click('#pairing-cancel');
    await page.locator('#pairing[data-pairing="none"]').waitFor({ timeout: 20000 });
    await until(() => starts().length > mark && / --tls --events$/.test(starts().at(-1)), 20000, 'back to --tls');
  });

  it('shows the feeder\'s phone, settings and test pattern, and sends a setting to the feeder', async () => {
    const { page } = s;
    event('connected', { address: '192.168.1.20' });
    event('phone', { name: 'Deniz iPhone', model: 'iPhone15,2', app: '1.0' });
    event('phone_status', { camera: 1, thermal: 1, battery: 64, charging: true, low_power: false });
    event('settings', { camera: { current: 1, options: [1, 2, 4] }, capture: { current: 1, options: [1, 2] },
      orientation: null });
    event('streaming', { width: 1920, height: 1080, fps: 30 });
    await showsStatus(page, 'ready');
    await page.locator('#phone-name', { hasText: 'Deniz iPhone' }).waitFor({ timeout: 10000 });
    assert.equal(await text(page, '#phone-battery'), '64 %');
    assert.equal(await text(page, '#phone-charging'), 'yes');

    // The page asked for the preview; the helper told the feeder, whose pictures reach the canvas.
    assert.ok(sent('preview 1'), 'the helper asks the feeder for the preview');
    feederDoes('preview-pattern 15');
    await page.locator('#preview-canvas.live').waitFor({ timeout: 15000 });
    const row = () => previewRow(page);
    const first = await row();
    assert.deepEqual([first.width, first.height], [640, 360]);
    // The pattern is grey, and a ramp from dark to light under its moving white bar.
    for (const [r, g, b] of first.px) assert.ok(Math.abs(r - g) <= 4 && Math.abs(g - b) <= 4, `grey: ${r},${g},${b}`);
    const mean = (a) => a.reduce((t, p) => t + p[0], 0) / a.length;
    assert.ok(mean(first.px.slice(0, 160)) < 110 && mean(first.px.slice(480)) > 150, 'a ramp');
    await until(async () => JSON.stringify((await row()).px) !== JSON.stringify(first.px), 10000, 'the pattern moves');
    await shot(page, 'scripted-preview');

    const camera = page.locator('select[data-setting="camera"]');
    await camera.waitFor({ timeout: 10000 });
    assert.deepEqual(await camera.locator('option').allTextContents(), ['Wide', 'Ultra wide', 'Front']);
    await camera.selectOption('2');
    await until(() => sent('set 1 2'), 10000, 'phone.set reaches the feeder as "set 1 2"');
  });

  it('shows a phone name with markup as text, and ignores a state with a member of the wrong type', async () => {
    const { page, host, last } = s;
    event('phone', { name: MARKUP, model: MARKUP, app: '1.0' });
    await page.locator('#phone-name', { hasText: 'Bob' }).waitFor({ timeout: 10000 });
    assert.equal(await text(page, '#phone-name'), MARKUP);
    assert.equal(await text(page, '#phone-model'), MARKUP);
    assert.equal(await page.locator('main img, main b').count(), 0);
    assert.equal(await page.evaluate(() => window.__hacked), undefined);
    await shot(page, 'scripted-hostile-texts');

    // A state as olvo-app posts it, with one member of the wrong type, among the real ones: nothing changes.
    const snapshot = () => page.evaluate(() => document.querySelector('main').innerHTML);
    const before = await snapshot();
    for (const data of [{ status: 'searching', camera: 'yes' }, { status: 'searching', video: { width: '1920', height: 1080, fps: 30 } }]) {
      await host.postJson({ event: 'state', data: { ...last.state, ...data } });
    }
    assert.equal(await snapshot(), before);
  });

  it('removes a phone after asking, tells the feeder to forget it, and lists the phones again', async () => {
    const { page } = s;
    const row = page.locator('#phone-list li', { hasText: WORK_PHONE.name });
    const mark = starts().length;
    await row.getByRole('button', { name: 'Remove' }).click();
    await row.locator('button.danger').click();
    await until(() => sent(`quit unpaired ${WORK_PHONE.pin}`), 15000, 'the feeder is told to forget the phone');
    await row.waitFor({ state: 'detached', timeout: 15000 });
    assert.deepEqual(await page.locator('#phone-list .name').allTextContents(), [MARKUP]);
    assert.equal(regGet(PHONES_KEY, WORK_PHONE.pin), null, 'gone from the store');
    assert.equal(regGet(PHONES_KEY, MARKUP_PHONE.pin), MARKUP);
    // The helper started the feeder again after it quit.
    await until(() => starts().length > mark, 20000, 'the feeder is started again');
    await shot(page, 'scripted-phone-removed', [`“${WORK_PHONE.name}” was removed.`]);
    // The outcome is news only for a while: the states after it show no notice.
    await until(async () => (await notices(page)).length === 0, 15000, 'the notice of the removal goes');
  });

  // Each status word as the feeder's events (or its end) make the helper say it, in an order in which each
  // step changes the word.
  let startsBeforeStop = 0;
  const steps = [
    ['searching', () => event('searching')],
    ['connected', () => event('connected', { address: '192.168.1.20' })],
    ['ready', () => event('streaming', { width: 1280, height: 720, fps: 30 })],
    ['streaming', () => event('stats', { fps: 29.97, camera: true })],
    ['busy', () => event('session', { state: 3, pc: 'Ofis-PC' })],
    ['refused', () => event('refused', { address: '192.168.1.20' })],
    ['phone_background', () => event('bye', { reason: 2 })],
    ['unpaired', () => event('bye', { reason: 3 })],
    ['update_phone', () => event('version', { update: 'phone' })],
    ['update_pc', () => event('version', { update: 'pc' })],
    ['already_running', () => event('already_running')],
    ['no_phones', () => event('no_phones')],
    ['stopped', () => {
      startsBeforeStop = starts().length;
      event('searching');
      feederDoes('exit 1');
    }],
  ];

  it('renders every status word that the helper derives from the feeder', async () => {
    const { page } = s;
    await showsStatus(page, 'starting');
    await shot(page, 'status-starting');
    for (const [word, act] of steps) {
      act();
      await showsStatus(page, word);
      assert.ok((await text(page, '#status-text')).length > 10, word);
      if (word === 'busy') assert.equal(await text(page, '#status-title'), 'Your iPhone is in use by Ofis-PC');
      await shot(page, `status-${word}`);
    }
  });

  it('renders "missing" when the feeder cannot be started, and "no_helper" when the helper is gone', async () => {
    const { page } = s;
    await until(() => starts().length > startsBeforeStop, 20000, 'the helper starts the feeder again');
    await showsStatus(page, 'starting');
    // The helper starts the program from its own folder each time: without it, the next start fails.
    fs.renameSync(path.join(dir, 'olvo-feeder.exe'), path.join(dir, 'olvo-feeder.exe.away'));
    feederDoes('exit 1');
    await showsStatus(page, 'missing');
    await shot(page, 'status-missing');
    // The helper ends abruptly (its Quit would close olvo-app too); olvo-app's poll finds it gone and cannot
    // start another one, which is not there any more.
    const helper = path.join(dir, 'olvo-helper.exe');
    fs.renameSync(helper, `${helper}.away`);
    assert.equal(road('end', windowsPath(helper), windowsPath(`${helper}.away`)).code, 0, 'the helper is ended');
    await showsStatus(page, 'no_helper').catch((e) => {
      throw new Error(`${e.message}; page shows ${JSON.stringify(s.last)} ${JSON.stringify(s.server.received.slice(-8).map((m) => m.kind + ' ' + (m.text || '').slice(0, 200)))}`);
    });
    await shot(page, 'status-no_helper');
    assert.deepEqual(s.errors, []);
    assert.deepEqual(s.host.errors, []);
  });
});
