// dorv-web's page in a real browser (Debian's chromium, driven by
// playwright-core) against dorvd on a simulated player: taps, held keys, the
// command line field, the live log, reconnection and other sites' pages.
// Started by ctest (dorv_web_browser) with the programs' paths in DORVD,
// DORV_WEB and IRSIM, and DORV_WEB_ARTIFACTS for the screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, existsSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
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

  async startDaemon(port = 0) {
    const portFile = join(this.root, 'tmp', 'dorvd.port');
    rmSync(portFile, { force: true });
    this.daemon = started(process.env.DORVD, ['0'], { ...this.env, DORV_SIM_PORT: String(port) });
    this.port = Number(await eventually(() => existsSync(portFile) && readFileSync(portFile, 'utf8').trim(),
      'dorvd to listen'));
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

async function startWeb(daemonPort) {
  const web = started(process.env.DORV_WEB, ['--listen', '127.0.0.1:0', '--daemon', `127.0.0.1:${daemonPort}`]);
  const port = await eventually(() => (web.out.match(/serving http:\/\/127\.0\.0\.1:(\d+)\//) || [])[1],
    'dorv-web to serve');
  web.url = `http://127.0.0.1:${port}/`;
  return web;
}

// A fresh browser profile for each test, phone-sized and touch by default.
async function openBrowser(options = {}) {
  const profile = scratchDir('dorv-web-chromium-');
  return chromium.launchPersistentContext(profile, {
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

test('a tap on HOME on a phone reaches the player', async () => {
  await freshSetup();
  const context = await openBrowser();
  try {
    const page = await openRemote(context, web);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.screenshot({ path: join(ARTIFACTS, 'phone.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: join(ARTIFACTS, 'phone-dark.png'), fullPage: true });
    // Nothing wider than the phone: no sideways scrolling.
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 360, `page is ${width} px wide`);
    // Big enough for a thumb (the pad larger), and no key covers another.
    const boxes = await page.locator('button[data-key]').evaluateAll((buttons) => buttons.map((button) => {
      const box = button.getBoundingClientRect();
      return { key: button.dataset.key, pad: button.closest('.pad') !== null,
        left: box.left, top: box.top, right: box.right, bottom: box.bottom };
    }));
    assert.equal(boxes.length, 17);
    for (const box of boxes) {
      const least = box.pad ? 64 : 48;
      assert.ok(box.right - box.left >= least && box.bottom - box.top >= least, `${box.key} is too small`);
      for (const other of boxes) {
        const apart = other === box || other.left >= box.right || other.right <= box.left ||
          other.top >= box.bottom || other.bottom <= box.top;
        assert.ok(apart, `${box.key} and ${other.key} overlap`);
      }
    }
    await page.getByRole('button', { name: 'HOME' }).tap();
    await eventually(() => player.received().join(' ') === 'HOME', 'HOME at the player');
    await sleep(500);
    assert.deepEqual(player.received(), ['HOME'], 'one tap, one key');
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
    await player.startDaemon(port);
    await page.locator('#state[data-state="connected"]').waitFor({ timeout: 30000 });
    await page.getByRole('button', { name: 'HOME' }).tap();
    await eventually(() => player.received().at(-1) === 'HOME', 'HOME at the restarted player');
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
    const port = new URL(url).port;
    web = started(process.env.DORV_WEB, ['--listen', `127.0.0.1:${port}`, '--daemon', `127.0.0.1:${player.port}`]);
    await page.locator('#state[data-state="connected"]').waitFor({ timeout: 30000 });
    await page.getByRole('button', { name: 'BACK' }).tap();
    await eventually(() => player.received().at(-1) === 'BACK', 'BACK at the player');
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
