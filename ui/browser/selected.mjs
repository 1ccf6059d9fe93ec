// Browser tests of selected-algorithm runs of polygon and box orders: a "baseline" run (which the
// page never starts itself) submitted through the commands, opened from the calculation history,
// shown with its drawing and exported as SVG by the page; a polygon TreePacker run started there.
import { readFileSync } from 'node:fs';
import { invoke } from './flow.mjs';


// A selected job of the saved order, run to its end; its id.
async function run_selected(page, check, family, algorithm, project_id) {
  const job = await invoke(page, 'submit_selected_job', { request: { family, algorithm, project_id, profile: 'quick', seed: 4, time_limit_seconds: 20 } });
  check(job.id.startsWith('selected-'), `job id ${job.id}`);
  for (let i = 0; i < 600; i += 1) {
    const snapshot = await invoke(page, 'get_selected_job', { id: job.id });
    if (['completed', 'cancelled', 'failed'].includes(snapshot.status)) {
      check(snapshot.status === 'completed', `the ${family} ${algorithm} job ended ${snapshot.status}: ${snapshot.error}`);
      return job.id;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`the ${family} ${algorithm} job did not finish`);
}

// Opens the run `job_id` from the calculation history of the workspace shown.
async function open_run(page, shell, check, job_id) {
  await shell.getByRole('button', { name: 'Calculation history' }).click();
  const dialog = page.getByRole('dialog', { name: 'Calculation history' });
  await dialog.waitFor();
  const row = dialog.locator(`tbody tr[data-job-id="${job_id}"]`);
  await row.waitFor({ timeout: 10000 });
  check((await row.textContent()).includes('completed'), `the run is not listed as completed: ${await row.textContent()}`);
  await row.getByRole('button', { name: 'Open result' }).click();
  await dialog.waitFor({ state: 'detached' });
}

// The selected-run card's own SVG export; the file's name and text.
async function export_run_svg(page, card) {
  const [download] = await Promise.all([page.waitForEvent('download'), card.locator('.result-toolbar').getByRole('button', { name: 'Export SVG' }).click()]);
  return [download.suggestedFilename(), readFileSync(await download.path(), 'utf8')];
}

export function selected_run_tests({ test, open_page, check }) {
  test('polygon-baseline-selected-run', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const order = await invoke(page, 'generate_irregular_random_project', { options: { seed: 31 } });
    await invoke(page, 'save_irregular_project', { project: order, create: true });
    const job_id = await run_selected(page, check, 'polygons', 'baseline', order.id);
    // the start-up load brings back the order saved last
    await page.reload();
    await page.getByText('Solver ready').first().waitFor({ timeout: 15000 });
    await page.locator('.geometry-mode-picker').getByRole('button', { name: 'Polygons' }).first().click();
    const main = page.locator('#irregular-workspace');
    await main.waitFor();
    const shell = page.locator('.app-shell', { has: main });
    await shell.getByText('Saved', { exact: true }).waitFor({ timeout: 15000 });
    check((await main.locator('.project-reference').textContent()) === order.id, 'another order was loaded');
    await open_run(page, shell, check, job_id);
    const card = main.locator('.selected-run');
    await card.locator('svg.polygon-sheet .polygon-placement').first().waitFor({ timeout: 10000 });
    check((await card.locator('.eyebrow').first().textContent()) === 'Deterministic baseline result', `card title ${await card.locator('.eyebrow').first().textContent()}`);
    check((await card.locator('.validation-pill').textContent()) === 'Validated layout', `validity ${await card.locator('.validation-pill').textContent()}`);
    const run = await invoke(page, 'get_selected_result', { id: job_id });
    const placed = run.solution.sheets[0].placements.length;
    check((await card.locator('svg.polygon-sheet .polygon-placement').count()) === placed, 'not every placement of the first sheet is drawn');
    const [name, svg] = await export_run_svg(page, card);
    check(name === `${order.id}-plan.svg`, `svg file name ${name}`);
    check(svg.includes('<svg') && svg.includes('</svg>'), 'the export is not an SVG document');
    for (const p of run.solution.sheets[0].placements) check(svg.includes(p.part_instance_id), `placement ${p.part_instance_id} is not in the export`);
    await shot(page);
    await context.close();
  });

  // the order saved by the test above comes back at start; TreePacker is chosen in the page itself
  test('polygon-tree-packer-selected-run', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await page.locator('.geometry-mode-picker').getByRole('button', { name: 'Polygons' }).first().click();
    const main = page.locator('#irregular-workspace');
    await main.waitFor();
    const shell = page.locator('.app-shell', { has: main });
    await shell.getByText('Saved', { exact: true }).waitFor({ timeout: 15000 });
    const id = await main.locator('.project-reference').textContent();
    const algorithm = shell.getByRole('combobox', { name: 'Algorithm' });
    await algorithm.selectOption('tree_packer');
    check((await algorithm.inputValue()) === 'tree_packer', 'TreePacker is not offered for polygons');
    await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('3');
    await shell.getByRole('button', { name: 'Start optimization' }).click();
    const done = shell.getByText('Optimization complete. Your layout is ready.', { exact: true });
    const refused = shell.locator('.notice--error');
    await done.or(refused).first().waitFor({ timeout: 60000 });
    if (await refused.count()) throw new Error(`the calculation was refused: ${await refused.first().textContent()}`);
    const card = main.locator('.selected-run');
    await card.locator('svg.polygon-sheet .polygon-placement').first().waitFor({ timeout: 10000 });
    check((await card.locator('.eyebrow').first().textContent()) === 'TreePacker result', `card title ${await card.locator('.eyebrow').first().textContent()}`);
    check((await card.locator('.validation-pill').textContent()) === 'Validated layout', `validity ${await card.locator('.validation-pill').textContent()}`);
    const [name, svg] = await export_run_svg(page, card);
    check(name === `${id}-plan.svg`, `svg file name ${name}`);
    check(svg.includes('<svg') && svg.includes('</svg>'), 'the export is not an SVG document');
    await shot(page);
    await context.close();
  });

  test('packing-baseline-selected-run', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const order = await invoke(page, 'generate_box_random_project', { options: { seed: 12, item_count: 18, container: { x: 1200, y: 1000, z: 1000 }, scenario: 'mixed' } });
    await invoke(page, 'save_box_project', { project: order });
    const job_id = await run_selected(page, check, 'boxes', 'baseline', order.id);
    await page.reload();
    await page.getByText('Solver ready').first().waitFor({ timeout: 15000 });
    await page.getByRole('button', { name: 'Packing', exact: true }).click();
    const shell = page.locator('.packing-shell');
    await page.locator('#box-workspace').waitFor();
    await shell.locator('.connection-dot--online').waitFor({ timeout: 15000 });
    await shell.locator('.project-reference').filter({ hasText: order.id }).first().waitFor({ timeout: 15000 });
    await open_run(page, shell, check, job_id);
    const card = shell.locator('.selected-run');
    await card.locator('.packing-viewer').waitFor({ timeout: 10000 });
    check((await card.locator('.eyebrow').first().textContent()) === 'Deterministic baseline result', `card title ${await card.locator('.eyebrow').first().textContent()}`);
    const pill = await card.locator('.validation-pill').textContent();
    check(pill === 'Validated layout' || pill === 'Validated partial layout', `validity ${pill}`);
    const [name, svg] = await export_run_svg(page, card);
    check(name === `${order.id}-plan.svg`, `svg file name ${name}`);
    check(svg.includes('<svg') && svg.includes('</svg>'), 'the export is not an SVG document');
    await shot(page);
    await context.close();
  });
}
