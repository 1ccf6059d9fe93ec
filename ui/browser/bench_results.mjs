// The bench's results section: large stored rectangle runs in the page. A seeded order of `n`
// copies of one 20 × 10 part type on one square stock type (side `--stock`, 1,400 by default, so
// 9,800 copies a sheet and every case has a next sheet) is saved and run refined "quick" 30 s once
// through the service; a kept data directory (`bench.mjs --data`) keeps the run for the next
// bench. Then, each `times` times on a page of a profile on disk (where chromium keeps the Blob of
// an export of gigabytes): the run opened from "Calculation history" (timed to its counts and sheet
// 1 drawn, or to the error the page shows), "Next sheet", and "Export JSON" (timed to the download
// offered, or to the error; of the run's line in the history when the page could not open it). The longest block of an open counts from its `get_result` reply's arrival; an
// export begins once the page has gone a second without a block (a large sheet's drawing goes on
// after it is shown). An export's note gives that wait and its longest block, the file's size, what
// a streaming JSON reader reads back from it (first run), and the renderer's rise in memory beside
// the flat reply's bytes.
import { createReadStream, statSync } from 'node:fs';
import { fresh_page, print_row, renderer_peak_mib, reset_renderer_peak } from './bench_harness.mjs';

export const results_sizes = [10000, 50000, 200000, 1000000];

// How long a page is given to open or export a run before the row says it did not.
const open_limit_ms = 10 * 60 * 1000;
const export_limit_ms = 15 * 60 * 1000;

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

// --- what runs in the page (plain functions: they are sent there as text) ---

// Saves the order and runs it refined quick 30 s, unless a completed run of it is stored; gives
// the job id.
export async function stored_run(order) {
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
}

// The bytes of the run's `get_result` reply as the service writes it (one line of JSON), counted
// as they arrive.
async function reply_bytes(id) {
  const reply = await fetch('/api/invoke/get_result', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ id }) });
  const reader = reply.body.getReader();
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return bytes;
    bytes += value.length;
  }
}

function open_history() {
  for (const button of document.querySelectorAll('button')) if (button.textContent.trim() === 'Calculation history') return button.click();
  throw new Error('no "Calculation history" button');
}

function history_lists(job) {
  const button = [...(document.querySelector(`tr[data-job-id="${job}"]`)?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === 'Open result');
  return button !== undefined && !button.disabled;
}

// What an open ends with: the error the page shows, else sheet `n` drawn with the run's counts.
function page_error() {
  const shown = [...document.querySelectorAll('[role="alert"], .notice--error')].map((e) => e.textContent.trim()).filter(Boolean);
  return shown.length ? shown.join(' / ') : null;
}

function sheet_drawn(n) {
  const layout = document.querySelector('.single-layout');
  if (!layout || layout.querySelector('[aria-busy="true"]') || !document.querySelector('.solution-metrics')) return false;
  return new RegExp(`, sheet ${n}$`).test(layout.querySelector('svg[role="img"]')?.getAttribute('aria-label') ?? '');
}

async function timed_open({ job, limit }) {
  const b = window.__bench;
  delete b.arrived.get_result;
  b.watch = 'get_result';
  const open = () => [...document.querySelector(`tr[data-job-id="${job}"]`).querySelectorAll('button')].find((e) => e.textContent.trim() === 'Open result').click();
  const error = () => [...document.querySelectorAll('[role="alert"], .notice--error')].some((e) => e.textContent.trim() !== '');
  const drawn = () => {
    const layout = document.querySelector('.single-layout');
    if (!layout || layout.querySelector('[aria-busy="true"]') || !document.querySelector('.solution-metrics')) return false;
    return /, sheet 1$/.test(layout.querySelector('svg[role="img"]')?.getAttribute('aria-label') ?? '');
  };
  const uncaught = b.uncaught.length;
  const run = await b.time(open, () => drawn() || error() || b.uncaught.length > uncaught, null, limit);
  b.watch = null;
  return run;
}

function shown_counts() {
  const layout = document.querySelector('.single-layout');
  return {
    placed: document.querySelector('.solution-metrics__lead p')?.textContent.trim() ?? '',
    sheet: layout?.querySelector('svg[role="img"]')?.getAttribute('aria-label') ?? '',
    sheets: layout?.querySelectorAll('select[aria-label="View sheet"] option').length || 1,
    elements: layout?.querySelectorAll('svg[role="img"] *').length ?? 0,
  };
}

function first_sheet() {
  window.__bench.select('View sheet', '0');
}

function timed_next({ limit }) {
  const next = () => window.__bench.click(document.querySelector('.single-layout button[aria-label="Next sheet"]'));
  const drawn = () => {
    const layout = document.querySelector('.single-layout');
    return !layout.querySelector('[aria-busy="true"]') && /, sheet 2$/.test(layout.querySelector('svg[role="img"]')?.getAttribute('aria-label') ?? '');
  };
  return window.__bench.time(next, drawn, null, limit);
}

// Waits until the page has gone `quiet` ms without a block (a gap between heartbeats of more than
// two periods), at most `limit` ms, and gives the longest block meanwhile. A large sheet is still
// being drawn (rastered) for a while after it is shown, and the page's main thread waits on that
// drawing; an export begun at once would count that wait as its own.
async function settled({ quiet, limit }) {
  const b = window.__bench;
  const start = performance.now();
  let last = start;
  let calm_since = start;
  let longest = 0;
  for (;;) {
    await b.next_beat();
    const now = performance.now();
    longest = Math.max(longest, now - last);
    if (now - last > 2 * b.period) calm_since = now;
    last = now;
    if (now - calm_since >= quiet || now - start >= limit) return { block: Math.max(0, longest - b.period), ms: now - start };
  }
}

// "Export JSON" of the result view, or (`job` given) of the run's line in "Calculation history"
function timed_export({ limit, job = null }) {
  const b = window.__bench;
  b.offered = null;
  const place = job === null ? document.querySelector('.run-summary-card') : document.querySelector(`tr[data-job-id="${job}"]`);
  const button = [...(place?.querySelectorAll('button') ?? [])].find((e) => e.textContent.trim() === 'Export JSON');
  if (!button) return null;
  const error = () => [...document.querySelectorAll('[role="alert"], .notice--error')].some((e) => e.textContent.trim() !== '');
  const uncaught = b.uncaught.length;
  return b.time(() => button.click(), () => b.offered !== null || error() || b.uncaught.length > uncaught, null, limit);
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

const thousands = (n) => n.toLocaleString('en-US');
// a rise below the RSS read as the export began is a fall
const signed = (n) => (n < 0 ? `−${thousands(-n)}` : `+${thousands(n)}`);

export async function results_section(bench, { sizes = results_sizes, times = 3, out = null, stock = 1400 } = {}) {
  for (const n of sizes) {
    const case_name = `${thousands(n)} parts`;
    const { page, close } = await fresh_page(bench, { profile: 'disk' });
    const row = (action, runs, note, hwm = renderer_peak_mib()) => print_row(bench, { section: 'results', case_name, action, runs, hwm, note }, out);
    try {
      const order = big_order(n, stock);
      const job = await page.evaluate(stored_run, order);
      const flat = await page.evaluate(reply_bytes, job);

      // a fresh start of the page each time, no run reopened: the run opened from its history
      const opens = [];
      let peak = 0;
      let failed = null;
      for (let k = 0; k < times && failed === null; k += 1) {
        await page.evaluate(() => localStorage.clear());
        await page.reload();
        await page.getByText('Solver ready').first().waitFor({ state: 'attached', timeout: 30000 });
        await page.evaluate(open_history);
        await page.waitForFunction(history_lists, job, { timeout: 60000, polling: 100 });
        reset_renderer_peak();
        opens.push(await page.evaluate(timed_open, { job, limit: open_limit_ms }));
        peak = Math.max(peak, renderer_peak_mib() ?? 0);
        failed = await page.evaluate(page_error);
        if (failed === null && !(await page.evaluate(sheet_drawn, 1))) {
          const uncaught = await page.evaluate(() => window.__bench.uncaught.at(-1) ?? null);
          failed = uncaught ? `sheet 1 not drawn, uncaught "${uncaught}"` : 'sheet 1 not drawn';
        }
      }
      const counts = failed === null ? await page.evaluate(shown_counts) : null;
      const opened = counts ? `${counts.placed}; ${counts.sheet} of ${counts.sheets}, ${thousands(counts.elements)} elements` : `did not open: ${failed}`;
      row('open from "Calculation history"', opens, `reply ${thousands(flat)} bytes; ${opened}`, peak);
      if (failed !== null) row('next sheet', [], 'not run: the run did not open');
      else if (counts.sheets > 1) {
        const nexts = [];
        for (let k = 0; k < times; k += 1) {
          await page.evaluate(first_sheet);
          await page.waitForFunction(sheet_drawn, 1, { timeout: 60000, polling: 100 });
          nexts.push(await page.evaluate(timed_next, { limit: open_limit_ms }));
        }
        row('next sheet', nexts, null);
      } else row('next sheet', [], 'one sheet: no next sheet');

      // the export of the run shown, or of its line in the history when the page could not show it
      const from_history = failed !== null;
      const exports = [];
      const notes = [];
      const files = new Set();
      const rises = [];
      const settles = [];
      let back = null;
      peak = 0;
      for (let k = 0; k < times; k += 1) {
        if (from_history) {
          await page.evaluate(() => localStorage.clear());
          await page.reload();
          await page.getByText('Solver ready').first().waitFor({ state: 'attached', timeout: 30000 });
          await page.evaluate(open_history);
          await page.waitForFunction(history_lists, job, { timeout: 60000, polling: 100 });
        }
        settles.push(await page.evaluate(settled, { quiet: 1000, limit: 30000 }));
        const before = reset_renderer_peak();
        const download = page.waitForEvent('download', { timeout: export_limit_ms + 60000 }).catch(() => null);
        const run = await page.evaluate(timed_export, { limit: export_limit_ms, job: from_history ? job : null });
        if (run === null) {
          notes.push(`no "Export JSON" in the ${from_history ? "run's line in the history" : 'result view'}`);
          break;
        }
        exports.push(run);
        const hwm = renderer_peak_mib();
        peak = Math.max(peak, hwm ?? 0);
        const refused = await page.evaluate(page_error);
        const { offered, uncaught } = await page.evaluate(() => ({ offered: window.__bench.offered, uncaught: window.__bench.uncaught.at(-1) ?? null }));
        if (offered === null) {
          notes.push(refused ? `refused: ${refused}` : uncaught ? `no file offered, uncaught "${uncaught}"` : 'no file offered');
          continue;
        }
        const saved = await download;
        const path = saved ? await saved.path() : null;
        if (!path) {
          notes.push(`the download failed: ${saved ? await saved.failure() : 'none began'}`);
          continue;
        }
        files.add(thousands(statSync(path).size));
        rises.push(hwm - before);
        if (back === null) back = await read_back(path);
        await saved.delete();
      }
      if (rises.length) {
        const most = Math.max(...rises) / (flat / 1048576);
        notes.push(`file ${[...files].join(' / ')} bytes; rise ${rises.map(signed).join(' / ')} MiB (at most ${most.toFixed(2)}× the reply's bytes)`);
        notes.push(`read back: ${back.project_id} ${back.profile} seed ${back.seed}, ${thousands(back.part_instances)} placed parts`);
      }
      if (settles.length) {
        const ms = settles.map((r) => thousands(Math.round(r.ms))).join(' / ');
        notes.push(`begun once the page went 1 s without a block (after ${ms} ms, longest block meanwhile ${Math.round(Math.max(...settles.map((r) => r.block)))} ms)`);
      }
      const where = from_history ? 'from the history (the run did not open); ' : '';
      row('Export JSON', exports, `${where}${[...new Set(notes)].join('; ')}`, peak);
    } finally {
      await close();
    }
  }
}
