// The bench's box order section: a real box job of 129,000 boxes in the page. The order is built
// as `bench/limit_remark_probe.py` builds it (the service's generator, seed 5, 100 box types given
// ids b1–b100 and 1,290 copies each, one container type of 12000 × 2400 × 2600 with 1,000 available
// and 30 t), saved, opened from "Manage projects" and started refined "quick" 10 s. "result
// arrives" runs from its `get_box_result` reply's arrival to two frames after container 1 is
// drawn; the note gives the "Unplaced boxes:" line (its length and how it begins); then the
// viewer's actions on container 1, each `times` times, the case naming the item-2 targets scaled to
// container 1's box count.
import { fresh_page, print_row, renderer_peak_mib } from './bench_harness.mjs';
import { viewer_actions } from './bench_viewer.mjs';

export const box_order_sizes = [129000];

const copies_a_type = 1290;

// --- what runs in the page (plain functions: they are sent there as text) ---

async function save_order({ id, types, copies }) {
  const invoke = async (command, args) => {
    const reply = await fetch(`/api/invoke/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
    if (!reply.ok) throw new Error(`${command}: ${reply.status} ${await reply.text()}`);
    return reply.json();
  };
  const order = await invoke('generate_box_random_project', {
    options: { seed: 5, item_count: types * copies, type_count: types, container: { x: 1200, y: 1000, z: 1000 }, scenario: 'mixed' },
  });
  order.id = id;
  order.items.forEach((item, k) => {
    item.id = `b${k + 1}`;
    item.quantity = copies;
  });
  order.containers = [{ ...order.containers[0], dimensions: { x: 12000, y: 2400, z: 2600 }, quantity: 1000, max_weight_grams: 30000000 }];
  await invoke('save_box_project', { project: order });
}

function open_manager() {
  for (const button of document.querySelectorAll('.packing-shell button')) if (button.textContent.trim() === 'Manage projects') return button.click();
  throw new Error('no "Manage projects" button');
}

function listed(id) {
  const button = document.querySelector(`button[aria-label="Open project ${id}"]`);
  return button !== null && !button.disabled;
}

function open_listed(id) {
  document.querySelector(`button[aria-label="Open project ${id}"]`).click();
}

function shown(id) {
  return !document.querySelector('[role="dialog"]') && (document.querySelector('.packing-shell .project-reference')?.textContent ?? '').includes(id);
}

async function timed_arrival(limit) {
  const b = window.__bench;
  delete b.arrived.get_box_result;
  b.watch = 'get_box_result';
  const start = [...document.querySelectorAll('.packing-shell button')].find((e) => e.textContent.trim() === 'Start optimization');
  const drawn = () => b.arrived.get_box_result !== undefined && /^Container 1, /.test(document.querySelector('svg.packing-scene')?.getAttribute('aria-label') ?? '');
  const run = await b.time(() => start.click(), drawn, () => b.arrived.get_box_result, limit);
  b.watch = null;
  return run;
}

function shown_result() {
  const line = [...document.querySelectorAll('.packing-shell .packing-message')].map((e) => e.textContent).find((t) => t.startsWith('Unplaced boxes:')) ?? null;
  const scene = document.querySelector('svg.packing-scene')?.getAttribute('aria-label') ?? '';
  const containers = document.querySelectorAll('.packing-viewer select[aria-label="View container"] option').length;
  return { line, scene, containers };
}

// The item-2 targets at `n` boxes: the line through 0.3 / 0.75 / 1.5 s at 2,300 / 5,600 / 13,500
// boxes (an action) and 0.5 / 1 / 2 s (the arrival), flat below 2,300 and on past 13,500.
export function scaled_targets(n) {
  const line = (points) => {
    if (n <= points[0][0]) return points[0][1];
    for (let k = 1; k < points.length; k += 1) {
      const [[x0, y0], [x1, y1]] = [points[k - 1], points[k]];
      if (n <= x1 || k === points.length - 1) return y0 + ((y1 - y0) * (n - x0)) / (x1 - x0);
    }
    return points.at(-1)[1];
  };
  return {
    action: line([[2300, 300], [5600, 750], [13500, 1500]]),
    arrival: line([[2300, 500], [5600, 1000], [13500, 2000]]),
  };
}

const thousands = (n) => n.toLocaleString('en-US');

export async function box_order_section(bench, { sizes = box_order_sizes, times = 3, out = null } = {}) {
  for (const total of sizes) {
    const types = Math.round(total / copies_a_type);
    const id = `bench-boxes-${types * copies_a_type}`;
    const { page, close } = await fresh_page(bench, { storage: { 'brivane.workspace-mode': 'box' } });
    try {
      await page.locator('.packing-shell .connection-dot--online').waitFor({ timeout: 20000 });
      await page.evaluate(save_order, { id, types, copies: copies_a_type });
      await page.evaluate(open_manager);
      await page.waitForFunction(listed, id, { timeout: 60000, polling: 100 });
      await page.evaluate(open_listed, id);
      await page.waitForFunction(shown, id, { timeout: 120000, polling: 100 });
      await page.locator('.packing-shell').getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('10');
      const arrival = await page.evaluate(timed_arrival, 10 * 60 * 1000);
      const result = await page.evaluate(shown_result);
      const n = Number(/^Container 1, ([\d,  ]+) boxes/.exec(result.scene)?.[1].replace(/\D/g, '') ?? 0);
      const target = scaled_targets(n);
      const case_name = `${thousands(types * copies_a_type)} boxes: container 1 (${thousands(n)} boxes) of ${result.containers || 1}`;
      const targets = `targets at ${thousands(n)} boxes: ${(target.action / 1000).toFixed(2)} s an action, ${(target.arrival / 1000).toFixed(2)} s the arrival`;
      const line = result.line === null ? 'no "Unplaced boxes:" line' : `"Unplaced boxes:" line of ${thousands(result.line.length)} characters: "${result.line.slice(0, 70)}…"`;
      const faces = await page.evaluate(() => document.querySelectorAll('svg.packing-scene [data-box-id]').length);
      print_row(bench, { section: 'box_order', case_name, action: 'result arrives', runs: [arrival], faces, hwm: renderer_peak_mib(), note: `${line}; ${targets}` }, out);
      await viewer_actions(bench, page, { section: 'box_order', case_name, times, out });
    } finally {
      await close();
    }
  }
}
