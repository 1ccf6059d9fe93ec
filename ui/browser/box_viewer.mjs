// Browser tests of the 3D packing viewer on small fixed packings: what it names and notes, which
// faces it leaves out, and how little of the page a selection or a camera change touches (counted
// by a MutationObserver, never timed). A refined job of the sample order runs for real; its
// result comes back with the fixture's packing in place of its own.
import { open_packing } from './box_service.mjs';

// Answers every `get_box_result` with the page's own reply as `edit` changes it.
export async function route_box_result(page, edit) {
  await page.route(
    (target) => target.pathname === '/api/invoke/get_box_result',
    async (route) => {
      const response = await route.fetch();
      const reply = await response.json();
      edit(reply);
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
    },
  );
}

// The order the fixtures are packings of: the sample order's crate and entrance, two of its cartons
// (an earlier test may have saved another order under the sample's id, so the reply brings its own).
const carton = (id, label, x, y, z, quantity, orientations) => ({ id, label, dimensions: { x, y, z }, quantity, weight_grams: 1000, orientations });
const fixture_order = {
  schema_version: 1,
  problem_family: 'box_3d',
  unit: 'mm',
  id: 'viewer-fixture',
  entrance: 'x_max',
  containers: [{ id: 'crate', dimensions: { x: 1200, y: 800, z: 1000 }, quantity: 2, cost_micros: 1000000, max_weight_grams: 0 }],
  items: [carton('large', 'Large carton', 600, 400, 400, 2, ['xyz', 'yxz']), carton('small', 'Small carton', 300, 200, 200, 27, ['xyz'])],
};

// Runs the order shown and answers with `containers` of the fixture order as its result.
async function show_packing(page, shell, containers) {
  await route_box_result(page, (reply) => {
    reply.output.project = fixture_order;
    const placed = containers.reduce((n, c) => n + c.placements.length, 0);
    reply.output.refined = { ...reply.output.refined, complete: true, containers, unplaced: [], validation: { valid: true, errors: [] } };
    reply.output.refined.metrics = { ...reply.output.refined.metrics, packed_items: placed, requested_items: placed, used_containers: containers.length };
  });
  await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('1');
  await shell.getByRole('button', { name: 'Start optimization' }).click();
  const scene = shell.locator('svg.packing-scene');
  await scene.waitFor({ timeout: 60000 });
  return scene;
}

const put = (item_id, copy_index, x, y, z, orientation = 'xyz') => ({ item: { item_id, copy_index }, orientation, origin: { x, y, z } });

// The DOM changes inside the scene while `action` runs, as the records of a MutationObserver.
async function scene_changes(page, action) {
  await page.evaluate(() => {
    window.__scene_changes = [];
    window.__scene_observer = new MutationObserver((records) => {
      for (const r of records) {
        const target = r.target;
        // the pieces' shared tooltip names the box under the pointer: no part of the drawing
        if (target.nodeName === 'title' || target.parentNode?.nodeName === 'title') continue;
        const owner = target.getAttribute?.('data-box-id') ?? target.previousElementSibling?.getAttribute?.('data-box-id') ?? null;
        window.__scene_changes.push({ type: r.type, owner, tag: target.nodeName, added: r.addedNodes.length, removed: r.removedNodes.length });
      }
    });
    window.__scene_observer.observe(document.querySelector('svg.packing-scene'), { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await action();
  // the observer reports after the change's task; a frame later every record is in
  return page.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => {
          window.__scene_changes.push(...window.__scene_observer.takeRecords().map((r) => ({ type: r.type, owner: null, tag: r.target.nodeName, added: r.addedNodes.length, removed: r.removedNodes.length })));
          window.__scene_observer.disconnect();
          resolve(window.__scene_changes);
        }),
      ),
  );
}

const faces_by_box = (scene) => scene.locator('[data-box-id]').evaluateAll((all) => all.map((f) => f.getAttribute('data-box-id')));

export function box_viewer_tests({ test, open_page, check }) {
  test('packing-viewer-names-notes-and-layers', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_packing(page);
    // the viewer's own fixture: two large cartons on the floor, a small one on the first
    const scene = await show_packing(page, shell, [
      { container_id: 'crate', copy_index: 0, placements: [put('large', 0, 0, 0, 0), put('large', 1, 600, 0, 0, 'yxz'), put('small', 0, 0, 0, 400)] },
      { container_id: 'crate', copy_index: 1, placements: [] },
    ]);
    const viewer = shell.locator('.packing-viewer');
    check((await scene.getAttribute('aria-label')) === 'Container 1, 3 boxes, isometric view', `scene name ${await scene.getAttribute('aria-label')}`);
    check(JSON.stringify([...new Set(await faces_by_box(scene))].sort()) === JSON.stringify(['large:0', 'large:1', 'small:0']), `boxes drawn: ${await faces_by_box(scene)}`);
    const layers = await viewer.getByRole('combobox', { name: 'Packing layers' }).locator('option').allTextContents();
    check(JSON.stringify(layers) === JSON.stringify(['All layers', 'Through z = 0 mm', 'Through z = 400 mm']), `layers ${layers}`);
    const notes = () => viewer.locator('.packing-entrance-note').allTextContents();
    check((await notes())[0] === 'Entrance +X · clear depth 200 mm · 0.160 m³ across the full entrance face. Highlighted floor = guaranteed free corridor.', `entrance note ${(await notes())[0]}`);
    check((await notes())[1] === 'Full-base support (100%). Geometric check only: package strength and transport safety are not certified.', `support note ${(await notes())[1]}`);
    check((await scene.locator('[data-entrance-space]').count()) === 1 && (await scene.locator('[data-entrance-face]').count()) === 1, 'the free slab is not drawn');
    await viewer.getByRole('combobox', { name: 'Inspect packed box' }).selectOption('small:0');
    const inspector = viewer.locator('.packing-inspector');
    const inspected = await inspector.textContent();
    check(inspected === 'small · origin X 0, Y 0, Z 400 mm · orientation XYZ · base supported 100.0% · center inside support polygon · passes selected support rule', `inspector ${inspected}`);
    check((await scene.locator('.packing-face--selected').count()) > 0, 'the chosen box is not marked');
    await viewer.getByRole('combobox', { name: 'Packing layers' }).selectOption('0');
    check((await scene.getAttribute('aria-label')) === 'Container 1, 2 boxes, isometric view', `layer 0 scene name ${await scene.getAttribute('aria-label')}`);
    check(!(await faces_by_box(scene)).includes('small:0'), 'the box above the layer is drawn');
    await viewer.getByRole('button', { name: 'Next container' }).click();
    check((await scene.getAttribute('aria-label')) === 'Container 2, 0 boxes, isometric view', `second container ${await scene.getAttribute('aria-label')}`);
    check((await notes())[0].startsWith('Entrance +X · clear depth 1200 mm · 0.960 m³'), `empty container's slab ${(await notes())[0]}`);
    await shot(page);
    await page.unrouteAll({ behavior: 'wait' });
    await context.close();
  });

  test('packing-viewer-draws-what-can-be-seen-and-changes-little', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_packing(page);
    // a block of 3 × 3 × 3 small cartons (300 × 200 × 200): the middle one inside a shell of the others
    const block = [];
    for (let z = 0; z < 3; z += 1) for (let y = 0; y < 3; y += 1) for (let x = 0; x < 3; x += 1) block.push(put('small', block.length, 300 * x, 200 * y, 200 * z));
    const at = (x, y, z) => `small:${9 * z + 3 * y + x}`;
    const scene = await show_packing(page, shell, [{ container_id: 'crate', copy_index: 0, placements: block }]);
    const viewer = shell.locator('.packing-viewer');
    // each view draws exactly the outer faces it looks at, one piece each; no face a neighbour covers
    const outer = (pick) => {
      const ids = [];
      for (let z = 0; z < 3; z += 1) for (let y = 0; y < 3; y += 1) for (let x = 0; x < 3; x += 1) ids.push(...pick(x, y, z).map(() => at(x, y, z)));
      return ids.sort();
    };
    const views = [
      ['top', null, (x, y, z) => (z === 2 ? [1] : [])],
      ['front', null, (x, y) => (y === 2 ? [1] : [])],
      ['side', null, (x) => (x === 2 ? [1] : [])],
      ['isometric', '35', (x, y, z) => [x === 2, y === 2, z === 2].filter(Boolean)],
      ['isometric', '215', (x, y, z) => [x === 0, y === 0, z === 2].filter(Boolean)],
    ];
    for (const [view, rotation, pick] of views) {
      await viewer.getByRole('combobox', { name: 'Packing camera' }).selectOption(view);
      if (rotation) await viewer.getByRole('slider', { name: 'Rotate 3D view' }).fill(rotation);
      const drawn = (await faces_by_box(scene)).sort();
      check(!drawn.includes(at(1, 1, 1)), `${view} ${rotation ?? ''}: the box inside the shell is drawn`);
      check(JSON.stringify(drawn) === JSON.stringify(outer(pick)), `${view} ${rotation ?? ''}: drawn ${drawn.join(' ')}`);
    }

    // a camera change with k faces before and k′ after inserts at most k + k′ nodes
    for (const [from, to] of [
      ['isometric', 'top'],
      ['top', 'isometric'],
    ]) {
      await viewer.getByRole('combobox', { name: 'Packing camera' }).selectOption(from);
      const k = await scene.locator('[data-box-id]').count();
      const changes = await scene_changes(page, () => viewer.getByRole('combobox', { name: 'Packing camera' }).selectOption(to));
      const k2 = await scene.locator('[data-box-id]').count();
      const inserted = changes.reduce((n, c) => n + c.added, 0);
      check(inserted > 0 && inserted <= k + k2, `${from} → ${to}: ${inserted} insertions for ${k} and ${k2} faces`);
    }

    // a selection changes only the drawing of the box it chooses (and of the one it leaves)
    await viewer.getByRole('slider', { name: 'Rotate 3D view' }).fill('35');
    const chosen = at(2, 2, 2);
    const first = await scene_changes(page, () => viewer.getByRole('combobox', { name: 'Inspect packed box' }).selectOption(chosen));
    check(first.length > 0, 'choosing a box changed nothing in the scene');
    const strays = first.filter((c) => c.type !== 'attributes' || c.owner !== chosen);
    check(strays.length === 0, `choosing ${chosen} also changed ${JSON.stringify(strays.slice(0, 5))}`);
    const other = at(0, 2, 2);
    const second = await scene_changes(page, () => scene.locator(`[data-box-id="${other}"]`).first().click());
    check(second.length > 0 && second.some((c) => c.owner === other), 'the click changed nothing in the scene');
    const beyond = second.filter((c) => c.type !== 'attributes' || (c.owner !== chosen && c.owner !== other));
    check(beyond.length === 0, `the click changed other boxes: ${JSON.stringify(beyond.slice(0, 5))}`);
    check((await viewer.getByRole('combobox', { name: 'Inspect packed box' }).inputValue()) === other, 'the click did not choose its box');
    await shot(page);
    await page.unrouteAll({ behavior: 'wait' });
    await context.close();
  });

  test('packing-viewer-outlines-a-split-face-along-its-edges', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_packing(page);
    // a long carton with a short one on it: in the 3D view at 35° the painting order cuts the long
    // one's top at the short one's sides, into three pieces
    const scene = await show_packing(page, shell, [{ container_id: 'crate', copy_index: 0, placements: [put('large', 0, 0, 0, 0), put('small', 0, 0, 0, 400)] }]);
    const viewer = shell.locator('.packing-viewer');
    const pieces = await scene.locator('polygon.packing-piece').evaluateAll((all) =>
      all.map((p) => ({ id: p.getAttribute('data-box-id'), fill: p.getAttribute('fill'), stroke: p.getAttribute('stroke'), outline: p.nextElementSibling?.matches('path.packing-face-edge') ? p.nextElementSibling.getAttribute('d') : null })),
    );
    check(pieces.length === 3 && pieces.every((p) => p.id === 'large:0'), `split pieces ${JSON.stringify(pieces.map((p) => p.id))}`);
    // each piece closes its seams with its own colour and is outlined only along the face's edges:
    // the outlines of the three add up to the top's own outline, none along a cut
    check(pieces.every((p) => p.stroke === p.fill && p.outline), `a piece without its fill as stroke or its outline: ${JSON.stringify(pieces)}`);
    const r = (35 * Math.PI) / 180;
    const point = (x, y, z) => [x * Math.cos(r) - y * Math.sin(r), 0.45 * (x * Math.sin(r) + y * Math.cos(r)) - 0.85 * z];
    const top = [point(0, 0, 400), point(600, 0, 400), point(600, 400, 400), point(0, 400, 400)];
    const length = (a, b) => Math.hypot(b[0] - a[0], b[1] - a[1]);
    const perimeter = top.reduce((n, p, i) => n + length(p, top[(i + 1) % 4]), 0);
    let outlined = 0;
    for (const p of pieces) {
      let at = null;
      for (const [, move, x, y] of p.outline.matchAll(/([ML])(-?[\d.]+),(-?[\d.]+)/g)) {
        const next = [Number(x), Number(y)];
        if (move === 'L' && at) outlined += length(at, next);
        at = next;
      }
    }
    check(Math.abs(outlined - perimeter) < 0.5, `the pieces' outlines are ${outlined.toFixed(2)} long, the top's outline ${perimeter.toFixed(2)}`);

    // choosing the long carton marks its outline along the split face's edges and touches no other
    // box's drawing
    const changes = await scene_changes(page, () => viewer.getByRole('combobox', { name: 'Inspect packed box' }).selectOption('large:0'));
    const strays = changes.filter((c) => c.type !== 'attributes' || c.owner !== 'large:0');
    check(changes.length > 0 && strays.length === 0, `choosing large:0 changed ${JSON.stringify(strays.slice(0, 5))}`);
    const marked = await scene.locator('polygon.packing-piece').evaluateAll((all) => all.map((p) => p.nextElementSibling.classList.contains('packing-face--selected')));
    check(marked.length === 3 && marked.every(Boolean), `split pieces' outlines marked: ${marked}`);
    check((await scene.locator('[data-box-id="small:0"].packing-face--selected').count()) === 0, 'the short carton is marked');
    await shot(page);
    await page.unrouteAll({ behavior: 'wait' });
    await context.close();
  });
}
