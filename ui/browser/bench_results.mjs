// The browser bench of large stored results: a rectangle run of many parts opened from the
// calculation history (its counts, sheet 1 drawn, the next sheet when there is one) and exported as
// JSON, each timed to two animation frames after, with the longest main-thread block and the
// renderer's peak memory. Never run by the tests.
//
// `results_bench(page, harness, options)` runs on a page of the served program (on emptied
// storage, its heartbeat installed); the harness is:
//   harness.time(page, act, done): runs `act` (a function of this script), waits until `done`
//     (a function evaluated in the page) holds, then two animation frames; resolves with
//     { ms, block }: the time from `act` to those frames and the longest main-thread block
//     meanwhile (the heartbeat's longest gap less its period), counted from the arrival of the
//     reply of `harness.after` when that names a command.
//   harness.peak_mib(): the renderer's VmHWM in MiB; harness.reset_peak(): sets it to its RSS
//     and gives that RSS in MiB (optional: without it the export's rise is not told apart).
// Run alone it brings its own harness, server and browser:
//
//     taskset -c 4-7 node ui/browser/bench_results.mjs --app build/desktop/brivane
//         [--data /tmp/results-bench] [--parts 1000000,200000] [--stock 20000] [--out /tmp/results-bench-out]
//
// The data directory keeps the runs, so a second start reuses them.
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// The seeded order of `parts` copies of one 20 × 10 part type on a square stock of side `stock`.
export function big_order(parts, stock) {
  return {
    id: `results-bench-${parts}-${stock}`,
    unit: 'mm',
    kerf: 0,
    machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
    stock: [{ id: 'stock', material_id: null, width: stock, height: stock, available_quantity: null, cost_micros: 1000000, margins: { left: 0, right: 0, top: 0, bottom: 0 }, grain_direction: 'none', source_remnant_id: null }],
    parts: [{ id: 'part', label: 'Part', material_id: null, width: 20, height: 10, quantity: parts, rotation_allowed: true, grain_direction: 'none' }],
  };
}

// Saves the order (so that the page opens it at its next start) and runs it refined quick 30 s
// from the page itself, unless a completed run of it is stored; gives the job id.
async function stored_run(page, order) {
  return page.evaluate(async (order) => {
    const invoke = async (command, args) => {
      const reply = await fetch(`/api/invoke/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
      if (!reply.ok) throw new Error(`${command}: ${reply.status} ${await reply.text()}`);
      return reply.json();
    };
    await invoke('save_project', { project: order });
    const history = await invoke('run_history', { family: 'rectangles', query: { project_id: order.id, limit: 25, offset: 0 } });
    const done = (history.items ?? []).find((item) => item.snapshot.status === 'completed' && item.snapshot.result_available);
    if (done) return done.snapshot.id;
    let job = await invoke('submit_job', { projectId: order.id, profile: 'quick', seed: 2026, remnantIds: [], wasteOptimization: { objective: 'minimum_material', minimum_reusable_width: 0, minimum_reusable_height: 0 }, timeLimitSeconds: 30 });
    while (!['completed', 'failed', 'cancelled'].includes(job.status)) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
      job = await invoke('get_job', { id: job.id });
    }
    if (job.status !== 'completed') throw new Error(`the run ended ${job.status}: ${job.error}`);
    return job.id;
  }, order);
}

// Reads a saved export back with a streaming JSON reader and gives what identifies the run.
async function read_back(path) {
  const { default: Tokenizer } = await import('@streamparser/json/tokenizer.js');
  const tokenizer = new Tokenizer();
  let depth = 0;
  let key = null;
  let expecting = false;
  const top = {};
  let placements = 0;
  tokenizer.onToken = ({ token, value }) => {
    if (token === 0 || token === 2) {
      depth += 1;
      expecting = token === 0;
    } else if (token === 1 || token === 3) depth -= 1;
    else if (token === 5) expecting = true;
    else if (token === 9 && expecting) {
      key = value;
      expecting = false;
      if (value === 'part_instance_id') placements += 1;
    } else if (depth === 1 && token !== 4) top[key] = value;
  };
  for await (const chunk of createReadStream(path, { highWaterMark: 1 << 20 })) tokenizer.write(chunk);
  tokenizer.end();
  return { project_id: top.project_id, profile: top.profile, seed: top.seed, part_instances: placements };
}

// Marks the page once it offers a download (`window.__offered`), which ends the export's timing.
function mark_offers() {
  if (window.__offers_marked) return;
  window.__offers_marked = true;
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (this.download) window.__offered = true;
    return click.call(this);
  };
}

export async function results_bench(page, harness, { parts = [1000000, 200000], stock = 20000, out = null } = {}) {
  const rows = [];
  const row = (case_name, action, timing, extra = {}) => {
    const r = { case: case_name, action, ms: Math.round(timing.ms), block: Math.round(timing.block), hwm: harness.peak_mib(), load: loadavg()[0].toFixed(2), ...extra };
    rows.push(r);
    console.log(JSON.stringify(r));
  };
  for (const n of parts) {
    const order = big_order(n, stock);
    const job = await stored_run(page, order);
    const name = `${n} parts, stock ${stock}`;
    // no run reopened at start: each case opens its own
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.getByText('Solver ready').first().waitFor({ state: 'attached', timeout: 30000 });
    await page.evaluate(mark_offers);
    // open the run as a person does, from the history of its order
    await page.getByRole('button', { name: 'Calculation history' }).click();
    const line = page.locator(`tr[data-job-id="${job}"]`);
    await line.waitFor({ timeout: 30000 });
    harness.reset_peak?.();
    harness.after = 'get_result';
    const opened = await harness.time(page, () => line.getByRole('button', { name: 'Open result' }).click(), () => {
      const layout = document.querySelector('.single-layout');
      return !!layout && !!layout.querySelector('svg[role="img"]') && !layout.querySelector('[aria-busy="true"]') && !!document.querySelector('.solution-metrics');
    });
    harness.after = null;
    const counts = await page.evaluate(() => ({
      placed: document.querySelector('.solution-metrics__lead p')?.textContent ?? '',
      sheet: document.querySelector('.single-layout svg[role="img"]')?.getAttribute('aria-label') ?? '',
      footer: document.querySelector('.single-layout .layout-card__footer')?.textContent ?? '',
      shapes: document.querySelectorAll('.single-layout .placement-shapes path').length,
      elements: document.querySelectorAll('.single-layout svg *').length,
    }));
    row(name, 'open from the history', opened, counts);
    const sheets = await page.evaluate(() => document.querySelectorAll('.single-layout select[aria-label="View sheet"] option').length || 1);
    if (sheets > 1) {
      const next = await harness.time(page, () => page.locator('.single-layout').getByRole('button', { name: 'Next sheet' }).click(), () => {
        const layout = document.querySelector('.single-layout');
        return /, sheet 2$/.test(layout?.querySelector('svg[role="img"]')?.getAttribute('aria-label') ?? '') && !layout.querySelector('[aria-busy="true"]');
      });
      row(name, 'next sheet', next, { sheets });
    }
    if (out) {
      mkdirSync(out, { recursive: true });
      await page.locator('.single-layout .sheet-stage').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(out, `results-${n}-${stock}.png`) });
    }
    // the export: from the click to the file offered, then the file as the browser saved it
    const before = harness.reset_peak?.() ?? null;
    let download = null;
    await page.evaluate(() => (window.__offered = false));
    const waiting = page.waitForEvent('download', { timeout: 3600000 }).then((d) => (download = d), () => null);
    const exported = await harness.time(page, () => page.locator('.run-summary-card').getByRole('button', { name: 'Export JSON' }).click(), () => !!window.__offered || !!document.querySelector('.notice--error'));
    const refusal = await page.evaluate(() => (window.__offered ? null : (document.querySelector('.notice--error')?.textContent ?? null)));
    if (refusal !== null) {
      row(name, 'export JSON', exported, { error: refusal });
      continue;
    }
    await waiting;
    const saved = await download.path();
    const bytes = statSync(saved).size;
    const back = await read_back(saved);
    row(name, 'export JSON', exported, { rss_before_mib: before, file: download.suggestedFilename(), bytes, read_back: back });
    await page.getByRole('button', { name: 'Order' }).click();
  }
  return rows;
}

// --- run alone ---------------------------------------------------------------------------------

const kib = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);

// The renderers below this process (not another browser's on the machine), the one holding the
// most memory first.
function renderers() {
  const parents = new Map();
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (!readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      found.push({ pid: Number(name), rss: kib(readFileSync(`/proc/${name}/status`, 'utf8'), 'VmRSS') });
    } catch {
      // ended meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid, steps = 0; p > 1 && steps < 64; p = parents.get(p) ?? 0, steps += 1) if (p === process.pid) return true;
    return false;
  };
  return found.filter((r) => ours(r.pid)).sort((a, b) => b.rss - a.rss);
}

// The page's heartbeat and the arrival of each reply.
function page_helpers() {
  const period = 50;
  const bench = { last: performance.now(), longest: 0, arrived: {}, after: null };
  setInterval(() => {
    const now = performance.now();
    bench.longest = Math.max(bench.longest, now - bench.last);
    bench.last = now;
  }, period);
  const fetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const reply = await fetch(input, init);
    const command = /\/api\/invoke\/([a-z_]+)/.exec(typeof input === 'string' ? input : input.url);
    if (command && command[1] === bench.after) {
      bench.last = performance.now();
      bench.longest = 0;
    }
    return reply;
  };
  window.__results_bench = bench;
}

function own_harness() {
  return {
    after: null,
    async time(page, act, done) {
      await page.evaluate((after) => {
        const b = window.__results_bench;
        b.after = after;
        b.last = performance.now();
        b.longest = 0;
      }, this.after);
      const t0 = Date.now();
      await act();
      await page.waitForFunction(done, null, { timeout: 3600000, polling: 100 });
      const result = await page.evaluate(async () => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        await frame();
        await frame();
        const b = window.__results_bench;
        // the gap up to now counts too
        const longest = Math.max(b.longest, performance.now() - b.last);
        return { end: Date.now(), block: Math.max(0, longest - 50) };
      });
      return { ms: result.end - t0, block: result.block };
    },
    // the renderer of the page: the one holding the most memory when first asked
    pid: null,
    renderer() {
      if (this.pid === null) this.pid = renderers()[0]?.pid ?? null;
      return this.pid;
    },
    peak_mib() {
      const pid = this.renderer();
      return pid === null ? null : Math.round(kib(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmHWM') / 1024);
    },
    reset_peak() {
      const pid = this.renderer();
      if (pid === null) return null;
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
      return Math.round(kib(readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmRSS') / 1024);
    },
  };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, v, i, all) => (v.startsWith('--') ? [...pairs, [v.slice(2), all[i + 1]]] : pairs), []));
  if (!args.app || !existsSync(args.app)) {
    console.log('usage: node ui/browser/bench_results.mjs --app <path to brivane> [--data dir] [--parts 1000000,200000] [--stock 20000] [--out dir]');
    process.exit(2);
  }
  const { chromium } = await import('playwright-core');
  const { spawn } = await import('node:child_process');
  const data = args.data ?? '/tmp/results-bench';
  mkdirSync(data, { recursive: true });
  const child = spawn(args.app, ['--serve'], { env: { ...process.env, BRIVANE_DATA_DIR: data }, stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /http:\/\/127\.0\.0\.1:[0-9]+\/\?token=[0-9a-f]{32,}/.exec(text);
      if (match) resolve(match[0]);
    });
    child.on('exit', (code) => reject(new Error(`brivane exited with ${code}: ${text}`)));
  });
  // A profile of its own on disk: Chromium keeps the Blob of an export of gigabytes there, where an
  // off-the-record context holds every Blob in memory, up to its memory quota.
  const profile = mkdtempSync(join(tmpdir(), 'results-bench-profile-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: process.env.BRIVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'], viewport: { width: 1500, height: 940 }, acceptDownloads: true });
  const browser = { close: async () => { await context.close(); rmSync(profile, { recursive: true, force: true }); } };
  try {
    const page = await context.newPage();
    await page.addInitScript(page_helpers);
    page.on('pageerror', (error) => console.log(`  page error: ${error.message}`));
    page.on('dialog', (dialog) => dialog.accept());
    await page.goto(new URL('/blank-for-tests', url).href);
    await page.evaluate(() => localStorage.clear());
    await page.goto(url);
    await page.getByText('Solver ready').first().waitFor({ state: 'attached', timeout: 30000 });
    const parts = (args.parts ?? '1000000,200000').split(',').map(Number);
    await results_bench(page, own_harness(), { parts, stock: Number(args.stock ?? 20000), out: args.out ?? null });
  } finally {
    await browser.close();
    child.kill('SIGTERM');
  }
}
