// dorv-web's page in a real browser (Debian's chromium, driven by
// playwright-core) against dorvd on a simulated player: the layout at phone
// sizes upright and on their side, taps and what the page says of them, held
// keys (through dorvd's long press and repeat = no too), the POWER guard,
// the command line field, the live log, reconnection, the home screen
// manifest and icons, and other sites' pages; and against a stand-in daemon
// that records its lines, the press lines of taps and holds.
// Started by ctest (dorv_web_browser) with the programs' paths in DORVD,
// DORV_WEB and IRSIM, and DORV_WEB_ARTIFACTS for the screenshots (kept there
// to be looked at: one per size and colour scheme, and of each state).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, existsSync, mkdirSync, writeFileSync, renameSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const ARTIFACTS = process.env.DORV_WEB_ARTIFACTS || join(tmpdir(), 'dorv-web-artifacts');
for (const name of ['DORVD', 'DORV_WEB', 'IRSIM']) {
  if (!process.env[name]) throw new Error(`${name} must name the program (ctest sets it)`);
}
if (!existsSync(CHROMIUM)) throw new Error(`no ${CHROMIUM}: run scripts/lib/browser-tools`);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Calls condition until it gives a true value; throws with what after 20 s.
async function eventually(condition, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const scratch = [];
const processes = [];
after(() => {
  for (const child of processes) child.kill('SIGKILL');
  for (const dir of scratch) rmSync(dir, { recursive: true, force: true });
});

function scratchDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  scratch.push(dir);
  return dir;
}

function started(program, args, env) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.out = '';
  child.err = '';
  child.stdout.on('data', (data) => { child.out += data; });
  child.stderr.on('data', (data) => { child.err += data; });
  child.ended = new Promise((resolve) => child.on('exit', resolve));
  processes.push(child);
  return child;
}

// A simulated player with dorvd on it; port 0 takes any free port.
class Player {
  constructor() {
    this.root = scratchDir('dorv-web-player-');
    this.env = { DORV_SIM_ROOT: this.root };
    execFileSync(process.env.IRSIM, ['init'], { env: { ...process.env, ...this.env } });
  }

  // Starts dorvd with an IR delay of delayMs ('0': no repeats by time) and
  // returns its port once it listens and has set up both devices (its last
  // start-up step, the delay request, is in the request log).
  async startDaemon(port = 0, delayMs = '0') {
    const portFile = join(this.root, 'tmp', 'dorvd.port');
    const requests = join(this.root, 'dev', 'ir.native.requests');
    rmSync(portFile, { force: true });
    rmSync(requests, { force: true });
    this.daemon = started(process.env.DORVD, [delayMs], { ...this.env, DORV_SIM_PORT: String(port) });
    this.port = Number(await eventually(() => existsSync(portFile) && readFileSync(portFile, 'utf8').trim(),
      'dorvd to listen'));
    await eventually(() => existsSync(requests) && readFileSync(requests, 'utf8').includes('IR_IOC_DELAY'),
      'dorvd to set up its devices');
    return this.port;
  }

  async killDaemon() {
    this.daemon.kill('SIGKILL');
    await this.daemon.ended;
  }

  // The names of the keys the player received, in order.
  received() {
    const lines = execFileSync(process.env.IRSIM, ['received'], { env: { ...process.env, ...this.env } })
      .toString().trim();
    return lines === '' ? [] : lines.split('\n').map((line) => line.split(' ')[1]);
  }

  press(...tokens) {
    execFileSync(process.env.IRSIM, ['press', ...tokens], { env: { ...process.env, ...this.env } });
  }
}

// A stand-in for dorvd on a free loopback port: it records every line that
// dorv-web sends, with the moment it came, and sends nothing.
class StandInDaemon {
  async start() {
    this.lines = [];
    this.server = createTcpServer((socket) => {
      let pending = '';
      socket.on('data', (data) => {
        pending += data.toString('latin1');
        for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1))
          this.lines.push({ text: pending.slice(0, end + 1), at: performance.now() });
      });
      socket.on('error', () => {});
    });
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }

  texts() {
    return this.lines.map((line) => line.text);
  }

  close() {
    this.server.close();
  }
}

async function startWeb(daemonPort, extraArgs = []) {
  const web = started(process.env.DORV_WEB,
    ['--listen', '127.0.0.1:0', '--daemon', `127.0.0.1:${daemonPort}`, ...extraArgs]);
  const port = await eventually(() => (web.out.match(/serving http:\/\/127\.0\.0\.1:(\d+)\//) || [])[1],
    'dorv-web to serve');
  web.url = `http://127.0.0.1:${port}/`;
  return web;
}

// Recorded in every page before its own script runs: the vibrations asked
// for, and every message the page showed under its header (as
// "kind: text"), so that a message shown briefly is not missed.
function recordFeedback() {
  window.vibrations = [];
  navigator.vibrate = (pattern) => { window.vibrations.push(pattern); return true; };
  window.messages = [];
  document.addEventListener('DOMContentLoaded', () => {
    const message = document.getElementById('message');
    if (!message) return;
    const note = () => window.messages.push(`${message.className}: ${message.textContent}`);
    note();
    new MutationObserver(note).observe(message, { childList: true, characterData: true, subtree: true,
      attributes: true });
  });
}

// A fresh browser profile for each test, phone-sized and touch by default.
async function openBrowser(options = {}) {
  const profile = scratchDir('dorv-web-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 360, height: 640 },
    hasTouch: true,
    isMobile: true,
    deviceScaleFactor: 2,
    ...options,
  });
  await context.addInitScript(recordFeedback);
  return context;
}

// The page writes dorv-web with a hyphen that does not break; here it is
// compared as typed.
const plain = (text) => text.replaceAll('\u2011', '-');

// Waits until the page has shown a message of kind ('sent', 'bad', 'off' or
// '') that contains text, and returns it.
async function shown(page, kind, text) {
  return eventually(async () => (await page.evaluate(() => window.messages)).map(plain)
    .find((message) => message.startsWith(`${kind}: `) && message.includes(text)), `the message "${kind}: ${text}"`);
}

async function vibrations(page) {
  return page.evaluate(() => window.vibrations);
}

// The screen of the page scrolled to its top, as ARTIFACTS/name.png.
async function screenshot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

// The boxes of the page's keys and of the header's parts, as the viewport
// shows them now; `hit` tells whether the key is what a tap on its middle
// reaches (nothing covers it).
async function layout(page) {
  return page.evaluate(() => {
    const box = (element) => {
      const { left, top, right, bottom } = element.getBoundingClientRect();
      return { left, top, right, bottom };
    };
    // The contrast of an element's text against a background colour.
    const rgb = (colour) => colour.match(/[\d.]+/g).slice(0, 3).map(Number);
    const luminance = (colour) => {
      const [r, g, b] = rgb(colour).map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (element, background) => {
      const [a, b] = [luminance(getComputedStyle(element).color), luminance(background)].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05);
    };
    const headerBackground = getComputedStyle(document.querySelector('header')).backgroundColor;
    const keys = [...document.querySelectorAll('button[data-key]')].map((button) => {
      const b = box(button);
      const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
      return { key: button.dataset.key, pad: button.closest('.pad') !== null, ...b,
        hit: hit !== null && button.contains(hit), contrast: contrast(button, getComputedStyle(button).backgroundColor) };
    });
    return {
      width: window.innerWidth, height: window.innerHeight,
      scrollWidth: document.documentElement.scrollWidth,
      header: box(document.querySelector('header')),
      title: box(document.querySelector('h1')),
      state: box(document.getElementById('state')),
      message: box(document.getElementById('message')),
      headerContrast: ['h1', '#state', '#message'].map((part) => [part, contrast(document.querySelector(part),
        headerBackground)]),
      stateLineHeight: parseFloat(getComputedStyle(document.getElementById('state')).lineHeight) ||
        1.5 * parseFloat(getComputedStyle(document.getElementById('state')).fontSize),
      keys,
    };
  });
}

const apart = (a, b) => a.left >= b.right || a.right <= b.left || a.top >= b.bottom || a.bottom <= b.top;

// The header's title, state and message side by side without overlapping,
// the state on one line, each easy to read; nothing wider than the screen.
function assertHeaderFits(view, where) {
  assert.ok(view.scrollWidth <= view.width, `${where}: the page is ${view.scrollWidth} px wide`);
  for (const [a, b] of [['title', 'state'], ['title', 'message'], ['state', 'message']])
    assert.ok(apart(view[a], view[b]), `${where}: the header's ${a} and ${b} overlap`);
  for (const part of ['title', 'state', 'message'])
    assert.ok(view[part].left >= 0 && view[part].right <= view.width, `${where}: the header's ${part} is cut off`);
  assert.ok(view.state.bottom - view.state.top < 1.5 * view.stateLineHeight,
    `${where}: the state takes more than one line`);
  for (const [part, contrast] of view.headerContrast)
    assert.ok(contrast >= 4.5, `${where}: the header's ${part} is hard to read (contrast ${contrast.toFixed(1)})`);
}

async function openRemote(context, web) {
  const page = context.pages()[0] || await context.newPage();
  await page.goto(web.url);
  await page.locator('#state[data-state="connected"]').waitFor({ timeout: 20000 });
  return page;
}

// Sends the ordinary key EJECT from the page until the player has it, so that
// what comes after is known to start from a working path.
async function settle(page, player) {
  await page.getByRole('button', { name: 'EJECT' }).click();
  await eventually(() => player.received().includes('EJECT'), 'EJECT at the player');
}

let player;
let web;
before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
});

async function freshSetup() {
  player = new Player();
  await player.startDaemon();
  web = await startWeb(player.port);
}

// Every key on screen without scrolling, big enough for a thumb, none
// covered; on a short phone held upright the two last rows may need scrolling.
const SIZES = [
  { name: 'upright-390x844', width: 390, height: 844, belowFold: [] },
  { name: 'upright-320x568', width: 320, height: 568, belowFold: ['PREVIOUS', 'STOP', 'NEXT', 'SEARCH', 'EJECT'] },
  { name: 'side-844x390', width: 844, height: 390, belowFold: [] },
  { name: 'side-640x360', width: 640, height: 360, belowFold: [] },
];

// At one size and colour scheme: the header fits, everything can be read,
// and every key is on screen (or, for size.belowFold, comes into view when
// scrolled), big enough for a thumb and covered by nothing.
async function checkLayout(page, size, name) {
  const view = await layout(page);
  assertHeaderFits(view, name);
  if (size.width > size.height)
    assert.ok(view.header.bottom - view.header.top <= 50, `${name}: the header is not one short line`);
  assert.equal(view.keys.length, 17);
  for (const box of view.keys) {
    const where = `${name}: ${box.key}`;
    assert.ok(box.contrast >= 4.5, `${where} is hard to read (contrast ${box.contrast.toFixed(1)})`);
    const least = box.pad ? 64 : 48;
    assert.ok(box.right - box.left >= least && box.bottom - box.top >= least,
      `${where} is too small (${box.right - box.left}x${box.bottom - box.top})`);
    for (const other of view.keys)
      assert.ok(other === box || apart(box, other), `${where} and ${other.key} overlap`);
    assert.ok(box.left >= 0 && box.right <= view.width, `${where} is cut off at the side`);
    if (size.belowFold.includes(box.key)) continue;
    assert.ok(box.top >= view.header.bottom && box.bottom <= view.height,
      `${where} is not on screen (${box.top}..${box.bottom} of ${view.header.bottom}..${view.height})`);
    assert.ok(box.hit, `${where} is covered`);
  }
  // What may scroll comes into view whole, below the header that stays.
  for (const key of size.belowFold) {
    await page.locator(`[data-key="${key}"]`).evaluate((button) => button.scrollIntoView({ block: 'end' }));
    const box = (await layout(page)).keys.find((found) => found.key === key);
    assert.ok(box.hit && box.bottom <= size.height, `${name}: ${key} cannot be scrolled into view`);
  }
  await page.evaluate(() => window.scrollTo(0, 0));
}

test('every key is on screen at phone sizes, upright and on its side, light and dark', async () => {
  await freshSetup();
  const context = await openBrowser();
  try {
    const page = await openRemote(context, web);
    for (const size of SIZES) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await page.evaluate(() => window.scrollTo(0, 0));
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await screenshot(page, `${size.name}-${scheme}`);
        await checkLayout(page, size, `${size.name}, ${scheme}`);
      }
    }
  } finally {
    await context.close();
  }
});

// The header's parts as the viewport shows them now.
async function headerParts(page) {
  return page.evaluate(() => {
    const box = (selector) => {
      const { left, top, right, bottom } = document.querySelector(selector).getBoundingClientRect();
      return { left, top, right, bottom };
    };
    const mode = document.getElementById('mode');
    return {
      width: window.innerWidth, header: box('header'), title: box('h1'), mode: box('#mode'), state: box('#state'),
      message: box('#message'), modeShown: !mode.hidden && mode.offsetWidth > 0, modeText: mode.textContent,
      modeCut: mode.scrollWidth > mode.clientWidth,
    };
  });
}

test('the header shows the mode that dorvd writes to its mode file, beside the title and the state', async () => {
  player = new Player();
  await player.startDaemon();
  const modeFile = join(player.root, 'tmp', 'dorvd.mode');
  // Written as dorvd writes it: whole, through a file renamed onto it.
  const writeMode = (name) => {
    writeFileSync(`${modeFile}.new`, `${name}\n`);
    renameSync(`${modeFile}.new`, modeFile);
  };
  writeMode('music');
  web = await startWeb(player.port, ['--mode-file', modeFile]);
  const context = await openBrowser({ viewport: { width: 390, height: 844 } });
  try {
    const page = await openRemote(context, web);
    const long = 'abcdefghijabcdefghijabcdefghijab';
    for (const [size, name] of [[{ width: 390, height: 844 }, 'music'], [{ width: 390, height: 844 }, long],
      [{ width: 640, height: 360 }, 'music'], [{ width: 640, height: 360 }, long]]) {
      const where = `${size.width}x${size.height}, mode ${name}`;
      await page.setViewportSize(size);
      writeMode(name);
      const view = await eventually(async () => {
        const parts = await headerParts(page);
        return parts.modeShown && parts.modeText === name && parts;
      }, `the mode ${name} in the header`);
      for (const [a, b] of [['title', 'mode'], ['mode', 'state'], ['mode', 'message'], ['title', 'state']])
        assert.ok(apart(view[a], view[b]), `${where}: the header's ${a} and ${b} overlap`);
      for (const part of ['title', 'mode', 'state'])
        assert.ok(view[part].left >= 0 && view[part].right <= view.width, `${where}: the header's ${part} is cut off`);
      if (size.width > size.height)
        assert.ok(view.header.bottom - view.header.top <= 50, `${where}: the header is not one short line`);
      assert.equal(view.modeCut, name === long, `${where}: the mode is ${view.modeCut ? '' : 'not '}cut short`);
      await screenshot(page, `mode-${size.width}x${size.height}-${name.length}`);
    }
    rmSync(modeFile);
    await eventually(async () => !(await headerParts(page)).modeShown, 'the mode gone from the header');
    // A mode that the page cannot follow is not shown as if it were current:
    // it goes with dorv-web and comes back with it.
    writeMode('music');
    await eventually(async () => (await headerParts(page)).modeText === 'music', 'the mode music back');
    const url = web.url;
    web.kill('SIGTERM');
    await web.ended;
    await page.locator('#state[data-state="server-lost"]').waitFor({ timeout: 20000 });
    assert.equal((await headerParts(page)).modeShown, false, 'the mode still shown without dorv-web');
    web = started(process.env.DORV_WEB, ['--listen', `127.0.0.1:${new URL(url).port}`, '--daemon',
      `127.0.0.1:${player.port}`, '--mode-file', modeFile]);
    await eventually(async () => (await headerParts(page)).modeText === 'music', 'the mode back with dorv-web');
  } finally {
    await context.close();
  }
});

test('a tap on HOME reaches the player once and is confirmed; a key without an answer is reported', async () => {
  await freshSetup();
  const context = await openBrowser({ viewport: { width: 390, height: 844 } });
  try {
    const page = await openRemote(context, web);
    await shown(page, '', 'Tap a key');
    await page.getByRole('button', { name: 'HOME' }).tap();
    await eventually(() => player.received().length > 0, 'HOME at the player');
    await shown(page, 'sent', 'HOME sent');
    assert.deepEqual(await vibrations(page), [15], 'one short vibration for a sent key');
    await screenshot(page, 'sent');
    // The confirmation gives way to the standing message again.
    await page.locator('#message:not(.sent)', { hasText: 'Tap a key' }).waitFor();
    await sleep(500);
    // One tap, one key. A tap is a hold that ends at once: only when its
    // release reaches dorv-web later than the repeat period (100 ms, as on a
    // machine kept busy by other work) does HOME go out again, as a repeat.
    const received = player.received();
    assert.ok(received.every((name) => name === 'HOME'), `only HOME at the player: ${received.join(' ')}`);
    assert.ok(received.length <= 5, `one tap, one key (a repeat or two on a busy machine): ${received.join(' ')}`);

    // A key that gets no answer (a phone off the network) is not left
    // unsaid: after 5 s it is reported as lost.
    let answer;
    await page.route('**/api/press', (route) => new Promise((resolve) => { answer = resolve; })
      .then(() => route.abort()).catch(() => {}));
    await page.getByRole('button', { name: 'PLAY/PAUSE' }).tap();
    await shown(page, 'bad', 'PLAY/PAUSE not sent: dorv-web does not answer');
    answer();
    await page.unroute('**/api/press');
  } finally {
    await context.close();
  }
});

test('keys pressed on the remote show in the log, newest first', async () => {
  await freshSetup();
  const context = await openBrowser();
  try {
    const page = await openRemote(context, web);
    const log = page.locator('#log li .name');
    // dorvd lists the bridge shortly after it connects: press until seen.
    await eventually(async () => {
      player.press('PLAY');
      await sleep(200);
      return (await log.allTextContents()).includes('PLAY');
    }, 'PLAY in the log');
    player.press('EJECT');
    await eventually(async () => (await log.first().textContent()) === 'EJECT', 'EJECT first in the log');
    for (let i = 0; i < 25; ++i) player.press('DOWN');
    await eventually(async () => (await log.count()) === 20 &&
      (await log.allTextContents()).every((name) => name === 'DOWN'), 'the last 20 keys only');
    await page.screenshot({ path: join(ARTIFACTS, 'phone-log.png'), fullPage: true });
  } finally {
    await context.close();
  }
});

test('a held key repeats and stops when let go, when the pointer is cancelled or the page loses focus',
  async () => {
    await freshSetup();
    const context = await openBrowser({ isMobile: false, hasTouch: false, viewport: { width: 800, height: 900 } });
    try {
      const page = await openRemote(context, web);
      await settle(page, player);
      const up = page.getByRole('button', { name: 'UP' });
      const count = () => player.received().filter((name) => name === 'UP').length;
      const stays = async (what) => {
        await sleep(300); // a request on its way lands
        const settled = count();
        await sleep(1500);
        assert.equal(count(), settled, `UP goes on after ${what}`);
        return settled;
      };

      await up.hover();
      await page.mouse.down();
      await eventually(() => count() >= 4, 'UP to repeat while held');
      await page.mouse.up();
      let sent = await stays('release');
      // A phone buzzes once for EJECT and once for the whole hold, not per repeat.
      assert.deepEqual(await vibrations(page), [15, 15]);
      // The page says how often dorv-web pressed it.
      assert.match(await shown(page, 'sent', 'UP sent ×'), /UP sent ×([4-9]|\d\d)/);

      await page.mouse.down();
      await eventually(() => count() >= sent + 4, 'UP to repeat again');
      await page.evaluate(() => document.querySelector('[data-key="UP"]')
        .dispatchEvent(new PointerEvent('pointercancel', { bubbles: true })));
      sent = await stays('pointercancel');
      await page.mouse.up();

      await page.mouse.down();
      await eventually(() => count() >= sent + 4, 'UP to repeat once more');
      await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await stays('blur');
      await page.mouse.up();
    } finally {
      await context.close();
    }
  });

// Holds a finger on the middle of the element for ms, as a phone's touch
// screen reports it; calls during() halfway. Returns the moments (on the
// clock of performance.now()) of the touch and of its end.
async function touchHold(page, locator, ms, during = async () => {}) {
  const box = await locator.boundingBox();
  const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const cdp = await page.context().newCDPSession(page);
  const end = Date.now() + ms;
  const touched = performance.now();
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
  await sleep(ms / 2);
  await during();
  await sleep(Math.max(0, end - Date.now()));
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  const letGo = performance.now();
  await cdp.detach();
  return { touched, letGo };
}

// The page's keys go through dorvd's events: each tap is one press line, a
// held key is pressed again every 100 ms by dorv-web until it is let go, and
// POWER, held for a second, is one press.
test('a tap sends one press line; a held key sends it again every 100 ms until let go', async () => {
  const daemon = await new StandInDaemon().start();
  const standInWeb = await startWeb(daemon.port);
  const context = await openBrowser({ viewport: { width: 390, height: 844 } });
  try {
    const page = await openRemote(context, standInWeb);
    await page.getByRole('button', { name: 'HOME' }).tap();
    await shown(page, 'sent', 'HOME sent');
    await sleep(1000);
    assert.deepEqual(daemon.texts(), ['REMOTE HOME\n'], 'one tap, one press line');

    // Held for a second: pressed, then again every 100 ms; nothing after the
    // finger is lifted.
    const up = page.getByRole('button', { name: 'UP' });
    const { letGo } = await touchHold(page, up, 1000);
    await shown(page, 'sent', 'UP sent ×');
    await sleep(1000);
    const held = daemon.lines.slice(1);
    assert.ok(held.every((line) => line.text === 'REMOTE UP\n'), JSON.stringify(daemon.texts()));
    assert.ok(held.length >= 6 && held.length <= 14, `${held.length} press lines for a hold of a second`);
    const period = (held.at(-1).at - held[0].at) / (held.length - 1);
    assert.ok(period >= 80 && period <= 200, `UP pressed every ${period.toFixed(0)} ms`);
    assert.ok(held.at(-1).at < letGo + 300, 'UP pressed after it was let go');

    // From the keyboard, a key is one press.
    await up.focus();
    await page.keyboard.press('Enter');
    await eventually(() => daemon.lines.length === held.length + 2, 'the key from the keyboard');
    // POWER held for a second and a half: one press, no repeats.
    await touchHold(page, page.getByRole('button', { name: 'POWER' }), 1500);
    await shown(page, 'sent', 'POWER sent');
    await sleep(500);
    assert.deepEqual(daemon.texts().slice(held.length + 1), ['REMOTE UP\n', 'REMOTE POWER\n']);
  } finally {
    await context.close();
    standInWeb.kill('SIGTERM');
    daemon.close();
  }
});

// Against dorvd itself, with the event file of a long press and a press-only
// shell event: STOP held on the page for 2.5 s is POWER once (and no STOP),
// EJECT held for 1.5 s runs its command once.
test('held keys go through dorvd\'s long press and repeat = no', async () => {
  player = new Player();
  const log = join(player.root, 'tmp', 'shell.log');
  writeFileSync(join(player.root, 'tmp', 'dorv.conf'),
    '[Long stop is power]\ncode = STOP\ntype = alias\nalias = POWER\nhold = 1000\n' +
    `[Eject once]\ncode = EJECT\ntype = shell\nrepeat = no\nshell = echo x >> ${log}\n`);
  // An IR delay of 300 ms: a window of 360 ms between two of dorv-web's
  // 100 ms repeats leaves room for a loaded machine.
  await player.startDaemon(0, '300');
  web = await startWeb(player.port);
  const context = await openBrowser({ viewport: { width: 390, height: 844 } });
  const count = (text) => player.daemon.out.split(text).length - 1;
  try {
    const page = await openRemote(context, web);
    await touchHold(page, page.getByRole('button', { name: 'STOP' }), 2500);
    await eventually(() => count('Long press of STOP after ') > 0, 'the long press of STOP');
    await eventually(() => player.received().length > 0, 'POWER at the player');
    // Let the last repeats and the release pass: nothing more may come.
    await sleep(1500);
    assert.deepEqual(player.received(), ['POWER'], player.daemon.out);
    assert.equal(count('Long press of STOP after '), 1, player.daemon.out);

    await touchHold(page, page.getByRole('button', { name: 'EJECT' }), 1500);
    await eventually(() => count(`Executed echo x >> ${log} with result 0\n`) > 0, 'EJECT\'s command');
    await sleep(1500);
    assert.equal(readFileSync(log, 'utf8'), 'x\n', player.daemon.out);
    assert.equal(count('Executed '), 1, player.daemon.out);
    assert.deepEqual(player.received(), ['POWER'], player.daemon.out);
  } finally {
    await context.close();
  }
});

test('POWER is sent only when held for a second, or pressed twice from the keyboard', async () => {
  await freshSetup();
  const context = await openBrowser({ viewport: { width: 390, height: 844 } });
  try {
    const page = await openRemote(context, web);
    await settle(page, player);
    const power = page.getByRole('button', { name: 'POWER' });
    const powers = () => player.received().filter((name) => name === 'POWER').length;
    assert.match(await power.textContent(), /hold 1 s/, 'the key says how it is sent');

    // A stray tap, and a hold let go too early, send nothing and say why.
    await power.tap();
    await shown(page, 'bad', 'POWER not sent: hold it');
    await screenshot(page, 'power-tapped');
    await touchHold(page, power, 400);
    await shown(page, '', 'Keep holding POWER');
    await sleep(1500);
    assert.equal(powers(), 0, 'POWER sent without being held for a second');

    // Held for a second and a half: sent once, however long it is held.
    await touchHold(page, power, 1500, () => page.screenshot({ path: join(ARTIFACTS, 'power-held.png') }));
    await eventually(() => powers() === 1, 'POWER at the player after a hold');
    await shown(page, 'sent', 'POWER sent');
    await sleep(1000);
    assert.equal(powers(), 1, 'one hold, one POWER');

    // From the keyboard: the first press asks for a second one.
    await power.focus();
    await page.keyboard.press('Enter');
    await shown(page, '', 'Press POWER again');
    await sleep(1000);
    assert.equal(powers(), 1, 'one key press sent POWER');
    await page.keyboard.press('Enter');
    await eventually(() => powers() === 2, 'POWER at the player after the second press');
    // The other keys still go at once.
    await page.getByRole('button', { name: 'HOME' }).tap();
    await eventually(() => player.received().at(-1) === 'HOME', 'HOME at the player');
    assert.deepEqual(player.received(), ['EJECT', 'POWER', 'POWER', 'HOME']);
  } finally {
    await context.close();
  }
});

test('a bad token in the line field is shown and nothing is sent', async () => {
  await freshSetup();
  const context = await openBrowser();
  try {
    const page = await openRemote(context, web);
    await settle(page, player);
    await page.getByLabel('Command line').fill('HOME PLAYY DOWN');
    await page.getByRole('button', { name: 'Send' }).tap();
    await page.locator('#line-result', { hasText: "'PLAYY' is not a key name" }).waitFor();
    await page.getByLabel('Command line').fill('OPTION 100 BACK');
    await page.getByRole('button', { name: 'Send' }).tap();
    await eventually(() => player.received().join(' ') === 'EJECT OPTION BACK', 'the good line at the player');
    assert.deepEqual(player.received(), ['EJECT', 'OPTION', 'BACK']);
  } finally {
    await context.close();
  }
});

// The opacity of every key, once no key is fading any more.
async function keyOpacities(page) {
  await eventually(async () => (await page.locator('button[data-key]').evaluateAll((buttons) =>
    buttons.every((button) => button.getAnimations().length === 0))), 'the keys to stop fading');
  return page.locator('button[data-key]').evaluateAll((buttons) =>
    buttons.map((button) => [button.dataset.key, Number(getComputedStyle(button).opacity)]));
}

// The keys are dimmed, the header says state and the message tells why,
// readable in both colour schemes (screenshots ARTIFACTS/shot-scheme.png).
async function assertKeysOff(page, state, why, shot) {
  await shown(page, 'off', why);
  assert.ok(plain(await page.locator('#message.off').textContent()).includes(why), `the message is not "${why}"`);
  assert.equal(await page.locator('#state').textContent(), state);
  for (const [key, opacity] of await keyOpacities(page))
    assert.ok(opacity <= 0.5, `${key} is not dimmed (opacity ${opacity})`);
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await screenshot(page, `${shot}-${scheme}`);
    assertHeaderFits(await layout(page), `${state}, ${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

async function assertKeysOn(page) {
  await page.locator('#message', { hasText: 'Tap a key' }).waitFor();
  assert.equal(await page.locator('#state').textContent(), 'connected');
  for (const [key, opacity] of await keyOpacities(page)) assert.equal(opacity, 1, `${key} is still dimmed`);
}

test('the page reconnects when dorvd restarts', async () => {
  await freshSetup();
  const context = await openBrowser();
  try {
    const page = await openRemote(context, web);
    await settle(page, player);
    // dorvd sets no SO_REUSEADDR, so a connection it closes in order would hold
    // its port for a minute; one with unread bytes is reset instead. The pause
    // keeps the second line unread when the daemon is killed.
    await page.getByLabel('Command line').fill('3000');
    await page.getByRole('button', { name: 'Send' }).tap();
    await page.locator('#line-result', { hasText: 'sent 3000' }).waitFor();
    await page.getByLabel('Command line').fill('EJECT');
    await page.getByRole('button', { name: 'Send' }).tap();
    await page.locator('#line-result', { hasText: 'sent EJECT' }).waitFor();
    const port = player.port;
    await player.killDaemon();
    await page.locator('#state[data-state="reconnecting"]').waitFor({ timeout: 20000 });

    // While dorvd is away: the keys dimmed, and why, in the header.
    await assertKeysOff(page, 'reconnecting', 'Keys are off: no connection to dorvd', 'dorvd-stopped');
    // A press says at once that it did not go.
    const before = (await vibrations(page)).length;
    await page.getByRole('button', { name: 'PLAY/PAUSE' }).tap();
    await shown(page, 'bad', 'PLAY/PAUSE not sent: no connection to dorvd');
    assert.deepEqual((await vibrations(page)).slice(before), [[60, 80, 60]], 'a long buzz for a key not sent');
    await screenshot(page, 'dorvd-stopped-press');
    for (const [width, height] of [[320, 568], [640, 360]]) {
      await page.setViewportSize({ width, height });
      assertHeaderFits(await layout(page), `dorvd stopped, ${width}x${height}`);
    }
    await screenshot(page, 'dorvd-stopped-press-side-640x360');
    await page.setViewportSize({ width: 360, height: 640 });

    await player.startDaemon(port);
    await page.locator('#state[data-state="connected"]').waitFor({ timeout: 30000 });
    await assertKeysOn(page);
    await page.getByRole('button', { name: 'HOME' }).tap();
    await eventually(() => player.received().at(-1) === 'HOME', 'HOME at the restarted player');
    await shown(page, 'sent', 'HOME sent');
  } finally {
    await context.close();
  }
});

test('the page reconnects when dorv-web restarts', async () => {
  await freshSetup();
  const context = await openBrowser();
  try {
    const page = await openRemote(context, web);
    const url = web.url;
    web.kill('SIGTERM');
    await web.ended;
    await page.locator('#state[data-state="server-lost"]').waitFor({ timeout: 20000 });
    await assertKeysOff(page, 'offline', 'Keys are off: no connection to dorv-web', 'dorv-web-stopped');
    await page.getByRole('button', { name: 'BACK' }).tap();
    await shown(page, 'bad', 'BACK not sent: no connection to dorv-web');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'dorv-web-stopped-press-dark');
    await page.setViewportSize({ width: 320, height: 568 });
    assertHeaderFits(await layout(page), 'dorv-web stopped, 320 px');
    const port = new URL(url).port;
    web = started(process.env.DORV_WEB, ['--listen', `127.0.0.1:${port}`, '--daemon', `127.0.0.1:${player.port}`]);
    await page.locator('#state[data-state="connected"]').waitFor({ timeout: 30000 });
    await assertKeysOn(page);
    await page.getByRole('button', { name: 'BACK' }).tap();
    await eventually(() => player.received().at(-1) === 'BACK', 'BACK at the player');
  } finally {
    await context.close();
  }
});

test('a phone can put the remote on its home screen: manifest, icons, theme colours', async () => {
  await freshSetup();
  const context = await openBrowser();
  try {
    const page = await openRemote(context, web);
    const head = await page.evaluate(() => ({
      apple: document.querySelector('link[rel="apple-touch-icon"]')?.href,
      icon: document.querySelector('link[rel="icon"]')?.href,
      themes: [...document.querySelectorAll('meta[name="theme-color"]')].map((meta) => meta.media),
    }));
    assert.deepEqual(head.themes.sort(), ['(prefers-color-scheme: dark)', '(prefers-color-scheme: light)']);

    // chromium reads the manifest without a complaint and would install it.
    const cdp = await context.newCDPSession(page);
    const app = await cdp.send('Page.getAppManifest');
    assert.deepEqual(app.errors, [], JSON.stringify(app.errors));
    assert.equal(app.url, new URL('/manifest.webmanifest', web.url).href);
    const manifest = JSON.parse(app.data);
    assert.equal(manifest.display, 'standalone');
    assert.equal(new URL(manifest.start_url, web.url).href, web.url);
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, [], JSON.stringify(installabilityErrors));

    // Each icon is served with its type; the PNGs have the size they are
    // declared with and show the drawing of the SVG.
    const icons = [...manifest.icons, { src: head.apple, sizes: '180x180', type: 'image/png' },
      { src: head.icon, sizes: 'any', type: 'image/svg+xml' }];
    const svg = manifest.icons.find((icon) => icon.type === 'image/svg+xml').src;
    for (const icon of icons) {
      const seen = await page.evaluate(async ({ src, svg }) => {
        const type = (await fetch(src)).headers.get('content-type');
        const load = (url) => new Promise((resolve, reject) => {
          const image = new Image();
          image.onload = () => resolve(image);
          image.onerror = () => reject(new Error(`${url} does not load`));
          image.src = url;
        });
        const image = await load(src);
        const size = image.naturalWidth || 192;
        const pixels = (drawn) => {
          const canvas = document.createElement('canvas');
          canvas.width = canvas.height = size;
          const context = canvas.getContext('2d');
          context.drawImage(drawn, 0, 0, size, size);
          return context.getImageData(0, 0, size, size).data;
        };
        const a = pixels(image);
        const b = pixels(await load(svg));
        let difference = 0;
        for (let i = 0; i < a.length; ++i) difference += Math.abs(a[i] - b[i]);
        return { type, width: image.naturalWidth, height: image.naturalHeight, difference: difference / a.length };
      }, { src: new URL(icon.src, web.url).href, svg: new URL(svg, web.url).href });
      assert.equal(seen.type, icon.type, `${icon.src} is served as ${seen.type}`);
      if (icon.sizes !== 'any')
        assert.equal(`${seen.width}x${seen.height}`, icon.sizes, `${icon.src} is not of its declared size`);
      assert.ok(seen.difference < 3, `${icon.src} differs from the SVG's drawing (${seen.difference} per channel)`);
    }
  } finally {
    await context.close();
  }
});

test('a page of another origin cannot press a key', async () => {
  await freshSetup();
  // The other site: its page tries every way a page has to reach the remote.
  const hostile = readFileSync(new URL('./hostile.html', import.meta.url), 'utf8')
    .replaceAll('TARGET', web.url.replace(/\/$/, ''));
  const site = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(hostile);
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  const context = await openBrowser({ isMobile: false, hasTouch: false });
  try {
    const page = await context.newPage();
    // localhost and 127.0.0.1 are different origins.
    await page.goto(`http://localhost:${site.address().port}/`);
    const results = await page.evaluate(async () => { await window.done; return window.attempts; });
    await sleep(1000);
    assert.deepEqual(player.received(), [], `the other site's attempts: ${JSON.stringify(results)}`);
    // Reading the key stream or the page is refused to it as well.
    assert.ok(results.every((attempt) => !attempt.readable), JSON.stringify(results));
    const framed = await page.frames().at(-1).evaluate(() => document.querySelector('button') !== null)
      .catch(() => false);
    assert.equal(framed, false, 'the remote shows inside another site');
    // The remote itself still works: the refusals were not a dead server.
    const own = await openRemote(context, web);
    await settle(own, player);
    assert.deepEqual(player.received(), ['EJECT']);
  } finally {
    await context.close();
    site.close();
  }
});
