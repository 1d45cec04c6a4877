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

// Runs in the page before its script: the host side of the bridge, scripted.
function fakeBridge({ label, replies, storage }) {
  for (const [k, v] of Object.entries(storage ?? {})) localStorage.setItem(k, v);
  window.__VESK_WINDOW__ = Object.freeze({ label });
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
  async notSee(text) {
    const n = await this.text(text).count();
    if (n !== 0) throw new Error(`"${text}" is on the screen`);
  }
  button(name) {
    return this.page.getByRole('button', { name, exact: true });
  }
}

export async function open(browser, origin, { label = 'main', replies = {}, storage = {}, clock, reducedMotion } = {}) {
  const size = label === 'welcome' ? { width: 560, height: 480 } : { width: 360, height: 540 };
  const context = await browser.newContext({ viewport: size, reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (clock !== undefined) await page.clock.install({ time: clock });
  await page.addInitScript(fakeBridge, { label, replies, storage });
  await page.goto(`${origin}/index.html`);
  const screen = new Screen(page);
  screen.errors = errors;
  screen.close = () => context.close();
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
