// The browser bench's frame: a served `brivane` on a data directory (a scratch one, or one kept
// between runs), Debian's chromium (off the record, or on a profile on disk), a fresh page per case
// with a heartbeat and a timer in it, the renderer's peak memory, and one printed row per action.
// Sections (`bench_viewer.mjs`, …) build on it; `bench.mjs` drives them.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
    period,
    last: performance.now(),
    longest: 0,
    beats: [],
    arrived: {},
    watch: null,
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
    // the longest block since the reset, the gap up to now included
    block: () => Math.max(0, Math.max(bench.longest, performance.now() - bench.last) - period),
    next_beat: () => new Promise((resolve) => bench.beats.push(resolve)),
    frame: () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now()))),
    // resolves true once `done` holds, false when `limit` ms have passed first
    until(done, limit) {
      return new Promise((resolve) => {
        if (done()) return resolve(true);
        let ended = false;
        const end = (held) => {
          if (ended) return;
          ended = true;
          observer.disconnect();
          clearTimeout(timer);
          resolve(held);
        };
        const observer = new MutationObserver(() => done() && end(true));
        observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
        // what no DOM change shows (a download offered, a reply's arrival) is seen at a frame
        const each_frame = () => {
          if (ended) return;
          if (done()) end(true);
          else requestAnimationFrame(each_frame);
        };
        requestAnimationFrame(each_frame);
        const timer = setTimeout(() => end(false), limit);
      });
    },
    // `start` is an instant already past (a reply's arrival) or null for now; `limit` bounds the
    // wait for `done` (the answer then says `timed_out`)
    async time(action, done = null, start = null, limit = 600000) {
      bench.reset();
      const t0 = performance.now();
      if (action) action();
      const held = done ? await bench.until(done, limit) : true;
      await bench.frame();
      const t1 = await bench.frame();
      await bench.next_beat();
      const from = start === null ? t0 : (start() ?? t0);
      return { ms: t1 - from, block: Math.max(0, bench.longest - period), ...(held ? {} : { timed_out: true }) };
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
  // what the page let through uncaught, which may be all an action ends with
  bench.uncaught = [];
  window.addEventListener('error', (e) => bench.uncaught.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => bench.uncaught.push(String(e.reason?.message ?? e.reason)));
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
  // a download the page offers through a link of its own, which no DOM change need show
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (this.download) bench.offered = this.download;
    return click.call(this);
  };
  window.__bench = bench;
}

// `app` served on `data` (a directory kept for the next run, its runs reused) or on a scratch
// directory removed at the end. Browsers start when a page first asks for one: off the record, or
// (`profile: 'disk'`) on a profile on disk, where chromium keeps a Blob of gigabytes, as a saved
// export is, instead of cancelling it at the off-the-record quota.
export async function open_bench(app, { data = null, browser_path = process.env.BRIVANE_CHROMIUM ?? '/usr/bin/chromium' } = {}) {
  const dir = data ?? mkdtempSync(join(tmpdir(), 'brivane-bench-'));
  if (data) mkdirSync(data, { recursive: true });
  const server = await start_server(app, dir);
  const launch = { executablePath: browser_path, headless: true, args: ['--no-sandbox', '--disable-gpu'] };
  const browsers = {};
  const profiles = [];
  return {
    app,
    url: server.url,
    // the browser of a kind: for 'memory' a Browser, for 'disk' the one BrowserContext of its profile
    async browser(profile = 'memory') {
      if (!browsers[profile]) {
        if (profile === 'disk') {
          const dir = mkdtempSync(join(tmpdir(), 'brivane-bench-profile-'));
          profiles.push(dir);
          browsers[profile] = await chromium.launchPersistentContext(dir, { ...launch, ...page_options });
        } else browsers[profile] = await chromium.launch(launch);
      }
      return browsers[profile];
    },
    async close() {
      for (const browser of Object.values(browsers)) await browser.close();
      server.child.kill('SIGTERM');
      await new Promise((resolve) => setTimeout(resolve, 300));
      for (const dir of profiles) rmSync(dir, { recursive: true, force: true });
      if (!data) rmSync(dir, { recursive: true, force: true });
    },
  };
}

const page_options = { viewport: { width: 1500, height: 940 }, acceptDownloads: true };

// A page of its own (and so, in chromium, a renderer of its own) on emptied storage. `close()` ends
// it. On the profile on disk the page is a new tab of the profile's one context.
export async function fresh_page(bench, { storage = {}, profile = 'memory' } = {}) {
  const browser = await bench.browser(profile);
  const context = profile === 'disk' ? browser : await browser.newContext(page_options);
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
  return {
    context,
    page,
    close: () => (profile === 'disk' ? page.close() : context.close()),
  };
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

// The timer and heartbeat of a page as a section given plain functions takes them (see the header
// of `bench_polygon_order.mjs`): `time(act, done, arg)` runs `act(arg)` in the page and waits for
// `done(arg)` (null: no wait), both sent as their source text.
export function page_harness(page) {
  const call = (f, arg) => `() => (${f})(${JSON.stringify(arg ?? null)})`;
  return {
    time: (act, done, arg) => page.evaluate(`window.__bench.time(${call(act, arg)}, ${done ? call(done, arg) : 'null'})`),
    reset_block: () => page.evaluate(() => window.__bench.reset()),
    longest_block: () => page.evaluate(() => window.__bench.block()),
    vmhwm: () => renderer_peak_mib(),
  };
}

const kib = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
const mib = (k) => Math.round(k / 1024);

// The renderer that holds the page: of the renderers this bench's browsers started, the one with
// the most memory resident now (the others are spares and blank pages; a case has one page open).
function page_renderer() {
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
      if (!best || rss > best.rss) best = { pid, rss, hwm: kib(status, 'VmHWM') };
    } catch {
      // gone
    }
  }
  return best;
}

// The page's renderer's VmHWM in MiB: its peak resident memory since it started or since
// `reset_renderer_peak`.
export function renderer_peak_mib() {
  const renderer = page_renderer();
  return renderer ? mib(renderer.hwm) : null;
}

// Sets the page's renderer's VmHWM to its RSS now (through `/proc/<pid>/clear_refs`) and gives
// that RSS in MiB, so that the next reading is the peak of what followed.
export function reset_renderer_peak() {
  const renderer = page_renderer();
  if (!renderer) return null;
  writeFileSync(`/proc/${renderer.pid}/clear_refs`, '5');
  return mib(kib(readFileSync(`/proc/${renderer.pid}/status`, 'utf8'), 'VmRSS'));
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

export const load = () => loadavg()[0].toFixed(2);

const columns = ['program', 'section', 'case', 'action', 'median ms', 'max ms', 'faces drawn', 'longest block ms', 'renderer VmHWM MiB', 'load', 'note'];
let printed = false;

// One row of the table: the runs of one action (see `time_action`), or none, with `note` saying
// why (a control this page lacks, a reply it cannot read). A run that waited past its limit is
// told in the note.
export function print_row(bench, { section, case_name, action, runs, faces = null, hwm = null, note = null }, out = null) {
  if (!printed) {
    console.log(`| ${columns.join(' | ')} |`);
    console.log(`|${columns.map(() => '---').join('|')}|`);
    printed = true;
  }
  const ms = runs.map((r) => r.ms);
  const late = runs.filter((r) => r.timed_out).length;
  const notes = [note, late ? `${late} of ${runs.length} runs waited past their limit` : null].filter(Boolean).join('; ');
  const timed = ms.length > 0;
  const cells = [
    bench.label ?? bench.app,
    section,
    case_name,
    action,
    timed ? Math.round(median(ms)) : '—',
    timed ? Math.round(Math.max(...ms)) : '—',
    faces ?? '—',
    timed ? Math.round(Math.max(...runs.map((r) => r.block))) : '—',
    hwm ?? '—',
    load(),
    notes || '',
  ];
  console.log(`| ${cells.join(' | ')} |`);
  if (out) writeFileSync(out, `${JSON.stringify({ program: bench.label ?? bench.app, section, case: case_name, action, runs, faces, hwm, load: load(), note: notes || null })}\n`, { flag: 'a' });
}
