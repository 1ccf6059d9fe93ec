// The polygon order section of the browser bench: a large order of distinct small pentagons, saved
// through the service and opened in the polygon workspace as a person opens a saved project, then a
// key in the time limit, a key in a part's label, and Start, with the page's longest block while
// the job reports progress, the result's arrival and a key in the time limit over the result shown.
// Every control is found by the names and labels that the page has had
// since before the part list was windowed, so the same section runs on an older build.
//
// `bench_polygon_order(page, harness, options)` takes a page that shows the served interface
// ("Solver ready" on screen) on emptied storage, and a harness:
//   harness.time(act, done, arg) → { ms, block }: runs `act(arg)` in the page (a plain function,
//     dispatching the action at once), waits until `done(arg)` holds there (null: no wait), then two
//     animation frames; `ms` is the time from the action to the second frame, `block` the longest
//     main-thread block meanwhile;
//   harness.reset_block() and harness.longest_block() → ms: the heartbeat's longest block since
//     the reset;
//   harness.vmhwm() → MiB: the renderer's peak resident memory.
// Options: `sizes` (part counts, default 1,000 and 4,000), `times` (runs of each action, 3),
// `seconds` (the time limit of each Start, 8), `report(row)` (called with each row as it is
// measured), `log(text)` (told each step as it begins). It answers the rows, each { case_name,
// action, runs: [{ ms, block }], hwm }.

import { fresh_page, page_harness, print_row } from './bench_harness.mjs';
import { part_name, pentagon_order } from './pentagon_orders.mjs';

export const polygon_order_sizes = [1000, 4000];

// The order, for a bench that serves it otherwise.
export { pentagon_order };

// The calculation's seed.
export const pentagon_seed = 1;

// --- what runs in the page (plain functions: they are sent there as text) ---

async function save_in_page(project) {
  const reply = await fetch('/api/invoke/save_irregular_project', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    credentials: 'same-origin',
    body: JSON.stringify({ project }),
  });
  const text = await reply.text();
  if (!reply.ok || /"refused"\s*:\s*true/.test(text.slice(0, 200))) throw new Error(`save of ${project.id} answered ${reply.status}: ${text.slice(0, 300)}`);
}

function polygon_shell() {
  return document.querySelector('#irregular-workspace')?.closest('.app-shell') ?? null;
}

function show_polygons() {
  for (const button of document.querySelectorAll('.geometry-mode-picker button')) if (button.textContent.trim() === 'Polygons') button.click();
}

// The text field's value as a person leaves it after a key: React hears the input event.
function type_text({ label, text }) {
  const shell = document.querySelector('#irregular-workspace').closest('.app-shell');
  let field = shell.querySelector(`input[aria-label="${label}"]`);
  if (!field) {
    for (const span of shell.querySelectorAll('label span')) if (span.textContent.trim() === label) field = span.closest('label').querySelector('input');
  }
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

function leave_field({ label }) {
  const shell = document.querySelector('#irregular-workspace').closest('.app-shell');
  let field = shell.querySelector(`input[aria-label="${label}"]`);
  if (!field) {
    for (const span of shell.querySelectorAll('label span')) if (span.textContent.trim() === label) field = span.closest('label').querySelector('input');
  }
  field.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
}

function type_first_label({ text }) {
  const field = document.querySelector('#irregular-workspace .polygon-part-editor input[type="text"]');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

function first_label_reads({ text }) {
  const field = document.querySelector('#irregular-workspace .polygon-part-editor input[type="text"]');
  return field !== null && field.value === text;
}

function open_manager() {
  const shell = document.querySelector('#irregular-workspace').closest('.app-shell');
  for (const button of shell.querySelectorAll('button')) if (button.textContent.trim() === 'Manage projects') return button.click();
  throw new Error('no "Manage projects" button');
}

// The manager lists the order, and its list is no longer loading (its buttons wait meanwhile).
function manager_lists({ id }) {
  const button = document.querySelector(`button[aria-label="Open project ${id}"]`);
  return button !== null && !button.disabled;
}

function open_listed({ id }) {
  document.querySelector(`button[aria-label="Open project ${id}"]`).click();
}

// The order shown: its id in the header, no dialog over it, and its first part's editor drawn.
function order_shown({ id, first }) {
  const main = document.querySelector('#irregular-workspace');
  if (!main || document.querySelector('[role="dialog"]')) return false;
  const reference = main.querySelector('.project-reference');
  if (!reference || !reference.textContent.includes(id)) return false;
  const editor = main.querySelector('.polygon-part-editor');
  return editor !== null && editor.textContent.includes(first);
}

function press_start() {
  const shell = document.querySelector('#irregular-workspace').closest('.app-shell');
  for (const button of shell.querySelectorAll('.sidebar button')) if (button.textContent.trim() === 'Start optimization') return button.click();
  throw new Error('no "Start optimization" button');
}

function progress_reads({ title }) {
  const shell = document.querySelector('#irregular-workspace')?.closest('.app-shell');
  const heading = shell?.querySelector('.progress-panel h2');
  return heading !== null && heading !== undefined && heading.textContent.trim() === title;
}

function result_drawn() {
  const shell = document.querySelector('#irregular-workspace')?.closest('.app-shell');
  return shell?.querySelector('svg.polygon-sheet') != null;
}

export async function bench_polygon_order(page, harness, { sizes = [1000, 4000], times = 3, seconds = 8, report = () => {}, log = () => {} } = {}) {
  const rows = [];
  const row = (case_name, action, runs) => {
    const measured = { case_name, action, runs, hwm: harness.vmhwm() };
    rows.push(measured);
    report(measured);
  };
  // The orders are stored first, then a small one, so that the start-up load is not what is timed.
  for (const count of sizes) await page.evaluate(save_in_page, pentagon_order(count));
  log('orders stored');
  const small = pentagon_order(3, 'pentagons-small');
  await page.evaluate(save_in_page, small);
  await page.evaluate(show_polygons);
  await page.waitForFunction(order_shown, { id: small.id, first: part_name(0) }, { timeout: 30000 });

  for (const count of sizes) {
    const id = `pentagons-${count}`;
    const case_name = `${count} pentagons`;
    const open = async (target, timed) => {
      await page.evaluate(open_manager);
      await page.waitForFunction(manager_lists, { id: target }, { timeout: 30000 });
      if (!timed) {
        await page.evaluate(open_listed, { id: target });
        await page.waitForFunction(order_shown, { id: target, first: part_name(0) }, { timeout: 120000 });
        return null;
      }
      return harness.time(open_listed, order_shown, { id: target, first: part_name(0) });
    };

    log(`${case_name}: opening`);
    const opened = [];
    for (let k = 0; k < times; k += 1) {
      await open(small.id, false);
      opened.push(await open(id, true));
    }
    row(case_name, 'open the order', opened);

    log(`${case_name}: keys`);
    // A key in the time limit: a digit added, taken away, added again; the field is left holding
    // the time limit of the starts.
    const limit = 'Time limit (seconds)';
    const time_limit_keys = async () => {
      await page.evaluate(type_text, { label: limit, text: String(seconds) });
      const keys = [];
      for (let k = 0; k < times; k += 1) keys.push(await harness.time(type_text, null, { label: limit, text: k % 2 === 0 ? `${seconds}1` : String(seconds) }));
      await page.evaluate(type_text, { label: limit, text: String(seconds) });
      await page.evaluate(leave_field, { label: limit });
      return keys;
    };
    row(case_name, 'a key in the time limit', await time_limit_keys());
    await page.evaluate(type_text, { label: 'Random seed', text: String(pentagon_seed) });
    await page.evaluate(leave_field, { label: 'Random seed' });

    // A key in the first part's label (a field of the part list: it changes the order).
    const labels = [];
    for (let k = 0; k < times; k += 1) {
      const text = k % 2 === 0 ? `${part_name(0)}x` : part_name(0);
      labels.push(await harness.time(type_first_label, first_label_reads, { text }));
    }
    row(case_name, "a key in a part's label", labels);
    await page.evaluate(type_first_label, { text: part_name(0) });

    // Start, the progress while the job runs, and the result's arrival. The result is held back
    // until the job's end has been seen, so that the block told for the progress is the progress's.
    log(`${case_name}: starts`);
    const starts = [];
    const progress = [];
    const arrivals = [];
    for (let k = 0; k < times; k += 1) {
      let release = () => {};
      let asked = () => {};
      const held = new Promise((resolve) => (release = resolve));
      const requested = new Promise((resolve) => (asked = resolve));
      const route = (target) => target.pathname === '/api/invoke/get_irregular_result';
      await page.route(route, async (r) => {
        asked();
        await held;
        await r.continue();
      });
      try {
        starts.push(await harness.time(press_start, progress_reads, { title: 'Preparing optimization…' }));
        await page.waitForFunction(progress_reads, { title: 'Optimization in progress' }, { timeout: 60000, polling: 100 });
        await harness.reset_block();
        await requested;
        progress.push({ ms: 0, block: await harness.longest_block() });
        release();
        arrivals.push(await harness.time(() => {}, result_drawn, null));
      } finally {
        release();
        await page.unroute(route);
      }
    }
    row(case_name, 'Start to "Preparing optimization…"', starts);
    row(case_name, 'while the job reports progress', progress);
    row(case_name, 'the result arrives (from its request)', arrivals);

    // The result's layout is shown now: a key in the time limit again.
    row(case_name, 'a key in the time limit, the result shown', await time_limit_keys());
  }
  return rows;
}

// The section as `bench.mjs` runs it: a page of its own for the cases, each row printed.
export async function polygon_order_section(bench, { sizes = polygon_order_sizes, times = 3, out = null } = {}) {
  const { page, close } = await fresh_page(bench);
  try {
    const report = ({ case_name, action, runs, hwm }) => print_row(bench, { section: 'polygon_order', case_name, action, runs, hwm }, out);
    await bench_polygon_order(page, page_harness(page), { sizes, times, report });
  } finally {
    await close();
  }
}
