// The browser bench's frame: a served `brivane` on a scratch data directory, Debian's chromium, a
// fresh page per case with a heartbeat and a timer in it, the renderer's peak memory, and one
// printed row per action. Sections (`bench_viewer.mjs`, …) build on it; `bench.mjs` drives them.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { start_server } from './server.mjs';

// What the page carries for the bench: a 50 ms heartbeat that keeps the longest gap between two of
// its beats, the instant each command's reply arrived, and `time`, which runs an action, waits
// until `done` holds (checked after every DOM change and every frame), then two animation frames,
// then the next beat, and gives the time to those two frames and the longest block meanwhile.
function page_helpers() {
  const period = 50;
  const bench = {
    last: performance.now(),
    longest: 0,
    beats: [],
    arrived: {},
    beat() {
      const now = performance.now();
      bench.longest = Math.max(bench.longest, now - bench.last);
      bench.last = now;
      const waiting = bench.beats;
      bench.beats = [];
      for (const resolve of waiting) resolve();
    },
    reset() {
      bench.last = performance.now();
      bench.longest = 0;
    },
    next_beat: () => new Promise((resolve) => bench.beats.push(resolve)),
    frame: () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now()))),
    until(done) {
      return new Promise((resolve) => {
        if (done()) return resolve();
        const observer = new MutationObserver(() => {
          if (!done()) return;
          observer.disconnect();
          resolve();
        });
        observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      });
    },
    // `start` is an instant already past (a reply's arrival) or null for now
    async time(action, done = null, start = null) {
      bench.reset();
      const t0 = performance.now();
      if (action) action();
      if (done) await bench.until(done);
      await bench.frame();
      const t1 = await bench.frame();
      await bench.next_beat();
      const from = start === null ? t0 : start();
      return { ms: t1 - from, block: Math.max(0, bench.longest - period) };
    },
    // the ways a person changes a control, as the browser dispatches them
    select(label, value) {
      const el = document.querySelector(`select[aria-label="${label}"]`);
      el.value = value;
      el.dispatchEvent(new Event('change', { bubbles: true }));
    },
    range(label, value) {
      const el = document.querySelector(`input[aria-label="${label}"]`);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, String(value));
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    },
    click(element) {
      element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, view: window }));
    },
  };
  setInterval(() => bench.beat(), period);
  const fetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const reply = await fetch(input, init);
    const url = typeof input === 'string' ? input : input.url;
    const command = /\/api\/invoke\/([a-z_]+)/.exec(url);
    if (command) {
      bench.arrived[command[1]] = performance.now();
      // the block that counts for an awaited reply is the one after it
      if (bench.watch === command[1]) bench.reset();
    }
    return reply;
  };
  window.__bench = bench;
}

export async function open_bench(app, { browser_path = process.env.BRIVANE_CHROMIUM ?? '/usr/bin/chromium' } = {}) {
  const data = mkdtempSync(join(tmpdir(), 'brivane-bench-'));
  const server = await start_server(app, data);
  const browser = await chromium.launch({ executablePath: browser_path, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  return {
    app,
    url: server.url,
    browser,
    async close() {
      await browser.close();
      server.child.kill('SIGTERM');
      await new Promise((resolve) => setTimeout(resolve, 300));
      rmSync(data, { recursive: true, force: true });
    },
  };
}

// A page of its own (and so, in chromium, a renderer of its own) on emptied storage.
export async function fresh_page(bench, { storage = {} } = {}) {
  const context = await bench.browser.newContext({ viewport: { width: 1500, height: 940 }, acceptDownloads: true });
  const page = await context.newPage();
  await page.addInitScript(page_helpers);
  page.on('dialog', (dialog) => dialog.accept());
  page.on('pageerror', (error) => console.log(`  page error: ${error.message}`));
  await page.goto(new URL('/blank-for-tests', bench.url).href);
  await page.evaluate((entries) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  await page.goto(bench.url);
  await page.getByText('Solver ready').first().waitFor({ state: 'attached', timeout: 20000 });
  return { context, page };
}

// Runs `action` (a function evaluated in the page with `arg`, which returns
// `window.__bench.time(…)`) `times` times, with `between` (also in the page) before each run.
export async function time_action(page, action, arg, { times = 3, between = null } = {}) {
  const runs = [];
  for (let i = 0; i < times; i += 1) {
    if (between) await page.evaluate(between, arg);
    runs.push(await page.evaluate(action, arg));
  }
  return runs;
}

const kib = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);

// The renderer that holds the page: of the renderers this bench's browser started, the one with the
// most memory resident now (the others are spares and a blank page). Its VmHWM in MiB.
export function renderer_peak_mib() {
  const root = process.pid;
  const parents = new Map();
  const renderers = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('--type=renderer')) renderers.push(Number(name));
    } catch {
      // a process that ended meanwhile
    }
  }
  const below_root = (pid) => {
    for (let p = pid, steps = 0; p > 1 && steps < 64; p = parents.get(p) ?? 0, steps += 1) if (p === root) return true;
    return false;
  };
  let best = null;
  for (const pid of renderers.filter(below_root)) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const rss = kib(status, 'VmRSS');
      if (!best || rss > best.rss) best = { rss, hwm: kib(status, 'VmHWM') };
    } catch {
      // gone
    }
  }
  return best ? Math.round(best.hwm / 1024) : null;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export const load = () => loadavg()[0].toFixed(2);

const columns = ['program', 'section', 'case', 'action', 'median ms', 'max ms', 'faces drawn', 'longest block ms', 'renderer VmHWM MiB', 'load'];
let printed = false;

// One row of the table: the runs of one action (see `time_action`).
export function print_row(bench, { section, case_name, action, runs, faces = null, hwm = null }, out = null) {
  if (!printed) {
    console.log(`| ${columns.join(' | ')} |`);
    console.log(`|${columns.map(() => '---').join('|')}|`);
    printed = true;
  }
  const ms = runs.map((r) => r.ms);
  const cells = [bench.label ?? bench.app, section, case_name, action, Math.round(median(ms)), Math.round(Math.max(...ms)), faces ?? '—', Math.round(Math.max(...runs.map((r) => r.block))), hwm ?? '—', load()];
  console.log(`| ${cells.join(' | ')} |`);
  if (out) writeFileSync(out, `${JSON.stringify({ program: bench.label ?? bench.app, section, case: case_name, action, runs, faces, hwm, load: load() })}\n`, { flag: 'a' });
}
