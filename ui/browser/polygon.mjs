// Browser tests of the polygon workspace; run.mjs registers them with its own helpers.
import { readFileSync } from 'node:fs';
import { invoke } from './flow.mjs';
import { part_name, pentagon_order } from './pentagon_orders.mjs';

// The polygon workspace of a freshly loaded interface, opened from the top bar.
async function open_polygons(page) {
  await page.locator('.geometry-mode-picker').getByRole('button', { name: 'Polygons' }).first().click();
  const main = page.locator('#irregular-workspace');
  await main.waitFor();
  return main;
}

// The polygon workspace's shell and its main area.
function polygon_shell(page) {
  return page.locator('.app-shell', { has: page.locator('#irregular-workspace') });
}

async function project_document(main) {
  const summary = main.locator('summary', { hasText: 'Project JSON' });
  const area = main.getByRole('textbox', { name: 'Irregular project JSON' });
  if (!(await area.isVisible())) await summary.click();
  return JSON.parse(await area.inputValue());
}

// A review of the pasted document; resolves once its rows are shown.
async function review_geometry(main, text, expected) {
  await main.getByRole('textbox', { name: 'SVG or DXF source content' }).fill(text);
  await main.getByRole('button', { name: 'Review geometry' }).click();
  const done = main.page().getByText(`${expected} contours normalized by geometry service`);
  const refused = main.locator('.notice--error');
  await done.or(refused).first().waitFor({ timeout: 15000 });
  if (await refused.count()) throw new Error(`the review was refused: ${await refused.first().textContent()}`);
  return main.locator('.import-review');
}

// A refined run of the order shown, to its end; the notice it finished with is returned.
async function run_polygons(page, seconds = '2') {
  const shell = polygon_shell(page);
  await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill(seconds);
  await shell.getByRole('button', { name: 'Start optimization' }).click();
  const done = shell.getByText('Optimization complete. Your layout is ready.', { exact: true });
  const refused = shell.locator('.notice--error');
  await done.or(refused).first().waitFor({ timeout: 60000 });
  if (await refused.count()) throw new Error(`the calculation was refused: ${await refused.first().textContent()}`);
  await shell.locator('svg.polygon-sheet').waitFor({ timeout: 10000 });
}

// The run opened again from the calculation history of the project shown.
async function open_from_history(page, check) {
  const shell = polygon_shell(page);
  // the saved order has come back at start, so its load no longer replaces what is opened
  await shell.getByText('Saved', { exact: true }).waitFor({ timeout: 15000 });
  await shell.getByRole('button', { name: 'Calculation history' }).click();
  const dialog = page.getByRole('dialog', { name: 'Calculation history' });
  await dialog.waitFor();
  const row = dialog.locator('tbody tr').first();
  await row.waitFor({ timeout: 10000 });
  check((await row.textContent()).includes('completed'), `the run is not listed as completed: ${await row.textContent()}`);
  const jobId = await row.getAttribute('data-job-id');
  await row.getByRole('button', { name: 'Open result' }).click();
  await dialog.waitFor({ state: 'detached' });
  await shell.locator('svg.polygon-sheet .polygon-placement').first().waitFor({ timeout: 10000 });
  return jobId;
}

// The editor of one part, found by the id in its caption (there while its row is drawn whole).
const part_editor = (main, id) => main.locator('.polygon-part-editor', { has: main.page().locator('.polygon-part-editor__caption strong', { hasText: new RegExp(`^${id}$`) }) });

// A long order stored through the service, shown by the workspace's start-up load (the newest
// stored order); it is deleted again by `forget_order`, so that no later test starts from it.
async function show_stored_order(page, order, check) {
  await invoke(page, 'save_irregular_project', { project: order });
  const main = await open_polygons(page);
  await main.locator('.project-reference', { hasText: order.id }).waitFor({ timeout: 15000 });
  await part_editor(main, part_name(0)).waitFor();
  check((await main.locator('.polygon-review-summary .summary-tile').first().locator('strong').textContent()) === String(order.parts.length), 'the stored order is not the one shown');
  return main;
}

const forget_order = (page, id) => invoke(page, 'delete_saved_project', { family: 'polygons', id }).catch(() => {});

// What the page's React commits: for every part row and part editor drawn, whether it was drawn
// again (its element given new props) since `reset`. Installed before the page's script runs, as
// a developer tool is.
function count_part_redraws() {
  const props = new WeakMap();
  const redrawn = { rows: new Set(), editors: new Set() };
  const part_elements = (root) => {
    const found = [];
    const stack = [root.current];
    while (stack.length) {
      const fiber = stack.pop();
      if (!fiber) continue;
      const node = fiber.stateNode;
      if (fiber.tag === 5 && node instanceof Element && (node.classList.contains('polygon-part-row') || node.classList.contains('polygon-part-editor'))) found.push(fiber);
      stack.push(fiber.sibling, fiber.child);
    }
    return found;
  };
  window.__part_redraws = {
    reset() {
      redrawn.rows.clear();
      redrawn.editors.clear();
    },
    read: () => ({ rows: [...redrawn.rows], editors: [...redrawn.editors] }),
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE() {},
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    onCommitFiberRoot(_renderer, root) {
      for (const fiber of part_elements(root)) {
        const node = fiber.stateNode;
        const before = props.get(node);
        if (before !== undefined && before !== fiber.memoizedProps) {
          if (node.classList.contains('polygon-part-row')) redrawn.rows.add(node.dataset.row);
          else redrawn.editors.add(node.querySelector('.polygon-part-editor__caption strong')?.textContent ?? '?');
        }
        props.set(node, fiber.memoizedProps);
      }
    },
  };
}

// Two animation frames and a task after them: the commit of a key and the effects it ran are done.
const settled = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))));

export function register_polygon_tests({ test, open_page, check }) {
  test('polygon-workspace-order-editing', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const main = await open_polygons(page);
    await main.getByRole('heading', { name: 'Every shape has its place.' }).waitFor();
    const shell = page.locator('.app-shell', { has: page.locator('#irregular-workspace') });
    const summary = main.locator('.polygon-review-summary');
    check((await summary.locator('.status-pill').textContent()) === 'Ready to nest', 'the example order is not ready');
    check((await page.evaluate(() => localStorage.getItem('brivane.workspace-mode'))) === 'irregular', 'the mode was not stored');

    // clearances go into the order and its JSON document
    await shell.locator('summary', { hasText: 'Clearances' }).click();
    await shell.getByRole('spinbutton', { name: 'Kerf (mm)' }).fill('4');
    await shell.getByRole('spinbutton', { name: 'Part to boundary (mm)' }).fill('12');
    await main.locator('summary', { hasText: 'Project JSON' }).click();
    const documentArea = main.getByRole('textbox', { name: 'Irregular project JSON' });
    const doc = JSON.parse(await documentArea.inputValue());
    check(doc.kerf === 4 && doc.item_boundary_clearance === 12, `clearances in the document: ${doc.kerf}, ${doc.item_boundary_clearance}`);

    // clearing every orientation is reported by the order check and blocks the start
    const editor = main.locator('.polygon-part-editor').first();
    for (const angle of ['0°', '90°', '180°', '270°']) await editor.getByRole('checkbox', { name: angle, exact: true }).uncheck();
    await shell.locator('.sidebar-validation').getByText('Part l-profile needs at least one allowed orientation').waitFor();
    check(await shell.getByRole('button', { name: 'Start optimization' }).isDisabled(), 'start not blocked by an order without orientations');
    check((await summary.locator('.status-pill').textContent()) === 'Needs attention', 'summary does not ask for attention');
    await editor.getByRole('checkbox', { name: '90°', exact: true }).check();
    await shell.locator('.sidebar-validation').waitFor({ state: 'detached' });

    // an applied document replaces the order
    const edited = JSON.parse(await documentArea.inputValue());
    edited.id = 'browser-polygon-order';
    edited.parts[0].quantity = 5;
    await documentArea.fill(JSON.stringify(edited, null, 2));
    await main.getByRole('button', { name: 'Apply JSON' }).click();
    await main.getByText('Canonical project JSON applied for review').waitFor();
    check((await main.locator('.project-reference').textContent()) === 'browser-polygon-order', 'the applied id is not shown');
    check((await summary.locator('.summary-tile').nth(1).locator('strong').textContent()) === '5', 'total parts not updated');
    const thumbnail = editor.getByRole('img', { name: 'L profile contour' });
    check((await thumbnail.locator('polygon').getAttribute('transform')) === null, 'the thumbnail is not drawn in its contour\'s own frame');

    // the rectangle workspace and back: the polygon order stays as it was
    await shell.locator('.geometry-mode-picker').getByRole('button', { name: 'Rectangles' }).click();
    await page.getByRole('cell', { name: 'Side panel' }).first().waitFor();
    check(!(await main.isVisible()), 'the polygon workspace is still shown');
    await page.locator('.app-shell').first().locator('.geometry-mode-picker').getByRole('button', { name: 'Polygons' }).click();
    await main.waitFor();
    check((await main.locator('.project-reference').textContent()) === 'browser-polygon-order', 'the polygon order was lost on the way');
    await main.locator('.polygon-parts-card').scrollIntoViewIfNeeded();
    await shot(page);
    await context.close();
  });

  test('polygon-number-fields-keep-typed-keys', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const main = await open_polygons(page);
    const shell = polygon_shell(page);
    // each field emptied and typed into key by key, then left: it holds exactly what was typed
    const typed = async (field, text) => {
      await field.click();
      await field.press('Control+a');
      await field.press('Backspace');
      check((await field.inputValue()) === '', `an emptied field shows ${await field.inputValue()}`);
      await field.pressSequentially(text);
      check((await field.inputValue()) === text, `${text} typed into an emptied field shows ${await field.inputValue()}`);
      await field.press('Tab');
    };
    await typed(main.locator('.polygon-part-editor').first().getByRole('spinbutton', { name: 'Quantity' }), '20');
    await shell.locator('summary', { hasText: 'Clearances' }).click();
    await typed(shell.getByRole('spinbutton', { name: 'Kerf (mm)' }), '3');
    await typed(shell.getByRole('spinbutton', { name: 'Part to part (mm)' }), '15');
    await main.locator('summary', { hasText: 'Import shapes' }).click();
    const numerator = main.getByRole('spinbutton', { name: 'Scale numerator' });
    const denominator = main.getByRole('spinbutton', { name: 'Scale denominator' });
    await typed(numerator, '10');
    await typed(denominator, '4');
    check((await numerator.inputValue()) === '10' && (await denominator.inputValue()) === '4', `scale left at ${await numerator.inputValue()}/${await denominator.inputValue()}`);
    const doc = await project_document(main);
    check(doc.parts[0].quantity === 20, `quantity typed as 20 holds ${doc.parts[0].quantity}`);
    check(doc.kerf === 3 && doc.item_item_clearance === 15, `clearances typed as 3 and 15 hold ${doc.kerf} and ${doc.item_item_clearance}`);
    // the typed scale reaches the review
    const review = await review_geometry(main, '<svg xmlns="http://www.w3.org/2000/svg"><polygon id="a" points="0,0 40,0 0,40"/></svg>', 1);
    check((await review.locator('.import-review__summary strong').nth(2).textContent()) === '10/4', `review scale ${await review.locator('.import-review__summary strong').nth(2).textContent()}`);
    // an emptied quantity left empty stays empty, and the overview names it
    const quantity = main.locator('.polygon-part-editor').first().getByRole('spinbutton', { name: 'Quantity' });
    await quantity.click();
    await quantity.press('Control+a');
    await quantity.press('Backspace');
    await quantity.press('Tab');
    check((await quantity.inputValue()) === '', `an emptied quantity left as ${await quantity.inputValue()}`);
    await main.locator('.dataset-check', { hasText: 'Part l-profile quantity must be a whole number above 0' }).waitFor();
    await shot(page);
    await context.close();
  });

  test('polygon-workspace-strict-style-policy', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url, { strict_styles: true });
    const main = await open_polygons(page);
    await main.locator('summary', { hasText: 'Import shapes' }).click();
    await main.getByRole('textbox', { name: 'SVG or DXF source content' }).fill('<svg xmlns="http://www.w3.org/2000/svg"><polygon id="a" points="0,0 10,0 0,10"/></svg>');
    check(await main.getByRole('button', { name: 'Review geometry' }).isEnabled(), 'review not offered for a pasted document');
    await main.locator('summary', { hasText: 'Stock settings' }).click();
    await main.getByRole('img', { name: 'Stock preview polygon-sheet' }).waitFor();
    // the dashed usable outline is drawn by the style sheet, not by inline styles
    const dash = await main.locator('.stock-preview-usable').first().evaluate((el) => getComputedStyle(el).strokeDasharray);
    check(dash.replace(/px/g, '').replace(/,/g, ' ').replace(/\s+/g, ' ').trim() === '5 4', `usable outline dash: ${dash}`);
    await shot(page);
    const violations = await page.evaluate(() => window.__csp_violations);
    check(violations.length === 0, `policy violations: ${violations.join(', ')}`);
    await context.close();
  });

  test('polygon-workspace-slovak-dark', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const main = await open_polygons(page);
    await page.getByRole('button', { name: 'Slovenčina' }).first().click();
    await main.getByRole('heading', { name: 'Každý tvar má svoje miesto.' }).waitFor();
    await page.getByRole('button', { name: 'Tmavý' }).first().click();
    check((await page.locator('html').getAttribute('data-theme')) === 'dark', 'dark theme not set');
    await main.locator('summary', { hasText: 'Importovať tvary' }).click();
    await main.getByRole('button', { name: 'Skontrolovať geometriu' }).waitFor();
    await shot(page);
    await page.getByRole('button', { name: 'English' }).first().click();
    await page.getByRole('button', { name: 'Light' }).first().click();
    await context.close();
  });

  test('polygon-import-svg-and-dxf', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const main = await open_polygons(page);
    const tool = main.locator('.polygon-tool--import');
    await tool.locator('summary', { hasText: 'Import shapes' }).click();

    // two contours; the reviewer turns the second one away
    const svg = [
      '<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200" viewBox="0 0 300 200">',
      '  <polygon id="plate" points="10,10 130,10 130,70 10,70"/>',
      '  <polygon id="wedge" points="150,10 250,10 150,90"/>',
      '</svg>',
    ].join('\n');
    let review = await review_geometry(main, svg, 2);
    const rows = review.locator('.import-review__list li');
    check((await rows.count()) === 2, `${await rows.count()} review rows for two polygons`);
    check((await rows.nth(0).locator('strong').textContent()) === 'plate', 'first row is not the plate');
    // the plate does not start at the origin: moving it there is its one warning
    check((await rows.nth(0).locator('small').textContent()) === '4 vertices · 1 warning', `plate row: ${await rows.nth(0).locator('small').textContent()}`);
    check((await rows.nth(1).locator('small').textContent()) === '3 vertices · 1 warning', `wedge row: ${await rows.nth(1).locator('small').textContent()}`);
    check((await review.locator('.import-review__summary strong').nth(2).textContent()) === '1/1', 'svg review scale');
    await review.getByRole('button', { name: 'Add 2 accepted' }).waitFor();
    await rows.nth(1).getByRole('checkbox').uncheck();
    check((await rows.nth(1).getAttribute('class')) === 'rejected', 'the unchecked row is not marked rejected');
    await review.getByRole('button', { name: 'Add 1 accepted' }).click();
    await main.getByText('1 reviewed contour added to the project').waitFor();
    await review.waitFor({ state: 'detached' });

    // a DXF triangle at twice its drawn size
    await tool.getByRole('combobox', { name: 'Format' }).selectOption('dxf_lw_polyline');
    await tool.getByRole('spinbutton', { name: 'Scale numerator' }).fill('2');
    const dxf = ['0', 'SECTION', '2', 'ENTITIES', '0', 'LWPOLYLINE', '5', '2F', '8', '0', '90', '3', '70', '1', '10', '0', '20', '0', '10', '100', '20', '0', '10', '100', '20', '50', '0', 'ENDSEC', '0', 'EOF', ''].join('\n');
    review = await review_geometry(main, dxf, 1);
    check((await review.locator('.import-review__list li').count()) === 1, 'dxf review rows');
    check((await review.locator('.import-review__summary strong').nth(2).textContent()) === '2/1', 'dxf review scale');
    const dxfRow = (await review.locator('.import-review__list li small').textContent()) ?? '';
    check(dxfRow === '3 vertices · 0 warnings', `dxf row: ${dxfRow}`);
    await review.getByRole('button', { name: 'Add 1 accepted' }).click();
    await main.getByText('1 reviewed contour added to the project').waitFor();

    // the new part types, their provenance and the document
    const captions = await main.locator('.polygon-part-editor__caption').allTextContents();
    check(captions.length === 3, `${captions.length} part types after two imports`);
    check(captions[1] === 'plate 4 vertices · 120 × 60 mm', `imported plate: ${captions[1]}`);
    check(captions[2] === 'dxf-0-2F 3 vertices · 200 × 100 mm', `imported triangle: ${captions[2]}`);
    check((await main.locator('.polygon-review-summary .summary-tile').nth(0).locator('strong').textContent()) === '3', 'part types tile');
    const provenance = main.locator('.import-provenance__entry');
    check((await provenance.count()) === 2, `${await provenance.count()} provenance entries`);
    check((await provenance.nth(0).locator('.import-provenance__format').textContent()) === 'svg polygon', 'first provenance format');
    check((await provenance.nth(1).locator('.import-provenance__format').textContent()) === 'dxf lw polyline', 'second provenance format');
    check(((await provenance.nth(1).locator('span').first().textContent()) ?? '').startsWith('scale 2/1'), 'second provenance scale');
    // the format and its scale stand apart, not run together
    const format = await provenance.nth(0).locator('.import-provenance__format').boundingBox();
    const scale = await provenance.nth(0).locator('span').first().boundingBox();
    check(scale.x >= format.x + format.width + 3, `provenance scale starts at ${scale.x}, the format ends at ${format.x + format.width}`);
    // the record of a review is kept as the document was read, the turned-away contour included
    const warnings = await provenance.nth(0).locator('li').allTextContents();
    check(warnings.join('|') === 'plate: origin translated|wedge: origin translated', `svg provenance warnings: ${warnings}`);
    check((await provenance.nth(1).locator('li').count()) === 0, 'warnings listed for the dxf triangle');
    check((await main.locator('.polygon-review-summary .summary-tile').nth(4).locator('strong').textContent()) === '2', 'import warnings tile');
    const doc = await project_document(main);
    check(doc.parts.map((p) => p.id).join(',') === 'l-profile,plate,dxf-0-2F', `part ids: ${doc.parts.map((p) => p.id)}`);
    check(doc.parts[2].label === 'dxf:0:2F', `dxf part label ${doc.parts[2].label}`);
    check(doc.parts[1].quantity === 1 && doc.parts[1].allowed_orientations.length === 4, 'imported part defaults');
    check(doc.imports.length === 2 && doc.imports[0].format === 'svg_polygon' && doc.imports[1].format === 'dxf_lw_polyline', `imports: ${JSON.stringify(doc.imports)}`);
    check(doc.imports[0].source_identifiers.join(',') === 'plate,wedge' && doc.imports[0].svg_view_box.width === 300, `svg record: ${JSON.stringify(doc.imports[0])}`);
    check(doc.imports[1].coordinate_scale.numerator === 2 && doc.imports[1].coordinate_scale.denominator === 1 && doc.imports[1].svg_view_box === null, 'dxf record');
    check(doc.parts.every((p) => p.id !== 'wedge'), 'the rejected contour became a part');
    await main.locator('.import-provenance').scrollIntoViewIfNeeded();
    await shot(page);
    await context.close();
  });

  test('polygon-random-factory-order', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const main = await open_polygons(page);
    const shell = polygon_shell(page);

    // orientations and clearances reach the order's document
    await shell.locator('summary', { hasText: 'Clearances' }).click();
    await shell.getByRole('spinbutton', { name: 'Kerf (mm)' }).fill('3');
    await shell.getByRole('spinbutton', { name: 'Part to part (mm)' }).fill('6');
    await shell.getByRole('spinbutton', { name: 'Part to boundary (mm)' }).fill('9');
    const editor = main.locator('.polygon-part-editor').first();
    await editor.getByRole('checkbox', { name: '90°', exact: true }).uncheck();
    await editor.getByRole('checkbox', { name: '270°', exact: true }).uncheck();
    const edited = await project_document(main);
    check(edited.kerf === 3 && edited.item_item_clearance === 6 && edited.item_boundary_clearance === 9, `clearances: ${edited.kerf}/${edited.item_item_clearance}/${edited.item_boundary_clearance}`);
    check(JSON.stringify(edited.parts[0].allowed_orientations) === JSON.stringify([{ id: 0, angle_mdeg: 0 }, { id: 1, angle_mdeg: 180000 }]), `orientations: ${JSON.stringify(edited.parts[0].allowed_orientations)}`);

    // a generated order replaces the edited one (its discard is confirmed)
    const generate = async (seed) => {
      await shell.getByRole('button', { name: 'Random Factory' }).click();
      const dialog = page.getByRole('dialog', { name: 'Random Factory' });
      await dialog.waitFor();
      const field = dialog.getByRole('spinbutton', { name: 'Seed', exact: true });
      await field.fill(String(seed));
      await field.press('Tab');
      await dialog.getByRole('button', { name: 'Generate order' }).click();
      await dialog.waitFor({ state: 'detached', timeout: 15000 });
      const notice = main.locator('.notice[role="status"]');
      await notice.filter({ hasText: `from seed ${seed}` }).waitFor();
      return (await notice.locator('span').first().textContent()) ?? '';
    };
    const text = await generate(4242);
    const match = /^Random Factory created (\d+) part types and (\d+) instances from seed 4242$/.exec(text);
    check(match !== null, `generation notice: ${text}`);
    const tiles = main.locator('.polygon-review-summary .summary-tile');
    check((await tiles.nth(0).locator('strong').textContent()) === match[1], 'part types tile differs from the notice');
    check((await tiles.nth(1).locator('strong').textContent()) === match[2], 'total parts tile differs from the notice');
    check((await main.locator('.polygon-review-summary .status-pill').textContent()) === 'Ready to nest', 'the generated order is not ready');
    const first = await project_document(main);
    check(first.random_factory && first.random_factory.seed === 4242, `generator record: ${JSON.stringify(first.random_factory)}`);
    check(first.parts.length === Number(match[1]) && first.parts.every((p) => p.id !== 'l-profile'), 'the example parts are still there');
    // the same seed gives the same parts again
    await generate(4242);
    const again = await project_document(main);
    check(JSON.stringify(again.parts) === JSON.stringify(first.parts) && JSON.stringify(again.stock) === JSON.stringify(first.stock), 'the same seed gave another order');
    await shot(page);
    await context.close();
  });

  test('polygon-refined-run-and-exports', async ({ browser, url, shot }) => {
    // under the served policy without 'unsafe-inline'
    const { context, page } = await open_page(browser, url, { strict_styles: true });
    const main = await open_polygons(page);
    const id = await main.locator('.project-reference').textContent();
    await run_polygons(page);
    const sheet = main.locator('svg.polygon-sheet');
    const [, , , height] = (await sheet.getAttribute('viewBox')).split(' ');
    check(height === '500', `sheet height ${height}`);
    check((await sheet.locator('[transform]').count()) === 0, 'the sheet is not drawn in its own frame');
    check((await main.locator('.polygon-result .validation-pill').textContent()) === 'Independent validator passed', 'validity pill');
    const drawn = sheet.locator('g.polygon-placement');
    const count = await drawn.count();
    check(count > 0, 'no placements drawn');

    // a drawn part is chosen from the keyboard
    await drawn.first().focus();
    await drawn.first().press('Enter');
    const inspector = main.locator('.part-inspector');
    await inspector.waitFor();
    check((await inspector.locator('strong').textContent()) === (await drawn.first().getAttribute('aria-label')), 'the inspector shows another part');
    check((await sheet.locator('g.polygon-placement[aria-pressed="true"]').count()) === 1, 'the chosen part is not marked');

    const [json] = await Promise.all([page.waitForEvent('download'), main.getByRole('button', { name: 'Export JSON' }).click()]);
    check(json.suggestedFilename() === `${id}-quick-2026.json`, `json file name ${json.suggestedFilename()}`);
    const result = JSON.parse(readFileSync(await json.path(), 'utf8'));
    check(result.project_id === id && result.refined && Array.isArray(result.refined.sheets), 'the exported document is not the job result');
    const placements = result.refined.sheets[0].placements;
    check(placements.length === count, `${count} drawn of ${placements.length} placements`);

    const [svg] = await Promise.all([page.waitForEvent('download'), main.getByRole('button', { name: 'Export SVG' }).click()]);
    check(svg.suggestedFilename() === `${id}-${result.refined.decoder}-sheet-1.svg`, `svg file name ${svg.suggestedFilename()}`);
    const drawing = readFileSync(await svg.path(), 'utf8');
    check(!drawing.includes('transform='), 'the exported sheet is not drawn in its own frame');
    check((drawing.match(/<path /g) ?? []).length === placements.length, `${(drawing.match(/<path /g) ?? []).length} paths for ${placements.length} placements`);
    for (const p of placements) check(drawing.includes(`data-part-instance="${p.part_instance_id}"`), `placement ${p.part_instance_id} not in the drawing`);
    const violations = await page.evaluate(() => window.__csp_violations);
    check(violations.length === 0, `policy violations: ${violations.join(', ')}`);
    await shot(page);
    await context.close();
  });

  // follows the run above: the saved order comes back at start and its run is in the history
  test('polygon-run-reopened-from-history', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const main = await open_polygons(page);
    await open_from_history(page, check);
    const shell = polygon_shell(page);
    check((await shell.getByRole('button', { name: 'Results' }).getAttribute('aria-pressed')) === 'true', 'results view not shown');
    await main.getByText('Optimization complete. Your layout is ready.', { exact: true }).waitFor();
    check((await main.locator('.polygon-result .validation-pill').textContent()) === 'Independent validator passed', 'validity pill of the reopened run');
    await main.getByRole('heading', { name: 'Your nesting results' }).waitFor();
    await shot(page);
    await context.close();
  });

  for (const [theme, language, heading] of [
    ['dark', 'en', 'Your nesting results'],
    ['light', 'sk', 'Výsledky rozloženia'],
    ['dark', 'sk', 'Výsledky rozloženia'],
  ]) {
    test(`polygon-results-${theme}-${language}`, async ({ browser, url, shot }) => {
      const { context, page } = await open_page(browser, url);
      await open_polygons(page);
      await open_from_history(page, check);
      await page.evaluate(([t, l]) => {
        localStorage.setItem('brivane.theme', t);
        localStorage.setItem('brivane.language', l);
      }, [theme, language]);
      await page.reload();
      // the last opened run comes back by itself
      const main = page.locator('#irregular-workspace');
      await main.locator('svg.polygon-sheet .polygon-placement').first().waitFor({ timeout: 20000 });
      await main.getByRole('heading', { name: heading }).waitFor();
      check((await page.locator('html').getAttribute('data-theme')) === theme, 'theme not applied');
      await shot(page);
      await context.close();
    });
  }

  // The polygon TreePacker chosen in the Solve card: the external solver runs the order to its end
  // and its layout is drawn, validated and exported with the external run record.
  test('polygon-treepacker-run', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const main = await open_polygons(page);
    const shell = polygon_shell(page);
    // a generated order of several part types
    await shell.getByRole('button', { name: 'Random Factory' }).click();
    const dialog = page.getByRole('dialog', { name: 'Random Factory' });
    await dialog.waitFor();
    const seedField = dialog.getByRole('spinbutton', { name: 'Seed', exact: true });
    await seedField.fill('77');
    await seedField.press('Tab');
    await dialog.getByRole('button', { name: 'Generate order' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 15000 });
    await main.locator('.notice[role="status"]').filter({ hasText: 'from seed 77' }).waitFor();
    const id = await main.locator('.project-reference').textContent();
    const doc = await project_document(main);
    const parts = doc.parts.reduce((n, p) => n + p.quantity, 0);
    check(doc.parts.length > 1 && parts > 3, `generated order of ${parts} parts`);
    const select = shell.getByRole('combobox', { name: 'Algorithm' });
    await shell.locator('option[value="tree_packer"]:not([disabled])').waitFor({ state: 'attached', timeout: 15000 });
    await select.selectOption('tree_packer');
    await shell.getByText('Native nesting optimizes sheet count and offcuts.').waitFor();
    await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('20');
    await shell.getByRole('button', { name: 'Start optimization' }).click();
    const done = shell.getByText('Optimization complete. Your layout is ready.', { exact: true });
    const refused = shell.locator('.notice--error');
    await done.or(refused).first().waitFor({ timeout: 60000 });
    if (await refused.count()) throw new Error(`the TreePacker run was refused: ${await refused.first().textContent()}`);
    const card = main.locator('.selected-run');
    await card.locator('svg.polygon-sheet .polygon-placement').first().waitFor({ timeout: 10000 });
    check((await card.locator('.eyebrow').first().textContent()) === 'TreePacker result', `card title ${await card.locator('.eyebrow').first().textContent()}`);
    check((await card.locator('.validation-pill').textContent()) === 'Validated layout', `validity ${await card.locator('.validation-pill').textContent()}`);

    const sheets = card.locator('svg.polygon-sheet');
    let drawn = 0;
    for (let i = 0; i < (await sheets.count()); i += 1) drawn += await sheets.nth(i).locator('.polygon-placement').count();
    check(drawn > 0 && drawn <= parts, `${drawn} parts drawn of ${parts}`);
    const placed = await card.locator('.metric-tile').first().textContent();
    check(placed.includes(`${parts} / ${parts}`), `parts placed tile: ${placed}`);

    const [svg] = await Promise.all([page.waitForEvent('download'), card.locator('.result-toolbar').getByRole('button', { name: 'Export SVG' }).click()]);
    check(svg.suggestedFilename().startsWith(id), `svg file name ${svg.suggestedFilename()}`);
    const drawing = readFileSync(await svg.path(), 'utf8');
    check(drawing.includes('<svg') && drawing.includes('</svg>'), 'the export is not an SVG document');
    const [json] = await Promise.all([page.waitForEvent('download'), card.locator('.result-toolbar').getByRole('button', { name: 'Export JSON' }).click()]);
    check(json.suggestedFilename() === `${id}-tree_packer.json`, `json file name ${json.suggestedFilename()}`);
    // the run as the page holds it: the external solver's record and a layout of every part
    const exported = JSON.parse(readFileSync(await json.path(), 'utf8'));
    check(exported.algorithm === 'tree_packer' && exported.family === 'polygons', `run ${exported.family} ${exported.algorithm}`);
    check(exported.external && exported.external.objective === 'bin-packing-with-leftovers', `external objective ${exported.external?.objective}`);
    check(exported.solution.validation.valid === true, 'the layout is not valid');
    const placements = exported.solution.sheets.reduce((n, sheet) => n + sheet.placements.length, 0);
    check(placements === parts && exported.solution.unplaced_part_ids.length === 0, `${placements} placements of ${parts} parts`);
    check(exported.external.integer_grid_guard_units === 0 || exported.external.integer_grid_guard_units === 2, 'grid guard');
    for (const sheet of exported.solution.sheets) {
      for (const p of sheet.placements) check(drawing.includes(p.part_instance_id), `placement ${p.part_instance_id} is not in the export`);
    }
    await shot(page);
    await context.close();
  });

  test('polygon-long-part-list-reaches-every-part', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const order = pentagon_order(300, 'browser-pentagons-300');
    try {
      const main = await show_stored_order(page, order, check);
      const shell = polygon_shell(page);
      const list = main.locator('.polygon-part-list');
      // only the rows near the view are editors; every part keeps a row with its id, which the
      // browser's search of the page finds
      const drawn = await list.locator('.polygon-part-editor').count();
      check(drawn > 0 && drawn < order.parts.length, `${drawn} part editors drawn for ${order.parts.length} parts`);
      const text = (await list.textContent()) ?? '';
      const missing = order.parts.filter((p) => !text.includes(p.id)).map((p) => p.id);
      check(missing.length === 0, `parts without a row in the list: ${missing.slice(0, 5).join(', ')}`);
      const columns = await list.locator('.polygon-part-row').first().locator('.polygon-part-editor').count();

      // the keyboard walks from part to part into rows that were not drawn (label, quantity and
      // four orientations each): each row is drawn before the focus reaches it
      const beyond = drawn + 2 * columns;
      check((await part_editor(main, part_name(beyond)).count()) === 0, `${part_name(beyond)} is drawn before the keyboard reaches it`);
      await part_editor(main, part_name(0)).getByRole('textbox', { name: 'Label' }).focus();
      for (let i = 1; i <= beyond; i += 1) {
        await part_editor(main, part_name(i)).waitFor();
        for (let k = 0; k < 6; k += 1) await page.keyboard.press('Tab');
        const at = await page.evaluate(() => document.activeElement?.closest('.polygon-part-editor')?.querySelector('.polygon-part-editor__caption strong')?.textContent ?? null);
        check(at === part_name(i), `six keys after part ${i - 1} the focus is in ${at}`);
      }

      // the last row, scrolled to, edited, saved, and read back after a reload
      const last = order.parts.length - 1;
      await main.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
      const editor = part_editor(main, part_name(last));
      await editor.waitFor();
      await editor.getByRole('textbox', { name: 'Label' }).fill('the last pentagon');
      await editor.getByRole('spinbutton', { name: 'Quantity' }).fill('7');
      await editor.getByRole('spinbutton', { name: 'Quantity' }).press('Tab');
      await editor.getByRole('checkbox', { name: '270°', exact: true }).uncheck();
      await shell.getByRole('button', { name: 'Save', exact: true }).click();
      await shell.getByText(`Polygon project ${order.id} saved`).waitFor();
      const stored = (await invoke(page, 'get_irregular_project', { id: order.id })).parts[last];
      check(stored.label === 'the last pentagon' && stored.quantity === 7, `stored last part: ${JSON.stringify(stored).slice(0, 200)}`);
      check(JSON.stringify(stored.allowed_orientations.map((o) => o.angle_mdeg)) === '[0,90000,180000]', `stored orientations ${JSON.stringify(stored.allowed_orientations)}`);

      // the page opens again on the polygon workspace, whose start-up load shows the stored order
      await page.reload();
      const again = page.locator('#irregular-workspace');
      await again.locator('.project-reference', { hasText: order.id }).waitFor({ timeout: 15000 });
      await again.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
      const read = part_editor(again, part_name(last));
      await read.waitFor();
      check((await read.getByRole('textbox', { name: 'Label' }).inputValue()) === 'the last pentagon', 'the last label was not read back');
      check((await read.getByRole('spinbutton', { name: 'Quantity' }).inputValue()) === '7', 'the last quantity was not read back');
      check(!(await read.getByRole('checkbox', { name: '270°', exact: true }).isChecked()) && (await read.getByRole('checkbox', { name: '180°', exact: true }).isChecked()), 'the last orientations were not read back');
      await shot(page);
    } finally {
      await forget_order(page, order.id);
    }
    await context.close();
  });

  test('polygon-time-limit-key-redraws-no-part-row', async ({ browser, url, shot }) => {
    // a page of its own, with the commit counter installed before the interface starts
    const context = await browser.newContext({ viewport: { width: 1500, height: 940 } });
    const page = await context.newPage();
    page.on('dialog', (dialog) => dialog.accept());
    await page.addInitScript(count_part_redraws);
    await page.goto(url);
    await page.getByText('Solver ready').first().waitFor({ timeout: 15000 });
    const order = pentagon_order(60, 'browser-pentagons-60');
    try {
      const main = await show_stored_order(page, order, check);
      const shell = polygon_shell(page);
      const list = main.locator('.polygon-part-list');
      await list.evaluate((el) => {
        window.__list_changes = 0;
        new MutationObserver((changes) => (window.__list_changes += changes.length)).observe(el, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      const limit = shell.getByRole('spinbutton', { name: 'Time limit (seconds)' });
      await limit.click();
      await settled(page);
      await page.evaluate(() => window.__part_redraws.reset());
      for (const key of ['1', '2', 'Backspace']) await limit.press(key);
      await settled(page);
      const quiet = await page.evaluate(() => ({ ...window.__part_redraws.read(), changes: window.__list_changes }));
      check((await limit.inputValue()).endsWith('1'), `the time limit reads ${await limit.inputValue()}`);
      check(quiet.rows.length === 0 && quiet.editors.length === 0, `keys in the time limit drew part rows ${quiet.rows} and editors ${quiet.editors}`);
      check(quiet.changes === 0, `keys in the time limit changed the part list ${quiet.changes} times`);

      // the counter sees a redraw: a key in a part's label draws that part's row again, and no other
      await page.evaluate(() => window.__part_redraws.reset());
      await part_editor(main, part_name(1)).getByRole('textbox', { name: 'Label' }).press('End');
      await part_editor(main, part_name(1)).getByRole('textbox', { name: 'Label' }).press('x');
      await settled(page);
      const edited = await page.evaluate(() => window.__part_redraws.read());
      const columns = await list.locator('.polygon-part-row').first().locator('.polygon-part-editor').count();
      const own_row = Array.from({ length: columns }, (_, k) => part_name(k)).sort();
      check(JSON.stringify(edited.rows) === '["0"]', `a key in the label of ${part_name(1)} drew the rows ${edited.rows}`);
      check(JSON.stringify([...edited.editors].sort()) === JSON.stringify(own_row), `a key in the label of ${part_name(1)} drew the editors ${edited.editors}`);
      await shot(page);
    } finally {
      await forget_order(page, order.id);
      await context.close();
    }
  });

  // the last polygon test, so no later one starts from the short order it saves
  test('polygon-shortage-shows-the-partial-layout', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const main = await open_polygons(page);
    const shell = polygon_shell(page);
    // one sheet and far more parts than it holds
    await main.locator('summary', { hasText: 'Project JSON' }).click();
    const documentArea = main.getByRole('textbox', { name: 'Irregular project JSON' });
    const edited = JSON.parse(await documentArea.inputValue());
    edited.stock = [{ ...edited.stock[0], available_quantity: 1 }];
    edited.id = 'browser-polygon-shortage';
    edited.parts[0].quantity = 40;
    await documentArea.fill(JSON.stringify(edited, null, 2));
    await main.getByRole('button', { name: 'Apply JSON' }).click();
    await main.getByText('Canonical project JSON applied for review').waitFor();
    await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('3');
    await shell.getByRole('button', { name: 'Start optimization' }).click();
    const notice = shell.getByRole('status').filter({ hasText: /Optimization (finished|complete)/ });
    const refused = shell.locator('.notice--error');
    await notice.or(refused).first().waitFor({ timeout: 60000 });
    const text = (await notice.or(refused).first().textContent()) ?? '';
    const announced = /^Optimization finished with an incomplete layout: (\d+) of (\d+) parts placed\./.exec(text);
    check(announced !== null, `a layout short of parts was announced as: ${text}`);
    check(await notice.first().evaluate((el) => el.classList.contains('notice--warning')), 'the incomplete layout is not announced as a warning');
    await shell.locator('svg.polygon-sheet .polygon-placement').first().waitFor({ timeout: 10000 });
    // the tile counts what the sheet holds against the order, and the layout is valid as far as it goes
    const [, placed, requested] = announced;
    check(Number(placed) > 0 && Number(placed) < Number(requested), `${placed} of ${requested} placed`);
    const tile = main.locator('.polygon-run-metrics .metric-tile', { hasText: 'Parts placed' });
    check((await tile.locator('strong').textContent()) === `${placed} / ${requested}`, `parts placed tile: ${await tile.textContent()}`);
    const pill = (await main.locator('.polygon-result .validation-pill').textContent()) ?? '';
    check(pill === 'Validated partial layout', `a valid layout short of parts carries the badge ${pill}`);
    check((await main.locator('.polygon-result .validation-pill.partial').count()) === 1, 'the partial badge is not in the partial style');
    check((await main.locator('svg.polygon-sheet .polygon-placement').count()) === Number(placed), 'the sheet does not draw every placed part');
    await shot(page);
    await context.close();
  });
}
