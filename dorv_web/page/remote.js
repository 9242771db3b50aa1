// dorv remote: presses the keys through dorv-web's API (as the remote does,
// through dorvd's events), sends command lines, says what became of every
// key, and shows the key presses that dorvd reports, as they come.
'use strict';

// A held key is pressed again by dorv-web at the remote's rhythm for as long
// as the page keeps it; dorv-web lets it go half a second after the last
// keep, so that a page that vanished cannot leave it held.
const KEEP_EVERY_MS = 150;
const KEY_TIMEOUT_MS = 5000; // a key not answered by then is reported as lost
const POWER_HOLD_MS = 1000; // POWER is sent once held this long
const POWER_CONFIRM_MS = 3000; // from the keyboard: a second press within this
const SENT_SHOWN_MS = 2500;
const FAILURE_SHOWN_MS = 6000;
const LOG_LENGTH = 20;
const DORV_WEB = 'dorv\u2011web'; // with a hyphen that does not break the name across lines

const stateView = document.getElementById('state');
const modeView = document.getElementById('mode');
const messageView = document.getElementById('message');
const keyButtons = document.querySelectorAll('button[data-key]');
const logView = document.getElementById('log');
const lineForm = document.getElementById('line-form');
const lineInput = document.getElementById('line');
const lineResult = document.getElementById('line-result');

let serverReachable = false;
let daemonConnected = false;
let everConnected = false;

// ---- What the page tells: the state in the header, and one message below it ----

// The message that stands while nothing else is said: how to use the keys, or
// why they are off.
function standingMessage() {
  if (!everConnected && !serverReachable) return { text: 'Connecting…', kind: 'off' };
  if (!serverReachable) return { text: `Keys are off: no connection to ${DORV_WEB}. Trying again…`, kind: 'off' };
  if (!daemonConnected) return { text: 'Keys are off: no connection to dorvd. Trying again…', kind: 'off' };
  return { text: 'Tap a key; hold it to repeat.', kind: '' };
}

let messageTimer = 0;

// Shows text (kind: 'sent', 'bad', 'off' or '') for shownMs, then the standing
// message again; without shownMs it stays until the next one.
function say(text, kind, shownMs) {
  clearTimeout(messageTimer);
  messageView.textContent = text;
  messageView.title = text;
  messageView.className = kind;
  if (shownMs) messageTimer = setTimeout(sayStanding, shownMs);
}

function sayStanding() {
  const standing = standingMessage();
  say(standing.text, standing.kind);
}

function showState() {
  let text;
  let state;
  if (!serverReachable) {
    text = everConnected ? 'offline' : 'connecting';
    state = everConnected ? 'server-lost' : 'starting';
  } else if (!daemonConnected) {
    text = 'reconnecting';
    state = 'reconnecting';
  } else {
    text = 'connected';
    state = 'connected';
  }
  const changed = stateView.dataset.state !== state;
  stateView.textContent = text;
  stateView.dataset.state = state;
  document.body.dataset.state = state;
  if (changed) sayStanding();
}

function vibrate(pattern) {
  if (typeof navigator.vibrate === 'function') navigator.vibrate(pattern);
}

function flash(button, kind) {
  button.classList.remove('sent', 'failed');
  void button.offsetWidth; // starts the animation again on a repeated key
  button.classList.add(kind);
}

// ---- Talking to dorv-web ----

// Posts body to path (/api/send, /api/press). The header X-Dorv tells the
// server that the request comes from this page (no other site can send it).
// With timeoutMs, a request still unanswered then is given up. Resolves to
// {ok, status, text}; status 0 when dorv-web could not be reached.
async function post(path, body, timeoutMs) {
  const abort = new AbortController();
  const timer = timeoutMs ? setTimeout(() => abort.abort(), timeoutMs) : 0;
  try {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'X-Dorv': '1', 'Content-Type': 'text/plain' },
      body,
      credentials: 'same-origin',
      cache: 'no-store',
      signal: abort.signal,
    });
    return { ok: response.ok, status: response.status, text: (await response.text()).trim() };
  } catch (error) {
    return { ok: false, status: 0, text: abort.signal.aborted ? `${DORV_WEB} does not answer` : `no connection to ${DORV_WEB}` };
  } finally {
    clearTimeout(timer);
  }
}

// A command line goes straight to the player.
function sendLine(line, timeoutMs) {
  return post('/api/send', line, timeoutMs);
}

// A press ("HOME", "hold HOME", "keep HOME", "release HOME") goes through
// dorvd's events, as the remote's keys do.
function sendPress(press, timeoutMs) {
  return post('/api/press', press, timeoutMs);
}

function keyLabel(button) {
  return button.getAttribute('aria-label') || button.dataset.key;
}

// Why a key was not sent, in a few words. A single key is refused with 503
// only when dorv-web has no working connection to dorvd.
function failureReason(result) {
  if (result.status === 503) return 'no connection to dorvd';
  return result.text || `refused (${result.status})`;
}

// Says what became of the key of button: it flashes, the message names it,
// and a phone vibrates briefly for a key sent, longer for one that was not.
function report(button, result) {
  if (result.ok) {
    flash(button, 'sent');
    vibrate(15);
    say(`${keyLabel(button)} sent`, 'sent', SENT_SHOWN_MS);
  } else {
    flash(button, 'failed');
    vibrate([60, 80, 60]);
    say(`${keyLabel(button)} not sent: ${failureReason(result)}`, 'bad', FAILURE_SHOWN_MS);
  }
}

// Presses the key of button once and says what became of it. Resolves to
// whether it was sent.
async function pressKey(button) {
  const result = await sendPress(button.dataset.key, KEY_TIMEOUT_MS);
  report(button, result);
  return result.ok;
}

// ---- Keys: a tap presses a key once; a key held down is held by dorv-web,
// which presses it again at the remote's rhythm until it is let go ----

let held = null; // { button, key, answered, timer, keeping }

// Holds the key of button: dorv-web presses it at once, and again while the
// page keeps it every KEEP_EVERY_MS.
function startHold(button) {
  stopHold();
  const hold = { button, key: button.dataset.key, timer: 0, keeping: false };
  held = hold;
  button.classList.add('held');
  const keep = async () => {
    if (held !== hold) return;
    // A keep that finds the previous one still on its way is left out.
    if (!hold.keeping) {
      hold.keeping = true;
      const result = await sendPress(`keep ${hold.key}`, KEY_TIMEOUT_MS);
      hold.keeping = false;
      // dorv-web let the key go (no keep reached it in time): so does the page.
      if (result.status === 409 && held === hold) {
        stopHold();
        say(`${keyLabel(button)} let go: the page lost touch with ${DORV_WEB}`, 'bad', FAILURE_SHOWN_MS);
        return;
      }
    }
    if (held === hold) hold.timer = setTimeout(keep, KEEP_EVERY_MS);
  };
  hold.answered = sendPress(`hold ${hold.key}`, KEY_TIMEOUT_MS).then((result) => {
    report(button, result);
    // A key that did not go is not held: the message says why.
    if (!result.ok && held === hold) stopHold();
    else if (held === hold) hold.timer = setTimeout(keep, KEEP_EVERY_MS);
    return result;
  });
}

// Lets the held key go. The release follows the hold's answer, so that it
// cannot overtake the hold on the way; dorv-web's answer tells how often the
// key was pressed.
function stopHold() {
  if (!held) return;
  const hold = held;
  held = null;
  clearTimeout(hold.timer);
  hold.button.classList.remove('held');
  hold.answered.then(async (answer) => {
    if (!answer.ok) return;
    const result = await sendPress(`release ${hold.key}`, KEY_TIMEOUT_MS);
    const repeats = Number((result.text.match(/after (\d+) repeat/) || [])[1] || 0);
    if (result.ok && repeats > 0) say(`${keyLabel(hold.button)} sent ×${repeats + 1}`, 'sent', SENT_SHOWN_MS);
  });
}

// ---- POWER: sent once it has been held for POWER_HOLD_MS; from the keyboard,
// a second press within POWER_CONFIRM_MS ----

const powerButton = document.querySelector('button[data-key="POWER"]');
let powerHold = null; // { timer, done }
let powerConfirmTimer = 0;

powerButton.style.setProperty('--hold-ms', `${POWER_HOLD_MS}ms`);

function startPowerHold() {
  endPowerHold();
  const hold = { timer: 0, done: false };
  powerHold = hold;
  powerButton.classList.add('held', 'arming');
  say('Keep holding POWER…', '');
  hold.timer = setTimeout(() => {
    hold.done = true;
    powerButton.classList.remove('arming');
    pressKey(powerButton);
  }, POWER_HOLD_MS);
}

// Ends a hold of POWER; let go too early, it says so.
function endPowerHold() {
  if (!powerHold) return;
  clearTimeout(powerHold.timer);
  powerButton.classList.remove('held', 'arming');
  if (!powerHold.done) say('POWER not sent: hold it for 1 second.', 'bad', FAILURE_SHOWN_MS);
  powerHold = null;
}

function powerFromKeyboard() {
  if (powerButton.classList.contains('confirm')) {
    clearTimeout(powerConfirmTimer);
    powerButton.classList.remove('confirm');
    pressKey(powerButton);
    return;
  }
  powerButton.classList.add('confirm');
  say('Press POWER again to send it.', '', POWER_CONFIRM_MS);
  powerConfirmTimer = setTimeout(() => powerButton.classList.remove('confirm'), POWER_CONFIRM_MS);
}

for (const button of keyButtons) {
  const isPower = button === powerButton;
  button.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    button.setPointerCapture(event.pointerId);
    if (isPower) startPowerHold();
    else startHold(button);
  });
  for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    button.addEventListener(end, () => {
      if (isPower) endPowerHold();
      else if (held && held.button === button) stopHold();
    });
  }
  // Keyboard: Enter or Space gives a click without a pointer press first.
  button.addEventListener('click', (event) => {
    if (event.detail !== 0) return;
    if (isPower) powerFromKeyboard();
    else pressKey(button);
  });
  button.addEventListener('contextmenu', (event) => event.preventDefault());
}

function letGo() {
  stopHold();
  endPowerHold();
}
window.addEventListener('blur', letGo);
document.addEventListener('visibilitychange', () => { if (document.hidden) letGo(); });

// ---- The command line field ----

lineForm.addEventListener('submit', async (event) => {
  event.preventDefault();
  const line = lineInput.value.trim();
  if (line === '') return;
  const result = await sendLine(line);
  lineResult.textContent = result.text;
  lineResult.classList.toggle('bad', !result.ok);
});

// ---- Keys pressed on the remote, and the connection state ----

function twoDigits(n) { return String(n).padStart(2, '0'); }

function addLogEntry(key) {
  const now = new Date();
  const item = document.createElement('li');
  const time = document.createElement('span');
  time.className = 'time';
  time.textContent = `${twoDigits(now.getHours())}:${twoDigits(now.getMinutes())}:${twoDigits(now.getSeconds())}.` +
    String(now.getMilliseconds()).padStart(3, '0');
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = key.name;
  const repeat = document.createElement('span');
  repeat.className = 'repeat';
  repeat.textContent = `repeat ${key.repeat}`;
  item.append(time, name, repeat);
  logView.prepend(item);
  while (logView.children.length > LOG_LENGTH) logView.lastElementChild.remove();
}

// dorvd's mode, as dorv-web reads it from dorvd's mode file: shown beside
// the title; nothing when there is no mode file.
function showMode(mode) {
  modeView.hidden = typeof mode !== 'string' || mode === '';
  modeView.textContent = modeView.hidden ? '' : mode;
  modeView.title = modeView.hidden ? '' : `dorvd's mode: ${mode}`;
}

let events = null;

function followEvents() {
  events = new EventSource('/api/events');
  events.addEventListener('state', (event) => {
    serverReachable = true;
    daemonConnected = event.data === 'connected';
    everConnected = true;
    showState();
  });
  events.addEventListener('mode', (event) => {
    try {
      showMode(JSON.parse(event.data).mode);
    } catch (error) {
      // Not a mode event of ours: nothing to show.
    }
  });
  events.addEventListener('key', (event) => {
    try {
      addLogEntry(JSON.parse(event.data));
    } catch (error) {
      // Not a key event of ours: nothing to show.
    }
  });
  events.addEventListener('error', () => {
    serverReachable = false;
    daemonConnected = false;
    showState();
    // Unknown until the stream is back, which opens with the mode.
    showMode(null);
    // The browser retries by itself unless the server refused the stream.
    if (events.readyState === EventSource.CLOSED) {
      events.close();
      setTimeout(followEvents, 2000);
    }
  });
}

showState();
followEvents();
