// Browser tests of what a finished job that leaves parts or boxes out says: its remark when the
// time limit ended its first layout, else the shortage texts. Every job here is a routed reply of
// the job and result commands, reopened as the workspace's last run, so no solve runs.

// The rectangle example order, short of its two side panels' sheet partners: 2 of 18 parts placed.
const rectangle_order = {
  id: 'sample-order',
  unit: 'mm',
  kerf: 1,
  machine: { require_guillotine: false, allow_common_line: true, cut_speed_units_per_minute: 6000, pierce_time_ms: 450 },
  stock: [
    { id: 'sheet-2440x1220', material_id: 'birch-18mm', width: 2440, height: 1220, available_quantity: 12, cost_micros: 4800000, margins: { left: 8, right: 8, top: 8, bottom: 8 }, grain_direction: 'along_width', source_remnant_id: null },
  ],
  parts: [
    { id: 'side-panel', label: 'Side panel', material_id: 'birch-18mm', width: 720, height: 540, quantity: 4, rotation_allowed: true, grain_direction: 'along_width' },
    { id: 'shelf', label: 'Shelf', material_id: 'birch-18mm', width: 820, height: 320, quantity: 6, rotation_allowed: true, grain_direction: 'along_width' },
    { id: 'brace', label: 'Brace', material_id: 'birch-18mm', width: 480, height: 180, quantity: 8, rotation_allowed: true, grain_direction: 'none' },
  ],
};

const missing = (ids) => ({ valid: false, errors: ids.map((id) => `part instance ${id} is missing`) });

const rectangle_layout = (decoder) => ({
  project_id: 'sample-order',
  decoder,
  sheets: [
    {
      sheet_index: 0,
      stock_type_id: 'sheet-2440x1220',
      width: 2440,
      height: 1220,
      placements: [
        { part_instance_id: 'side-panel#1', part_type_id: 'side-panel', label: 'Side panel', x: 8, y: 8, width: 720, height: 540, rotated: false },
        { part_instance_id: 'side-panel#2', part_type_id: 'side-panel', label: 'Side panel', x: 729, y: 8, width: 720, height: 540, rotated: false },
      ],
    },
  ],
  cut_plans: [],
  metrics: { requested_part_count: 18, placed_part_count: 2, used_sheet_count: 1, material_cost_micros: 4800000, utilization_ppm: 261165, waste_area: 2199200 },
  validation: missing(['side-panel#3', 'side-panel#4', ...[1, 2, 3, 4, 5, 6].map((i) => `shelf#${i}`), ...[1, 2, 3, 4, 5, 6, 7, 8].map((i) => `brace#${i}`)]),
});

const rectangle_job_result = {
  project_id: 'sample-order',
  profile: 'quick',
  seed: 7,
  baselines: [rectangle_layout('maxrects_bssf')],
  refined: rectangle_layout('refined'),
  decoder_evaluations: 3,
  optimality: null,
  baseline_reusable_waste: null,
  refined_reusable_waste: null,
  inventory_reserved: false,
};

// The box example order: 2 of its 18 boxes packed.
const box_order = {
  schema_version: 1,
  problem_family: 'box_3d',
  unit: 'mm',
  id: 'packing-demo',
  entrance: 'x_max',
  containers: [{ id: 'crate', dimensions: { x: 1200, y: 800, z: 1000 }, quantity: 8, cost_micros: 25000000, max_weight_grams: 500000 }],
  items: [
    { id: 'large', label: 'Large carton', dimensions: { x: 600, y: 400, z: 400 }, quantity: 4, weight_grams: 8000, orientations: ['xyz', 'yxz'] },
    { id: 'medium', label: 'Medium carton', dimensions: { x: 400, y: 300, z: 300 }, quantity: 6, weight_grams: 3000, orientations: ['xyz', 'yxz'] },
    { id: 'small', label: 'Small carton', dimensions: { x: 300, y: 200, z: 200 }, quantity: 8, weight_grams: 1500, orientations: ['xyz', 'yxz'] },
  ],
};

const copies = (item_id, from, to) => Array.from({ length: to - from }, (_, i) => ({ item_id, copy_index: from + i }));

// A packing of `order` with `placed` in the first crate and every other copy unplaced.
function box_packing(order, placed, unplaced, algorithm = 'refined') {
  return {
    algorithm,
    complete: unplaced.length === 0,
    containers: [
      {
        container_id: order.containers[0].id,
        copy_index: 0,
        placements: placed.map((item, i) => ({ item, orientation: 'xyz', origin: { x: 0, y: 0, z: 400 * i } })),
      },
    ],
    unplaced,
    metrics: { packed_items: placed.length, requested_items: placed.length + unplaced.length, used_containers: 1, cost_micros: 25000000, utilization_ppm: 123456, unused_volume: 900000000, guaranteed_free_volume: 1, entrance_free_volume: 480000000 },
    validation: { valid: true, errors: [] },
  };
}

const box_result = (algorithm) =>
  box_packing(box_order, [{ item_id: 'large', copy_index: 0 }, { item_id: 'medium', copy_index: 0 }], [...copies('large', 1, 4), ...copies('medium', 1, 6), ...copies('small', 0, 8)], algorithm);

const box_job_result = (order, refined) => ({
  output: { project: order, refined, baseline: refined, progress: { decoder_evaluations: 4 }, runtime_ms: 900, primary_objective_certified: false, cancelled: false },
  tree_packer: null,
  tree_packer_error: null,
});

// The polygon example order: 2 of its 3 L profiles placed.
const polygon_order = {
  schema_version: 2,
  problem_family: 'sheet_2d',
  geometry_mode: 'irregular',
  geometry_version: 1,
  id: 'sample-irregular-order',
  unit: 'mm',
  kerf: 2,
  item_item_clearance: 2,
  item_boundary_clearance: 5,
  minimum_reusable_width: 0,
  minimum_reusable_height: 0,
  machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
  imports: [],
  random_factory: null,
  stock: [{ id: 'polygon-sheet', material_id: null, width: 800, height: 500, available_quantity: 4, cost_micros: 1000000, margins: { left: 10, right: 10, top: 10, bottom: 10 }, grain_direction: 'none', source_remnant_id: null }],
  parts: [
    {
      id: 'l-profile',
      material_id: null,
      label: 'L profile',
      geometry: { kind: 'polygon', outer: [{ x: 0, y: 0 }, { x: 180, y: 0 }, { x: 180, y: 50 }, { x: 70, y: 50 }, { x: 70, y: 150 }, { x: 0, y: 150 }], holes: [] },
      allowed_orientations: [{ id: 0, angle_mdeg: 0 }, { id: 1, angle_mdeg: 90000 }, { id: 2, angle_mdeg: 180000 }, { id: 3, angle_mdeg: 270000 }],
      quantity: 3,
      grain_direction: 'none',
      order_id: null,
    },
  ],
};

const polygon_layout = (decoder) => ({
  schema_version: 2,
  problem_family: 'sheet_2d',
  geometry_mode: 'irregular',
  geometry_version: 1,
  project_id: 'sample-irregular-order',
  decoder,
  sheets: [
    {
      sheet_index: 0,
      stock_type_id: 'polygon-sheet',
      stock_instance_index: 0,
      material_id: null,
      source_remnant_id: null,
      width: 800,
      height: 500,
      placements: [
        { part_instance_id: 'l-profile#1', part_type_id: 'l-profile', sheet_index: 0, orientation_id: 0, translation: { x: 15, y: 15 }, order_id: null },
        { part_instance_id: 'l-profile#2', part_type_id: 'l-profile', sheet_index: 0, orientation_id: 0, translation: { x: 215, y: 15 }, order_id: null },
      ],
    },
  ],
  unplaced_part_ids: ['l-profile#3'],
  metrics: { requested_part_count: 3, placed_part_count: 2, used_sheet_count: 1, material_cost_micros: 1000000, utilization_ppm: 102500 },
  validation: missing(['l-profile#3']),
});

const polygon_analysis = { waste: { largest_reusable_rect_x: 400, largest_reusable_rect_y: 10, largest_reusable_rect_width: 390, largest_reusable_rect_height: 480, largest_reusable_rect_sheet_index: 0, reusable_area_score_twice: '374400', fragmented_waste_area_twice: '0' } };

const polygon_job_result = {
  project_id: 'sample-irregular-order',
  profile: 'quick',
  seed: 7,
  baseline: polygon_layout('contact_baseline'),
  refined: polygon_layout('contact_pair_blocks'),
  baseline_analysis: polygon_analysis,
  refined_analysis: polygon_analysis,
  tree_packer: null,
  search_status: 'best_known',
  search_diagnostics: { waste_polish_budget_exhausted: false, search_budget_exhausted: false, equivalent_state_collapses: 0, candidate_generation_ns: 0, containment_ns: 0, collision_ns: 0, scoring_ns: 0 },
  tree_packer_error: null,
};

const selected_run = (family, algorithm, project, solution, analysis) => ({ family, algorithm, profile: 'quick', seed: 7, project, solution, analysis, runtime_ms: 12, decoder_evaluations: 1, external: null });

// A finished job as the service keeps it; `word` holds its `remark` and `error` as stored (a job
// stored before snapshots carried `remark` has no such key).
const snapshot = (id, project_id, word) => ({
  id,
  project_id,
  status: 'completed',
  profile: 'quick',
  seed: 7,
  submitted_at_ms: 1767225600000,
  started_at_ms: 1767225600100,
  finished_at_ms: 1767225601100,
  decoder_evaluations: 3,
  feasible_evaluations: 1,
  result_available: true,
  error: null,
  ...word,
});

// The workspace of each family: its stored mode, its main area, and how its notice and unplaced
// notice are found.
const workspaces = {
  rectangles: { mode: 'rectangular', main: '#rectangular-workspace', notice: '.notice[role="status"] > span', warning: true },
  polygons: { mode: 'irregular', main: '#irregular-workspace', notice: '.notice[role="status"] > span', warning: true },
  boxes: { mode: 'box', main: '#box-workspace', notice: '.packing-message[role="status"]', warning: false },
};

// A finished job the workspace opens as its last run: its job and result commands answer with
// the replies given, and its run context with the order.
async function route_finished_job(page, { family, id, algorithm, project, commands }) {
  await page.route(
    (target) => target.pathname.startsWith('/api/invoke/'),
    async (route) => {
      const command = decodeURIComponent(new URL(route.request().url()).pathname.slice('/api/invoke/'.length));
      const body = route.request().postDataJSON() ?? {};
      if (command === 'run_context' && body.id === id) return route.fulfill({ json: { family, project, algorithm, time_limit_seconds: 1 } });
      if (Object.prototype.hasOwnProperty.call(commands, command) && body.id === id) return route.fulfill({ json: commands[command] });
      return route.fallback();
    },
  );
}

// Reloads the page with the job as the family's last run, in English.
async function reopen_last_run(page, family, id) {
  await page.evaluate(
    ([mode, family, id]) => {
      localStorage.setItem('brivane.language', 'en');
      localStorage.setItem('brivane.workspace-mode', mode);
      localStorage.setItem(`brivane.last-run.${family}`, id);
    },
    [workspaces[family].mode, family, id],
  );
  await page.reload();
  // the run reopens once the service answers; each check waits for what it reads
  const main = page.locator(workspaces[family].main);
  await main.waitFor({ timeout: 15000 });
  return main;
}

const parts_remark = 'the time limit ended the first layout after 2 of 18 parts';
const boxes_remark = 'the time limit ended the first layout after 2 of 18 boxes';
const polygon_remark = 'the time limit ended the first layout after 2 of 3 parts';
const advice = { en: 'Give the calculation a longer time limit.', sk: 'Nastavte výpočtu dlhší časový limit.' };
const selected_left = {
  cut: {
    en: 'The selected algorithm left 16 items unplaced. This is not proof of infeasibility. Give the calculation a longer time limit.',
    sk: 'Vybraný algoritmus ponechal 16 položiek neumiestnených. Nie je to dôkaz nesplniteľnosti. Nastavte výpočtu dlhší časový limit.',
  },
  short: {
    en: 'The selected algorithm left 16 items unplaced. This is not proof of infeasibility; try a longer profile or review the available stock.',
    sk: 'Vybraný algoritmus ponechal 16 položiek neumiestnených. Nie je to dôkaz nesplniteľnosti; skúste dlhší profil alebo skontrolujte dostupný materiál.',
  },
};
const incomplete_notice = (placed, requested) => ({
  en: `Optimization finished with an incomplete layout: ${placed} of ${requested} parts placed.`,
  sk: `Optimalizácia skončila s neúplným rozložením: umiestnených ${placed} z ${requested} dielcov.`,
});
const box_unplaced_list = 'large #2, large #3, large #4, medium #2, medium #3, medium #4, medium #5, medium #6, small #1, small #2, small #3, small #4, small #5, small #6, small #7, small #8';
// Texts that blame a shortage of stock; none of them stands beside a remark.
const shortage_texts = {
  en: ['Optimization finished with an incomplete layout', 'try a longer profile or review the available stock.', 'Some boxes remain unplaced. Review the result and available containers.', 'Selected algorithm finished.'],
  sk: ['Optimalizácia skončila s neúplným rozložením', 'skúste dlhší profil alebo skontrolujte dostupný materiál.', 'Niektoré krabice zostali neumiestnené. Skontrolujte výsledok a dostupné kontajnery.', 'Vybraný algoritmus skončil.'],
};

// Each job: its replies, the word it carries when the limit cut its first layout, and what the
// workspace then says (`cut`) or says without such a word (`short`).
const jobs = [
  {
    name: 'refined rectangles',
    family: 'rectangles',
    id: 'job-limit-rectangles',
    algorithm: 'refined',
    project: rectangle_order,
    commands: (s) => ({ get_job: s, get_result: rectangle_job_result }),
    remark: parts_remark,
    notice: {
      cut: { en: 'The time limit ended the first layout after 2 of 18 parts', sk: 'Časový limit ukončil prvé rozloženie po umiestnení 2 z 18 dielcov' },
      short: incomplete_notice(2, 18),
    },
    unplaced: {
      selector: '.unplaced-parts',
      cut: {
        en: 'Incomplete layout: 16 items unplaced. This is not proof of infeasibility. Give the calculation a longer time limit.Unplaced parts: Side panel × 2, Shelf × 6, Brace × 8',
        sk: 'Neúplné rozloženie: 16 položiek neumiestnených. Nie je to dôkaz nesplniteľnosti. Nastavte výpočtu dlhší časový limit.Neumiestnené dielce: Side panel × 2, Shelf × 6, Brace × 8',
      },
      short: {
        en: 'Incomplete layout: 16 items unplaced. This is not proof of infeasibility; try a longer profile or review the available stock.Unplaced parts: Side panel × 2, Shelf × 6, Brace × 8',
        sk: 'Neúplné rozloženie: 16 položiek neumiestnených. Nie je to dôkaz nesplniteľnosti; skúste dlhší profil alebo skontrolujte dostupný materiál.Neumiestnené dielce: Side panel × 2, Shelf × 6, Brace × 8',
      },
    },
  },
  {
    name: 'selected rectangles',
    family: 'rectangles',
    id: 'selected-limit-rectangles',
    algorithm: 'maxrects_bssf',
    project: rectangle_order,
    commands: (s) => ({ get_selected_job: s, get_selected_result: selected_run('rectangles', 'maxrects_bssf', rectangle_order, rectangle_layout('maxrects_bssf'), null) }),
    remark: parts_remark,
    notice: {
      cut: { en: 'The time limit ended the first layout after 2 of 18 parts', sk: 'Časový limit ukončil prvé rozloženie po umiestnení 2 z 18 dielcov' },
      short: incomplete_notice(2, 18),
    },
    unplaced: { selector: '.selected-run > p.notice', ...selected_left },
    // the layout leaves parts out, so it is not drawn as SVG, and the button says so
    svg: { en: ['Export SVG', 'A layout with unplaced parts is not drawn as SVG; export JSON'], sk: ['Exportovať SVG', 'Rozloženie s neumiestnenými dielcami sa nekreslí ako SVG; exportujte JSON'] },
  },
  {
    name: 'refined boxes',
    family: 'boxes',
    id: 'box-limit',
    algorithm: 'refined',
    project: box_order,
    commands: (s) => ({ get_box_job: s, get_box_result: box_job_result(box_order, box_result('refined')) }),
    remark: boxes_remark,
    notice: {
      cut: { en: 'The time limit ended the first layout after 2 of 18 boxes', sk: 'Časový limit ukončil prvé rozloženie po umiestnení 2 z 18 krabíc' },
      short: { en: 'Some boxes remain unplaced. Review the result and available containers.', sk: 'Niektoré krabice zostali neumiestnené. Skontrolujte výsledok a dostupné kontajnery.' },
    },
    unplaced: {
      selector: 'p.packing-message--error',
      cut: {
        en: `Unplaced boxes: ${box_unplaced_list}. This is not proof that the order is impossible. Give the calculation a longer time limit.`,
        sk: `Neumiestnené krabice: ${box_unplaced_list}. Nie je to dôkaz, že objednávka je nesplniteľná. Nastavte výpočtu dlhší časový limit.`,
      },
      short: { en: `Unplaced boxes: ${box_unplaced_list}. This is not proof that the order is impossible.`, sk: `Neumiestnené krabice: ${box_unplaced_list}. Nie je to dôkaz, že objednávka je nesplniteľná.` },
    },
  },
  {
    name: 'selected boxes',
    family: 'boxes',
    id: 'selected-limit-boxes',
    algorithm: 'baseline',
    project: box_order,
    commands: (s) => ({ get_selected_job: s, get_selected_result: selected_run('boxes', 'baseline', box_order, box_result('baseline'), null) }),
    remark: boxes_remark,
    notice: {
      cut: { en: 'The time limit ended the first layout after 2 of 18 boxes', sk: 'Časový limit ukončil prvé rozloženie po umiestnení 2 z 18 krabíc' },
      short: { en: 'Selected algorithm finished.', sk: 'Vybraný algoritmus skončil.' },
    },
    unplaced: { selector: '.selected-run > p.notice', ...selected_left },
  },
  {
    // stored before snapshots carried `remark`: the completed job said its word as its error
    name: 'polygons stored before the remark',
    family: 'polygons',
    id: 'job-limit-polygons',
    algorithm: 'refined',
    project: polygon_order,
    commands: (s) => ({ get_irregular_job: s, get_irregular_result: polygon_job_result }),
    remark: polygon_remark,
    legacy: true,
    notice: {
      cut: { en: 'The time limit ended the first layout after 2 of 3 parts', sk: 'Časový limit ukončil prvé rozloženie po umiestnení 2 z 3 dielcov' },
      short: incomplete_notice(2, 3),
    },
    unplaced: null,
  },
];

// A box order of two types, `quantity` copies each, of which one copy of each is packed.
const two_type_order = (quantity) => ({
  ...box_order,
  id: `two-types-${quantity}`,
  items: ['b0', 'b1'].map((id) => ({ id, label: id, dimensions: { x: 200, y: 200, z: 200 }, quantity, weight_grams: 1000, orientations: ['xyz', 'yxz'] })),
});

// Up to 20 unplaced copies the line names each; above, it counts each box type.
const unplaced_lines = [
  {
    name: '20 copies',
    quantity: 11,
    unplaced: [...copies('b0', 1, 11), ...copies('b1', 1, 11)],
    list: { en: [...copies('b0', 1, 11), ...copies('b1', 1, 11)].map((u) => `${u.item_id} #${u.copy_index + 1}`).join(', ') },
  },
  { name: '21 copies', quantity: 12, unplaced: [...copies('b0', 1, 12), ...copies('b1', 1, 11)], list: { en: 'b0 × 11, b1 × 10' } },
  { name: '2,016 copies', quantity: 1009, unplaced: [...copies('b0', 1, 1009), ...copies('b1', 1, 1009)], list: { en: 'b0 × 1,008, b1 × 1,008', sk: 'b0 × 1\u00a0008, b1 × 1\u00a0008' } },
];

export function unplaced_tests({ test, open_page, check }) {
  test('a-long-unplaced-box-list-is-counted-by-type', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    try {
      for (const row of unplaced_lines) {
        const order = two_type_order(row.quantity);
        const placed = [{ item_id: 'b0', copy_index: 0 }, { item_id: 'b1', copy_index: 0 }];
        const id = `box-unplaced-${row.quantity}`;
        await page.unrouteAll({ behavior: 'wait' });
        await route_finished_job(page, {
          family: 'boxes',
          id,
          algorithm: 'refined',
          project: order,
          commands: { get_box_job: snapshot(id, order.id, { remark: null }), get_box_result: box_job_result(order, box_packing(order, placed, row.unplaced)) },
        });
        const main = await reopen_last_run(page, 'boxes', id);
        for (const language of ['en', 'sk']) {
          if (language === 'sk') await page.getByRole('button', { name: 'Slovenčina' }).click();
          const [lead, close] = language === 'en' ? ['Unplaced boxes:', '. This is not proof that the order is impossible.'] : ['Neumiestnené krabice:', '. Nie je to dôkaz, že objednávka je nesplniteľná.'];
          const wanted = `${lead} ${row.list[language] ?? row.list.en}${close}`;
          const line = main.locator('p.packing-message--error');
          await line.filter({ hasText: lead }).waitFor({ timeout: 15000 });
          const shown = await line.allTextContents();
          check(shown.length === 1 && shown[0] === wanted, `${row.name} in ${language}: the unplaced line reads ${JSON.stringify(shown)}, not ${JSON.stringify(wanted)}`);
        }
        await shot(page);
      }
    } finally {
      await page.unrouteAll({ behavior: 'wait' });
      await page.evaluate(() => localStorage.clear());
    }
    await context.close();
  });

  test('a-limit-cut-layout-says-so-and-a-short-one-keeps-its-shortage-texts', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    try {
      for (const job of jobs) {
        for (const cut of [true, false]) {
          const word = !cut ? {} : job.legacy ? { error: job.remark } : { remark: job.remark, error: null };
          const shape = job.legacy ? word : { remark: null, ...word };
          const row = `${job.name}${cut ? ', cut by its limit' : ', short of stock'}`;
          const s = snapshot(job.id, job.project.id, shape);
          await page.unrouteAll({ behavior: 'wait' });
          await route_finished_job(page, { family: job.family, id: job.id, algorithm: job.algorithm, project: job.project, commands: job.commands(s) });
          const main = await reopen_last_run(page, job.family, job.id);
          const at = workspaces[job.family];
          for (const language of ['en', 'sk']) {
            if (language === 'sk') await page.getByRole('button', { name: 'Slovenčina' }).click();
            const expected = job.notice[cut ? 'cut' : 'short'][language];
            const notice = main.locator(at.notice);
            await notice.filter({ hasText: expected }).waitFor({ timeout: 15000 });
            const said = await notice.allTextContents();
            check(said.length === 1 && said[0] === expected, `${row} in ${language}: the notice reads ${JSON.stringify(said)}`);
            if (at.warning) {
              const warned = await main.locator('.notice[role="status"]').evaluate((el) => el.classList.contains('notice--warning'));
              check(warned, `${row} in ${language}: the notice is not a warning`);
            }
            check((await main.locator('.notice--error[role="status"], .packing-message--error[role="alert"]').count()) === 0, `${row} in ${language}: a completed job is shown as a failure`);
            if (job.unplaced) {
              const list = await main.locator(job.unplaced.selector).allTextContents();
              const wanted = job.unplaced[cut ? 'cut' : 'short'][language];
              check(list.length === 1 && list[0] === wanted, `${row} in ${language}: the unplaced notice reads ${JSON.stringify(list)}, not ${JSON.stringify(wanted)}`);
            }
            const text = (await main.textContent()) ?? '';
            if (cut) {
              for (const shortage of shortage_texts[language]) check(!text.includes(shortage), `${row} in ${language}: "${shortage}" stands beside the remark`);
            } else {
              check(!text.includes(advice[language]), `${row} in ${language}: a layout no limit cut asks for a longer limit`);
            }
            if (job.svg) {
              const [name, title] = job.svg[language];
              const button = main.locator('.selected-run .result-toolbar').getByRole('button', { name, exact: true });
              check(await button.isDisabled(), `${row} in ${language}: a layout with unplaced parts can be exported as SVG`);
              check((await button.getAttribute('title')) === title, `${row} in ${language}: the disabled SVG export says ${await button.getAttribute('title')}`);
            }
          }
          await shot(page);
        }
      }
    } finally {
      await page.unrouteAll({ behavior: 'wait' });
      await page.evaluate(() => localStorage.clear());
    }
    await context.close();
  });
}
