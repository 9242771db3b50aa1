// dorv remote: sends the keys and command lines to dorv-web's API and shows
// the keys pressed on the physical remote, as they come.
'use strict';

const REPEAT_DELAY_MS = 400; // a press held this long starts to repeat
const REPEAT_EVERY_MS = 150; // like a held key of the remote
const LOG_LENGTH = 20;

const stateView = document.getElementById('state');
const logView = document.getElementById('log');
const lineForm = document.getElementById('line-form');
const lineInput = document.getElementById('line');
const lineResult = document.getElementById('line-result');

let serverReachable = false;
let daemonConnected = false;

function showState() {
  let text;
  let state;
  if (!serverReachable) {
    text = 'reconnecting to dorv-web';
    state = 'server-lost';
  } else if (!daemonConnected) {
    text = 'reconnecting to dorvd';
    state = 'reconnecting';
  } else {
    text = 'connected';
    state = 'connected';
  }
  stateView.textContent = text;
  stateView.dataset.state = state;
}

// Posts a command line. The header X-Dorv tells the server that the request
// comes from this page (no other site can send it). Resolves to
// {ok, status, text}.
async function sendLine(line) {
  try {
    const response = await fetch('/api/send', {
      method: 'POST',
      headers: { 'X-Dorv': '1', 'Content-Type': 'text/plain' },
      body: line,
      credentials: 'same-origin',
      cache: 'no-store',
    });
    return { ok: response.ok, status: response.status, text: (await response.text()).trim() };
  } catch (error) {
    return { ok: false, status: 0, text: 'dorv-web is not reachable' };
  }
}

// ---- Keys: a tap sends one key, a held key repeats until it is let go ----

let held = null; // { button, timer, busy }

function stopHold() {
  if (!held) return;
  clearTimeout(held.timer);
  held.button.classList.remove('held');
  held = null;
}

function startHold(button) {
  stopHold();
  const key = button.dataset.key;
  const hold = { button, timer: 0, busy: false };
  held = hold;
  button.classList.add('held');
  const press = async () => {
    hold.busy = true;
    await sendLine(key);
    hold.busy = false;
  };
  const repeat = () => {
    if (held !== hold) return;
    // A repeat that finds the previous one still on its way is left out,
    // so that nothing piles up to arrive after the key is let go.
    if (!hold.busy) press();
    hold.timer = setTimeout(repeat, REPEAT_EVERY_MS);
  };
  press();
  hold.timer = setTimeout(repeat, REPEAT_DELAY_MS);
}

for (const button of document.querySelectorAll('button[data-key]')) {
  button.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    button.setPointerCapture(event.pointerId);
    startHold(button);
  });
  for (const end of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    button.addEventListener(end, () => { if (held && held.button === button) stopHold(); });
  }
  // Keyboard: Enter or Space gives a click without a pointer press first.
  button.addEventListener('click', (event) => {
    if (event.detail === 0) sendLine(button.dataset.key);
  });
  button.addEventListener('contextmenu', (event) => event.preventDefault());
}
window.addEventListener('blur', stopHold);
document.addEventListener('visibilitychange', () => { if (document.hidden) stopHold(); });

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

let events = null;

function followEvents() {
  events = new EventSource('/api/events');
  events.addEventListener('open', () => { serverReachable = true; showState(); });
  events.addEventListener('state', (event) => {
    serverReachable = true;
    daemonConnected = event.data === 'connected';
    showState();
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
    // The browser retries by itself unless the server refused the stream.
    if (events.readyState === EventSource.CLOSED) {
      events.close();
      setTimeout(followEvents, 2000);
    }
  });
}

showState();
followEvents();
