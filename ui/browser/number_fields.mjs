// Browser tests of the editors' number fields: a field keeps what was typed, the order check names
// the stock sheet or part and the field until it is mended, and nothing is saved or started meanwhile.
import { open_workspace, use_example } from './flow.mjs';

// Which save commands the page sends while `body` runs.
async function saves_during(page, body) {
  const sent = [];
  const record = (request) => {
    if (['/api/invoke/save_project', '/api/invoke/save_irregular_project'].includes(new URL(request.url()).pathname)) sent.push(request.url());
  };
  page.on('request', record);
  try {
    await body();
  } finally {
    page.off('request', record);
  }
  return sent;
}

// What the field shows once left: an entry Chromium cannot read as a number reads as '' with the
// typed text still shown, which the input reports as a bad input.
async function check_shown(check, field, typed) {
  const [value, bad] = await field.evaluate((el) => [el.value, el.validity.badInput]);
  if (typed === '12e') check(value === '' && bad, `"12e" typed and left shows ${JSON.stringify(value)} (bad input ${bad})`);
  else if (typed === 'abc') check(value === '', `"abc" typed and left shows ${JSON.stringify(value)}`);
  else check(value === typed, `${JSON.stringify(typed)} typed and left shows ${JSON.stringify(value)}`);
}

export function number_field_tests({ test, open_page, check, type_over }) {
  test('editor-number-fields-are-refused-by-name-until-mended', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await use_example(page);
    const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
    const overview = page.locator('#rectangular-workspace .dataset-overview');
    const start = page.getByRole('button', { name: 'Start optimization' });
    const part_width = 'Part side-panel width must be a whole number above 0';
    const cases = [
      [/Parts/, 'Side panel Width', '', part_width],
      [/Parts/, 'Side panel Width', 'abc', part_width],
      [/Parts/, 'Side panel Width', '12e', part_width],
      [/Parts/, 'Side panel Width', '720.5', part_width],
      [/Parts/, 'Side panel Width', '-5', 'Every part needs an ID, positive dimensions, and quantity'],
      [/Parts/, 'Brace Qty', '2.5', 'Part brace quantity must be a whole number above 0'],
      [/Stock/, 'Width', '720.5', 'Stock sheet-2440x1220 width must be a whole number above 0'],
      [/Stock/, 'Quantity (0 = unlimited)', '-1', 'Stock sheet-2440x1220 quantity must be a whole number, 0 or more'],
      [/Stock/, 'Cost units', '-3', 'Stock sheet-2440x1220 cost must be a number, 0 or more'],
      [/Stock/, 'Horizontal margin', '-5', 'Stock sheet-2440x1220 horizontal margin must be a whole number, 0 or more'],
      [/Stock/, 'Vertical margin', '', 'Stock sheet-2440x1220 vertical margin must be a whole number, 0 or more'],
      [/General/, 'Kerf / spacing', '12e', 'Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers'],
      [/Machine/, 'Cut speed (mm/min)', 'abc', 'Cut speed must be a whole number, 0 or more'],
      [/Machine/, 'Pierce time (ms)', '-5', 'Pierce time must be a whole number, 0 or more'],
    ];
    const edit = async (section, name, text, left) => {
      await page.getByRole('button', { name: 'Edit dataset' }).click();
      await editor.getByRole('button', { name: section }).click();
      const field = editor.getByRole('spinbutton', { name, exact: true }).first();
      const before = await field.inputValue();
      await type_over(field, text);
      await field.press('Tab');
      await left(field);
      await page.keyboard.press('Escape');
      await editor.waitFor({ state: 'detached' });
      return before;
    };
    for (const [section, name, typed, text] of cases) {
      const before = await edit(section, name, typed, (field) => check_shown(check, field, typed));
      await overview.locator('.dataset-check', { hasText: text }).waitFor();
      await overview.getByText('Needs attention').waitFor();
      await page.locator('.sidebar-action .sidebar-validation', { hasText: text }).waitFor();
      check(await start.isDisabled(), `${name} typed as ${JSON.stringify(typed)} does not block the start`);
      const sent = await saves_during(page, async () => {
        await page.getByRole('button', { name: 'Save', exact: true }).click();
        await page.locator('.notice--error', { hasText: text }).waitFor();
      });
      check(sent.length === 0, `${name} typed as ${JSON.stringify(typed)} was sent to be saved`);
      await page.getByRole('button', { name: 'Dismiss notification' }).click();
      // mended, the order is ready again
      await edit(section, name, before, async () => {});
      await overview.getByText('Dataset is valid and ready for optimization.').waitFor();
      await overview.getByText('Ready to nest').waitFor();
    }
    // the text is in the page's language
    await edit(/Stock/, 'Horizontal margin', '-5', async () => {});
    await page.getByRole('button', { name: 'Slovenčina' }).first().click();
    await overview.locator('.dataset-check', { hasText: 'Vodorovný okraj materiálu sheet-2440x1220 musí byť celé číslo, 0 alebo viac' }).waitFor();
    await shot(page);
    await page.getByRole('button', { name: 'English' }).first().click();
    await overview.locator('.dataset-check', { hasText: 'Stock sheet-2440x1220 horizontal margin must be a whole number, 0 or more' }).waitFor();
    await context.close();
  });

  test('polygon-stock-fields-are-refused-by-name-until-mended', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_workspace(page, '#irregular-workspace', 'Polygons');
    const main = shell.locator('#irregular-workspace');
    await shell.getByText('More project actions').click();
    await shell.getByRole('button', { name: 'Use example' }).click();
    await main.locator('summary', { hasText: 'Stock settings' }).click();
    const overview = main.locator('.dataset-overview');
    const start = shell.getByRole('button', { name: 'Start optimization' });
    const cases = [
      ['Width', '720.5', 'Stock polygon-sheet width must be a whole number above 0'],
      ['Height', '', 'Stock polygon-sheet height must be a whole number above 0'],
      ['Quantity (0 = unlimited)', '-1', 'Stock polygon-sheet quantity must be a whole number, 0 or more'],
      ['Horizontal margin', '-5', 'Stock polygon-sheet horizontal margin must be a whole number, 0 or more'],
      ['Cost units', 'abc', 'Stock polygon-sheet cost must be a number, 0 or more'],
      ['Vertical margin', '12e', 'Stock polygon-sheet vertical margin must be a whole number, 0 or more'],
    ];
    for (const [name, typed, text] of cases) {
      const field = main.getByRole('spinbutton', { name, exact: true }).first();
      const before = await field.inputValue();
      await type_over(field, typed);
      await field.press('Tab');
      await check_shown(check, field, typed);
      await overview.locator('.dataset-check', { hasText: text }).waitFor();
      await overview.getByText('Needs attention').waitFor();
      check(await start.isDisabled(), `a polygon stock ${name} typed as ${JSON.stringify(typed)} does not block the start`);
      const sent = await saves_during(page, async () => {
        await shell.getByRole('button', { name: 'Save', exact: true }).click();
        // the save reads the project document first, whose reader names the field in its own words
        await shell.locator('.notice--error', { hasText: new RegExp(`^(${text}|Invalid project field stock\\[0\\]\\.)`) }).waitFor();
      });
      check(sent.length === 0, `a polygon stock ${name} typed as ${JSON.stringify(typed)} was sent to be saved`);
      await shell.getByRole('button', { name: 'Dismiss notification' }).click();
      await type_over(field, before);
      await field.press('Tab');
      await overview.getByText('Ready to nest').waitFor();
    }
    await shot(page);
    await context.close();
  });

  test('remnant-form-fields-are-refused-by-name-until-mended', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await page.locator('summary', { hasText: 'Material inventory' }).click();
    await page.getByRole('button', { name: 'Manage material stock' }).click();
    const inventory = page.getByRole('dialog', { name: 'Material inventory' });
    await inventory.getByRole('textbox', { name: 'ID' }).fill('R-typed');
    await inventory.getByRole('textbox', { name: 'Material' }).fill('birch-18mm');
    const add = inventory.getByRole('button', { name: 'Add remnant' });
    for (const [name, typed, text] of [
      ['Width', 'abc', 'Remnant width must be a whole number above 0'],
      ['Height', '720.5', 'Remnant height must be a whole number above 0'],
      ['Quantity', '-5', 'Remnant quantity must be a whole number above 0'],
      ['Quantity', '12e', 'Remnant quantity must be a whole number above 0'],
    ]) {
      const field = inventory.getByRole('spinbutton', { name, exact: true });
      const before = await field.inputValue();
      await type_over(field, typed);
      await field.press('Tab');
      await check_shown(check, field, typed);
      await inventory.locator('.remnant-form .sidebar-validation', { hasText: text }).waitFor();
      check(await add.isDisabled(), `a remnant ${name} typed as ${JSON.stringify(typed)} can be added`);
      await type_over(field, before);
      await field.press('Tab');
      await inventory.locator('.remnant-form .sidebar-validation').waitFor({ state: 'detached' });
    }
    check(await add.isEnabled(), 'the mended remnant form cannot be added');
    await shot(page);
    await page.keyboard.press('Escape');
    await context.close();
  });
}
