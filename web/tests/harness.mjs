// The screen tests' frame: the built dist served on 127.0.0.1, Debian's chromium,
// and a fake bridge in each page that records every call and answers from a script.
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

export async function serve(dist) {
  const server = createServer(async (req, res) => {
    const path = normalize(new URL(req.url, 'http://127.0.0.1').pathname).replace(/^(\.\.[/\\])+/, '');
    try {
      const body = await readFile(join(dist, path === '/' ? 'index.html' : path));
      res.writeHead(200, {
        'content-type': TYPES[extname(path)] ?? 'application/octet-stream',
        'content-security-policy': "default-src 'self'; style-src 'self' 'unsafe-inline'",
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    chromiumSandbox: false,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
  });
}

/** The words the agent hands a page on each kind of desktop. */
export const DESKTOP_WORDS = {
  gnome: { device: 'computer', place: 'the top bar', corner: 'at the top right' },
  xfce: { device: 'computer', place: 'the panel', corner: 'at the top right' },
  other: { device: 'computer', place: 'the system tray', corner: '' },
};

// Attributes whose values a member reads or hears.
const SHOWN_ATTRIBUTES = ['aria-label', 'title', 'alt', 'placeholder', 'aria-valuetext', 'aria-description'];

// Runs in the page before its script: the host side of the bridge, scripted, and a record
// of every text and read-out attribute the page ever puts on screen.
function fakeBridge({ label, replies, storage, words, shownAttributes }) {
  for (const [k, v] of Object.entries(storage ?? {})) localStorage.setItem(k, v);
  window.__VESK_WINDOW__ = Object.freeze({ label });
  window.__VESK_CONFIG__ = Object.freeze(words);
  const shown = new Set();
  window.__shown = shown;
  const note = (text) => {
    const t = (text ?? '').replace(/[ \t\n\r]+/g, ' ').trim();
    if (t) shown.add(t);
  };
  const noteElement = (e) => {
    if (e.nodeType === Node.TEXT_NODE) return note(e.parentElement?.textContent);
    if (e.nodeType !== Node.ELEMENT_NODE || e.closest('style, script')) return;
    note(e.textContent);
    for (const el of [e, ...e.querySelectorAll('*')]) for (const a of shownAttributes) note(el.getAttribute(a));
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'childList') r.addedNodes.forEach(noteElement);
      else if (r.type === 'characterData') note(r.target.parentElement?.textContent);
      else note(r.target.getAttribute(r.attributeName));
    }
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: shownAttributes });
  window.__calls = [];
  window.__replies = replies;
  window.__pending = [];
  window.__focused = true;
  document.hasFocus = () => window.__focused;
  window.webkit = {
    messageHandlers: {
      vesk: {
        postMessage(text) {
          const message = JSON.parse(text);
          window.__calls.push(message);
          const r = window.__replies[message.cmd];
          if (message.cmd.startsWith('plugin:')) return Promise.resolve('null');
          return new Promise((resolve, reject) => {
            const settle = (answer) => {
              if (answer && 'error' in answer) reject(answer.error);
              else resolve(JSON.stringify(answer ? answer.value : null));
            };
            if (r === 'pending') window.__pending.push({ cmd: message.cmd, settle });
            else settle(typeof r === 'function' ? r(message.args) : r);
          });
        },
      },
    },
  };
  window.__settle = (cmd, answer) => {
    const i = window.__pending.findIndex((p) => p.cmd === cmd);
    if (i < 0) throw new Error(`nothing pending for ${cmd}`);
    window.__pending.splice(i, 1)[0].settle(answer);
  };
}

export class Screen {
  constructor(page) {
    this.page = page;
  }
  /** Every text and read-out attribute value the page has shown so far. */
  shown() {
    return this.page.evaluate(() => [...window.__shown]);
  }
  /** Calls recorded so far, optionally of one command. */
  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__calls);
    return cmd ? all.filter((c) => c.cmd === cmd) : all.filter((c) => !c.cmd.startsWith('plugin:'));
  }
  /** Waits for the call, polling from outside: the page's own frames may stand still. */
  async waitForCall(cmd, count = 1) {
    const deadline = Date.now() + 15000;
    for (;;) {
      const calls = await this.calls(cmd);
      if (calls.length >= count) return calls;
      if (Date.now() > deadline) throw new Error(`no call ${count} of ${cmd}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  reply(cmd, answer) {
    return this.page.evaluate(([c, a]) => { window.__replies[c] = a; }, [cmd, answer]);
  }
  settle(cmd, answer) {
    return this.page.evaluate(([c, a]) => window.__settle(c, a), [cmd, answer]);
  }
  emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__veskEvent(n, JSON.stringify(p)), [name, payload]);
  }
  async focus(focused) {
    await this.page.evaluate((f) => {
      window.__focused = f;
      window.dispatchEvent(new Event(f ? 'focus' : 'blur'));
    }, focused);
  }
  /**
   * Stops the fake clock a moment ahead, so that from here on only the test moves it.
   * The UI library's effects wait for frames, so screens that still have to come up
   * need the clock running.
   */
  async pause() {
    const now = await this.page.evaluate(() => Date.now());
    await this.page.clock.pauseAt(now + 500);
  }
  /** Waits until the page believes the panel is shown. */
  async awake() {
    await this.page.waitForFunction(() => document.documentElement.classList.contains('rp-window')
      && !document.documentElement.classList.contains('rp-asleep'));
  }
  /** Lets every reply already given and its effects run (a task of the page's own). */
  async settled() {
    for (let i = 0; i < 3; i += 1) await this.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  text(t) {
    return this.page.getByText(t, { exact: true });
  }
  async see(...texts) {
    for (const t of texts) await this.text(t).first().waitFor({ state: 'visible', timeout: 15000 });
  }
  /** Waits until the focus is on the element whose `prop` is `value` (focus moves in an effect, after the text shows). */
  async focused(prop, value) {
    try {
      await this.page.waitForFunction(([p, v]) => document.activeElement?.[p] === v, [prop, value], { timeout: 15000 });
    } catch {
      const now = await this.page.evaluate((p) => document.activeElement?.[p], prop);
      throw new Error(`the focus is on ${JSON.stringify(now)}, not on ${JSON.stringify(value)}`);
    }
  }
  async notSee(text) {
    const n = await this.text(text).count();
    if (n !== 0) throw new Error(`"${text}" is on the screen`);
  }
  button(name) {
    return this.page.getByRole('button', { name, exact: true });
  }
}

// Runs in the page: what keeps the panel's content out of reach or draws over its header.
// An element is reachable when, after scrolling every scrolling area it sits in (the
// least that brings it into view), it lies wholly inside each of those areas' visible boxes and
// inside the card; a button must also be the element hit at its centre. The header is
// covered when any other element's box, clipped by the areas that clip it, meets the
// header's box. Both hold at rest, and after each scroll. A clock time never breaks
// across lines.
function panelLayoutFaults() {
  const faults = [];
  const card = document.querySelector('.rp');
  const header = card.querySelector('.hd');
  const visibleBox = (e) => {
    const r = e.getBoundingClientRect();
    return { top: r.top + e.clientTop, left: r.left + e.clientLeft, bottom: r.top + e.clientTop + e.clientHeight,
      right: r.left + e.clientLeft + e.clientWidth };
  };
  const inside = (r, box) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5
    && r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
  const clips = (e) => getComputedStyle(e).overflowY !== 'visible';
  const scrolls = (e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowY);
  const ancestors = (e) => {
    const list = [];
    for (let p = e.parentElement; p && p !== card; p = p.parentElement) list.push(p);
    return list;
  };
  const name = (e) => `${e.tagName.toLowerCase()} "${(e.getAttribute('aria-label') ?? e.textContent ?? '').trim().slice(0, 40)}"`;
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden' && !e.closest('.sr');
  };
  // Leaves of the content: text and pictures; a button or a drawing counts as one.
  const items = [...card.querySelectorAll('*')].filter((e) => !e.closest('svg') || e.tagName === 'svg')
    .filter((e) => e.tagName === 'BUTTON' || e.tagName === 'svg' || (!e.closest('button')
      && (e.children.length === 0 || [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()))))
    .filter(shown);
  const headerCovered = (when) => {
    if (!header) return;
    const h = header.getBoundingClientRect();
    for (const e of card.querySelectorAll('*')) {
      if (header.contains(e) || e.contains(header) || !shown(e)) continue;
      let r = e.getBoundingClientRect();
      for (const a of ancestors(e).filter(clips)) {
        const b = visibleBox(a);
        r = { top: Math.max(r.top, b.top), bottom: Math.min(r.bottom, b.bottom), left: Math.max(r.left, b.left), right: Math.min(r.right, b.right) };
      }
      if (r.bottom - r.top > 0.5 && r.right - r.left > 0.5 && r.top < h.bottom - 0.5 && r.bottom > h.top + 0.5
        && r.left < h.right - 0.5 && r.right > h.left + 0.5) faults.push(`${when}: ${name(e)} is drawn over the header`);
    }
  };
  const inner = visibleBox(card);
  headerCovered('at rest');
  for (const e of items) {
    // Only the areas that scroll for the member may move: a clipping card can be scrolled
    // by a script, never by a person.
    const areas = ancestors(e).filter(scrolls);
    for (const a of areas) {
      const r = e.getBoundingClientRect();
      const box = visibleBox(a);
      if (r.top < box.top) a.scrollTop -= box.top - r.top;
      else if (r.bottom > box.bottom) a.scrollTop += Math.min(r.bottom - box.bottom, r.top - box.top);
    }
    const r = e.getBoundingClientRect();
    if (!inside(r, inner)) faults.push(`${name(e)} at y ${Math.round(r.top)} to ${Math.round(r.bottom)} is not inside the panel`);
    for (const a of areas) {
      if (!inside(r, visibleBox(a))) faults.push(`${name(e)} cannot be scrolled into view in its area`);
    }
    if (e.tagName === 'BUTTON') {
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      if (!hit || !e.contains(hit)) faults.push(`${name(e)} is covered by ${hit ? name(hit) : 'nothing'}`);
    }
    if (areas.length) headerCovered(`scrolled to ${name(e)}`);
  }
  for (const a of card.querySelectorAll('*')) if (scrolls(a)) a.scrollTop = 0;
  // A clock time stays on one line.
  const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    for (const m of n.textContent.matchAll(/\d{1,2}:\d\d\s+[AP]M/g)) {
      const range = document.createRange();
      range.setStart(n, m.index);
      range.setEnd(n, m.index + m[0].length);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size > 1) faults.push(`the clock time "${m[0]}" breaks across lines`);
    }
  }
  return [...new Set(faults)];
}

/** What keeps content of the panel out of reach or draws over its header; empty when none. */
export function layoutFaults(screen) {
  return screen.page.evaluate(panelLayoutFaults);
}

const opened = [];

/** The screens opened since the last call, for a look at what they showed. */
export function takeOpened() {
  return opened.splice(0);
}

export async function open(browser, origin, { label = 'main', replies = {}, storage = {}, clock, reducedMotion, words = DESKTOP_WORDS.gnome } = {}) {
  const size = label === 'welcome' ? { width: 560, height: 480 } : { width: 360, height: 540 };
  const context = await browser.newContext({ viewport: size, reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (clock !== undefined) await page.clock.install({ time: clock });
  await page.addInitScript(fakeBridge, { label, replies, storage, words, shownAttributes: SHOWN_ATTRIBUTES });
  await page.goto(`${origin}/index.html`);
  const screen = new Screen(page);
  opened.push(screen);
  screen.errors = errors;
  // What the page showed is kept when it closes, for the look at every screen's words.
  screen.collected = [];
  let closing;
  screen.close = () => {
    closing ??= screen.shown().then((t) => { screen.collected = t; }, () => undefined).then(() => context.close());
    return closing;
  };
  return screen;
}

export async function shoot(screen, dir, name) {
  await mkdir(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await screen.page.evaluate(() => document.fonts.ready);
  await screen.page.screenshot({ path, omitBackground: true });
  console.log(`screenshot: ${path}`);
  return path;
}
