// The bench's viewer section: the 3D packing viewer on generated packings (`box_packings.mjs`) of
// about 250 to 13,500 boxes in container 1. A refined job of the sample order runs for real and its
// `get_box_result` reply comes back with the generated order and packing in place of its own, so
// the page receives it as it receives any result; then each viewer action runs three times.
import { box_packing } from './box_packings.mjs';
import { route_box_result } from './box_viewer.mjs';
import { fresh_page, print_row, renderer_peak_mib, time_action } from './bench_harness.mjs';

export const viewer_sizes = [250, 1100, 2300, 5600, 13500];

const scene_label = (n, view = 'isometric') => `Container 1, ${n} boxes, ${view} view`;

async function serve_packing(page, project, result) {
  await route_box_result(page, (reply) => {
    reply.output.project = project;
    reply.output.refined = result;
    reply.output.baseline = result;
  });
}

// One arrival: a job of the sample order started, timed from its result's reply to two frames after
// the scene of the generated container is drawn.
async function arrival(page, label) {
  const shell = page.locator('.packing-shell');
  await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('1');
  await page.evaluate(() => {
    delete window.__bench.arrived.get_box_result;
    window.__bench.watch = 'get_box_result';
  });
  await shell.getByRole('button', { name: 'Start optimization' }).click();
  const run = await page.evaluate(
    (name) =>
      window.__bench.time(
        null,
        () => window.__bench.arrived.get_box_result !== undefined && document.querySelector('svg.packing-scene')?.getAttribute('aria-label') === name,
        () => window.__bench.arrived.get_box_result,
      ),
    label,
  );
  await page.evaluate(() => {
    window.__bench.watch = null;
  });
  return run;
}

const faces_drawn = (page) => page.evaluate(() => document.querySelectorAll('svg.packing-scene [data-box-id]').length);

export async function viewer_section(bench, { sizes = viewer_sizes, times = 3, out = null } = {}) {
  for (const size of sizes) {
    const { project, result } = box_packing(size);
    const n = result.containers[0].placements.length;
    const case_name = `${n} boxes`;
    const { page, close } = await fresh_page(bench, { storage: { 'brivane.workspace-mode': 'box' } });
    try {
      await page.locator('.packing-shell .connection-dot--online').waitFor({ timeout: 20000 });
      await serve_packing(page, project, result);
      const arrivals = [];
      for (let i = 0; i < times; i += 1) arrivals.push(await arrival(page, scene_label(n)));
      print_row(bench, { section: 'viewer', case_name, action: 'result arrives', runs: arrivals, faces: await faces_drawn(page), hwm: renderer_peak_mib() }, out);
      await viewer_actions(bench, page, { section: 'viewer', case_name, times, out });
    } finally {
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      await close();
    }
  }
}

// The viewer's actions on the scene shown, container 1 of at least two, each `times` times: rotate
// 35→36 and 36→37, camera "Top" then "3D", layer the second level, the middle one and "All layers",
// "Inspect box" → the last box and a click on it, next and previous container.
export async function viewer_actions(bench, page, { section, case_name, times = 3, out = null }) {
  const row = async (action, runs) => print_row(bench, { section, case_name, action, runs, faces: await faces_drawn(page), hwm: renderer_peak_mib() }, out);

  for (const [from, to] of [[35, 36], [36, 37]]) {
    const runs = await time_action(page, ([, b]) => window.__bench.time(() => window.__bench.range('Rotate 3D view', b)), [from, to], {
      times,
      between: ([a]) => window.__bench.range('Rotate 3D view', a),
    });
    await row(`rotate ${from}→${to}`, runs);
  }
  await page.evaluate(() => window.__bench.range('Rotate 3D view', 35));

  const camera = { top: [], isometric: [] };
  for (let i = 0; i < times; i += 1) {
    for (const view of ['top', 'isometric']) camera[view].push(await page.evaluate((v) => window.__bench.time(() => window.__bench.select('Packing camera', v)), view));
  }
  await page.evaluate(() => window.__bench.select('Packing camera', 'top'));
  const top_faces = await faces_drawn(page);
  await page.evaluate(() => window.__bench.select('Packing camera', 'isometric'));
  print_row(bench, { section, case_name, action: 'camera "Top"', runs: camera.top, faces: top_faces, hwm: renderer_peak_mib() }, out);
  await row('camera "3D"', camera.isometric);

  const levels = await page.evaluate(() => [...document.querySelectorAll('select[aria-label="Packing layers"] option')].map((o) => o.value).filter((v) => v !== 'all'));
  const layers = [
    ['layer second level', levels[1]],
    ['layer middle', levels[Math.floor(levels.length / 2)]],
    ['"All layers"', 'all'],
  ];
  const layer_runs = layers.map(() => []);
  const layer_faces = layers.map(() => 0);
  for (let i = 0; i < times; i += 1) {
    for (const [k, [, value]] of layers.entries()) {
      layer_runs[k].push(await page.evaluate((v) => window.__bench.time(() => window.__bench.select('Packing layers', v)), value));
      layer_faces[k] = await faces_drawn(page);
    }
  }
  for (const [k, [name]] of layers.entries()) print_row(bench, { section, case_name, action: name, runs: layer_runs[k], faces: layer_faces[k], hwm: renderer_peak_mib() }, out);

  const last = await page.evaluate(() => [...document.querySelectorAll('select[aria-label="Inspect packed box"] option')].map((o) => o.value).at(-1));
  const clear = () => window.__bench.select('Inspect packed box', '');
  await row(
    '"Inspect box" → last',
    await time_action(page, (id) => window.__bench.time(() => window.__bench.select('Inspect packed box', id)), last, { times, between: clear }),
  );
  await row(
    'click on the last box',
    await time_action(
      page,
      (id) =>
        window.__bench.time(() => {
          const faces = document.querySelectorAll(`svg.packing-scene [data-box-id="${id}"]`);
          window.__bench.click(faces[faces.length - 1]);
        }),
      last,
      { times, between: clear },
    ),
  );
  await page.evaluate(clear);

  const next = [];
  const previous = [];
  for (let i = 0; i < times; i += 1) {
    next.push(await page.evaluate(() => window.__bench.time(() => window.__bench.click(document.querySelector('.packing-viewer button[aria-label="Next container"]')))));
    previous.push(await page.evaluate(() => window.__bench.time(() => window.__bench.click(document.querySelector('.packing-viewer button[aria-label="Previous container"]')))));
  }
  await page.evaluate(() => window.__bench.click(document.querySelector('.packing-viewer button[aria-label="Next container"]')));
  const second_faces = await faces_drawn(page);
  await page.evaluate(() => window.__bench.click(document.querySelector('.packing-viewer button[aria-label="Previous container"]')));
  print_row(bench, { section, case_name, action: 'next container', runs: next, faces: second_faces, hwm: renderer_peak_mib() }, out);
  await row('previous container', previous);
}
