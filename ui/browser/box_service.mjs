// Browser tests of the packing workspace that need the box service (storage, jobs, the Random
// Factory generator, the TreePacker runner and the SVG plan): register them beside `box_tests`
// with `box_service_tests({ test, open_page, check })` once the service answers the box commands.
import { readFileSync } from 'node:fs';

export async function open_packing(page) {
  await page.getByRole('button', { name: 'Packing', exact: true }).click();
  const shell = page.locator('.packing-shell');
  await page.locator('#box-workspace').waitFor();
  await shell.locator('.connection-dot--online').waitFor({ timeout: 15000 });
  return shell;
}

async function type_over(field, text) {
  await field.click();
  await field.fill(text);
  await field.press('Tab');
}

const finished = ['All boxes packed. Inspect the arrangement and each layer.', 'Some boxes remain unplaced. Review the result and available containers.'];

async function run_refined(shell, seconds = '2') {
  await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill(seconds);
  await shell.getByRole('button', { name: 'Start optimization' }).click();
  const done = shell.locator('.packing-message[role="status"]');
  const refused = shell.locator('.packing-message--error[role="alert"]');
  await done.or(refused).first().waitFor({ timeout: 60000 });
  if (await refused.count()) throw new Error(`the calculation was refused: ${await refused.first().textContent()}`);
  await shell.locator('.packing-scene').waitFor({ timeout: 20000 });
  const notice = await done.textContent();
  if (!finished.includes(notice)) throw new Error(`finished with the notice ${notice}`);
}

export function box_service_tests({ test, open_page, check }) {
  test('packing-order-is-saved-and-loaded', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_packing(page);
    const main = shell.locator('#box-workspace');
    await main.getByRole('button', { name: 'Add box' }).click();
    await type_over(main.getByRole('spinbutton', { name: 'Box 4 x' }), '500');
    await type_over(main.getByRole('spinbutton', { name: 'Box 4 quantity' }), '3');
    await main.getByRole('button', { name: 'Add container' }).click();
    await type_over(main.getByRole('spinbutton', { name: 'Container 2 z' }), '1200');
    await type_over(main.getByRole('spinbutton', { name: 'Container 2 cost' }), '31.5');
    await shell.locator('.settings-card summary', { hasText: 'Constraints' }).click();
    await shell.getByRole('combobox', { name: 'Packing entrance' }).selectOption('y_max');
    await shell.getByRole('combobox', { name: 'Packing base support' }).selectOption('partial_base');
    await type_over(shell.getByRole('spinbutton', { name: 'Minimum supported base area' }), '70');
    await shell.getByRole('button', { name: 'Save', exact: true }).click();
    await shell.getByText('Project saved.').waitFor({ timeout: 10000 });
    await page.reload();
    await page.locator('#box-workspace').waitFor({ timeout: 15000 });
    // the start-up load brings back the most recently saved box order
    await main.getByRole('spinbutton', { name: 'Container 2 cost' }).waitFor({ timeout: 15000 });
    check((await main.getByRole('spinbutton', { name: 'Container 2 cost' }).inputValue()) === '31.5', 'container cost not kept');
    check((await main.getByRole('spinbutton', { name: 'Box 4 quantity' }).inputValue()) === '3', 'box quantity not kept');
    check((await main.locator('.dataset-summary-grid .labelled-value').nth(3).locator('strong').textContent()) === '+Y', 'entrance not kept');
    await shell.locator('.settings-card summary', { hasText: 'Constraints' }).click();
    check((await shell.getByRole('spinbutton', { name: 'Minimum supported base area' }).inputValue()) === '70', 'support rule not kept');
    await shot(page);
    await context.close();
  });

  test('packing-random-factory-scenarios', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_packing(page);
    for (const scenario of ['mixed', 'repeated', 'small_parcels']) {
      await shell.getByRole('button', { name: 'Random Factory' }).click();
      const dialog = page.getByRole('dialog', { name: 'Random Factory' });
      await dialog.getByRole('combobox', { name: 'Random packing scenario' }).selectOption(scenario);
      await dialog.getByRole('combobox', { name: 'Random packing size' }).selectOption('64');
      await dialog.getByRole('button', { name: 'Generate new order' }).click();
      await dialog.waitFor({ state: 'detached', timeout: 15000 });
      await shell.getByText('Random order generated as an unsaved draft.').waitFor();
      const instances = await shell.locator('.dataset-summary-grid .labelled-value').nth(1).locator('strong').textContent();
      check(instances === '64', `${scenario}: ${instances} boxes instead of 64`);
      check((await shell.locator('.dataset-summary-card .validation-pill').textContent()) === 'Ready to pack', `${scenario}: generated order not ready`);
    }
    await shot(page);
    await context.close();
  });

  test('packing-refined-run-viewer-and-exports', async ({ browser, url, shot }) => {
    // under the served policy without 'unsafe-inline'
    const { context, page } = await open_page(browser, url, { strict_styles: true });
    const shell = await open_packing(page);
    await shell.locator('.settings-card summary', { hasText: 'Constraints' }).click();
    await shell.getByRole('combobox', { name: 'Packing base support' }).selectOption('partial_base');
    await run_refined(shell);
    const scene = shell.locator('.packing-scene');
    check(/^Container 1, \d+ boxes, isometric view$/.test(await scene.getAttribute('aria-label')), 'scene name');
    const before = await scene.innerHTML();
    await shell.getByRole('slider', { name: 'Rotate 3D view' }).fill('200');
    check((await scene.innerHTML()) !== before, 'rotating did not redraw the scene');
    const inspect = shell.getByRole('combobox', { name: 'Inspect packed box' });
    const boxes = await inspect.locator('option').evaluateAll((options) => options.map((o) => o.value).filter((v) => v !== ''));
    await inspect.selectOption(boxes[boxes.length - 1]);
    const inspector = shell.locator('.packing-entrance-note').filter({ hasText: '· origin X' });
    check(/· base supported \d+\.\d% · .* · (passes|fails) selected support rule$/.test(await inspector.textContent()), `inspector: ${await inspector.textContent()}`);
    const id = await shell.locator('.project-reference').first().textContent();
    const [json] = await Promise.all([page.waitForEvent('download'), shell.getByRole('button', { name: 'Export result' }).click()]);
    check(json.suggestedFilename() === `${id}-packing.json`, `json file name ${json.suggestedFilename()}`);
    const document = JSON.parse(readFileSync(await json.path(), 'utf8'));
    check(document.output && document.output.refined && document.output.project.id === id, 'the exported result is not the job result');
    const [svg] = await Promise.all([page.waitForEvent('download'), shell.getByRole('button', { name: 'Export plan SVG' }).click()]);
    check(svg.suggestedFilename() === `${id}-plan.svg`, `svg file name ${svg.suggestedFilename()}`);
    check(readFileSync(await svg.path(), 'utf8').includes('<svg'), 'the plan is not an SVG document');
    const violations = await page.evaluate(() => window.__csp_violations);
    check(violations.length === 0, `policy violations: ${violations.join(', ')}`);
    await shot(page);
    await context.close();
  });

  for (const [theme, language] of [
    ['light', 'en'],
    ['dark', 'en'],
    ['light', 'sk'],
    ['dark', 'sk'],
  ]) {
    test(`packing-results-${theme}-${language}`, async ({ browser, url, shot }) => {
      const { context, page } = await open_page(browser, url);
      const shell = await open_packing(page);
      await run_refined(shell);
      await page.evaluate(([t, l]) => {
        localStorage.setItem('brivane.theme', t);
        localStorage.setItem('brivane.language', l);
      }, [theme, language]);
      await page.reload();
      // the last followed run reopens by itself
      await page.locator('.packing-shell .packing-scene').waitFor({ timeout: 20000 });
      check((await page.locator('html').getAttribute('data-theme')) === theme, 'theme not applied');
      await shot(page);
      await context.close();
    });
  }
}

// A TreePacker box run goes through the selected-algorithm service.
export function box_selected_tests({ test, open_page, check }) {
  test('packing-tree-packer-run', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_packing(page);
    const algorithm = shell.getByRole('combobox', { name: 'Algorithm' });
    await algorithm.selectOption('tree_packer');
    check((await algorithm.inputValue()) === 'tree_packer', 'TreePacker is not offered for boxes');
    await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('3');
    await shell.getByRole('button', { name: 'Start optimization' }).click();
    await shell.locator('.progress-panel').waitFor({ timeout: 10000 });
    await shell.locator('.selected-run .packing-viewer').waitFor({ timeout: 60000 });
    // the success notice only for a packing that passed validation
    const valid = !(await shell.locator('.selected-run .validation-pill--invalid').count());
    check((await shell.getByText('Selected algorithm finished.').count()) === (valid ? 1 : 0), `a ${valid ? 'valid' : 'invalid'} packing ${valid ? 'lacks' : 'carries'} the success notice`);
    await shot(page);
    await context.close();
  });

  test('packing-tree-packer-invalid-packing-shows-its-errors', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_packing(page);
    // The service's TreePacker packings of the example pass validation now; the stored run comes
    // back as one that failed the support rule, the way the service stores such a run.
    await page.route(
      (target) => target.pathname === '/api/invoke/get_selected_result',
      async (route) => {
        const response = await route.fetch();
        const run = await response.json();
        run.solution.validation = { valid: false, errors: ['Item base is not fully supported', 'Item base is not fully supported'] };
        await route.fulfill({ response, json: run });
      },
    );
    await shell.getByRole('combobox', { name: 'Algorithm' }).selectOption('tree_packer');
    await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('3');
    await shell.getByRole('button', { name: 'Start optimization' }).click();
    const card = shell.locator('.selected-run');
    await card.locator('.packing-viewer').waitFor({ timeout: 60000 });
    check((await card.locator('.validation-pill').textContent()) === 'Invalid layout', `validity ${await card.locator('.validation-pill').textContent()}`);
    const errors = card.getByRole('alert').or(card.locator('.notice--error')).first();
    check(((await errors.textContent()) ?? '').includes('The layout failed validation.'), 'the failed validation is not said');
    check(((await errors.textContent()) ?? '').includes('Item base is not fully supported'), `the validation errors are not listed: ${await errors.textContent()}`);
    check((await shell.getByText('Selected algorithm finished.').count()) === 0, 'a packing that failed validation is announced as a success');
    check((await shell.locator('.packing-message[role="status"]').count()) === 0, `a success notice stands: ${await shell.locator('.packing-message[role="status"]').allTextContents()}`);
    check(await card.getByRole('button', { name: 'Export SVG' }).isDisabled(), 'the invalid packing can be exported as a plan');
    await shot(page);
    await page.unrouteAll({ behavior: 'wait' });
    await context.close();
  });
}
