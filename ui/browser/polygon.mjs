// Browser tests of the polygon workspace; run.mjs registers them with its own helpers.

// The polygon workspace of a freshly loaded interface, opened from the top bar.
async function open_polygons(page) {
  await page.locator('.geometry-mode-picker').getByRole('button', { name: 'Polygons' }).first().click();
  const main = page.locator('#irregular-workspace');
  await main.waitFor();
  return main;
}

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
    check((await thumbnail.locator('polygon').getAttribute('transform')) === 'matrix(1 0 0 -1 0 150)', 'thumbnail not drawn with the y axis up');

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
}
