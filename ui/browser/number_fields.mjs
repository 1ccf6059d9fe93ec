// Browser tests of the editors' number fields: a field keeps what was typed, the order check names
// the stock sheet or part and the field until it is mended, and nothing is saved or started meanwhile.
import { invoke, open_workspace, use_example } from './flow.mjs';

const save_commands = ['/api/invoke/save_project', '/api/invoke/save_irregular_project', '/api/invoke/save_box_project'];

// Which of `paths` the page sends while `body` runs.
async function sent_during(page, paths, body) {
  const sent = [];
  const record = (request) => {
    const path = new URL(request.url()).pathname;
    if (paths.includes(path)) sent.push(path);
  };
  page.on('request', record);
  try {
    await body();
  } finally {
    page.off('request', record);
  }
  return sent;
}

// Which save commands the page sends while `body` runs.
const saves_during = (page, body) => sent_during(page, save_commands, body);

// What the field shows once left: every key typed, text without a number too (a text field, so
// no browser drops a key), or the number held where the field shows it otherwise (`shown`).
async function check_shown(check, field, typed, shown = typed) {
  const value = await field.inputValue();
  check(value === shown, `${JSON.stringify(typed)} typed and left shows ${JSON.stringify(value)}, not ${JSON.stringify(shown)}`);
}

// The example order as a new project of the workspace, stored once so that every refusal after
// it can be seen to leave it as it was: its id and its stored form.
async function store_example(page, shell, saved, command) {
  await shell.getByText('More project actions').click();
  await shell.getByRole('button', { name: 'Use example' }).click();
  await shell.getByRole('button', { name: 'Save', exact: true }).click();
  await saved.waitFor({ timeout: 10000 });
  const id = await shell.locator('.project-reference').first().textContent();
  return { id, stored: await invoke(page, command, { id }) };
}

// What the table driver works with in a workspace: its overview and the line of its check, the
// start and save buttons, where a refused save is told, and how a refusal is dismissed.
function editor_of(shell, name, overview, check_line, refusal, ready, type_over, dismiss) {
  return {
    name,
    overview,
    check_line,
    start: shell.getByRole('button', { name: 'Start optimization' }),
    save: shell.getByRole('button', { name: 'Save', exact: true }),
    refusal,
    dismiss,
    type_over,
    ready: () => overview.getByText(ready).waitFor(),
  };
}

// A box table cell by its place, found by its English name: the Slovak one differs.
async function box_cell(main, name) {
  const index = await main.getByRole('spinbutton', { name, exact: true }).evaluate((el) => [...el.closest('#box-workspace').querySelectorAll('input[role="spinbutton"]')].indexOf(el));
  return () => main.locator('input[role="spinbutton"]').nth(index);
}

// The entries every field of an editor is tried with; a case names the field's text for each
// entry the order cannot hold ("2.5" only where the field counts whole units, "0" only where it
// counts from 1), and null for one the order holds (typed, seen ready, never saved).
const entries = ['', 'abc', '2.5', '-5', '0', '99999999999'];

// Runs an editor's table in one page session: each entry is typed into its field and left, seen
// refused (or, where the order holds it, ready), and the field is mended again.
async function refuse_table(page, check, editor, rows) {
  for (const { field, texts } of rows) {
    const input = field();
    const before = await input.inputValue();
    for (const [typed, text] of texts) {
      const label = `${editor.name}: ${await input.getAttribute('aria-label') ?? ''} typed as ${JSON.stringify(typed)}`;
      await editor.type_over(input, typed);
      await input.press('Tab');
      await check_shown(check, input, typed);
      if (text === null) {
        await editor.ready();
      } else {
        await refused(page, check, editor, label, text);
      }
      await editor.type_over(input, before);
      await input.press('Tab');
      await editor.ready();
    }
  }
}

// An entry the order cannot hold: the overview names it, start is disabled, and Save is refused
// with the same text and sends nothing.
async function refused(page, check, editor, label, text) {
  const line = editor.overview.locator(editor.check_line).first();
  await editor.overview.locator(editor.check_line, { hasText: text }).first().waitFor();
  check((await line.textContent()).trim() === text, `${label}: the overview reads ${await line.textContent()}`);
  check(await editor.start.isDisabled(), `${label} does not block the start`);
  const sent = await saves_during(page, async () => {
    await editor.save.click();
    await editor.refusal.filter({ hasText: text }).first().waitFor();
  });
  check(sent.length === 0, `${label} was sent to be saved`);
  await editor.dismiss?.();
}

// `settings_test` registers the tests of the calculation settings with another group, so the two
// shards stay even.
export function number_field_tests({ test, settings_test = test, open_page, check, type_over }) {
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
      // beyond what the order holds: 10^6 part instances, u32 stock counts, safe-integer costs
      [/Parts/, 'Brace Qty', '99999999999', 'Part brace quantity must be at most 1000000'],
      [/Stock/, 'Quantity (0 = unlimited)', '99999999999', 'Stock sheet-2440x1220 quantity must be at most 4294967295'],
      [/Stock/, 'Cost units', '99999999999', 'Stock sheet-2440x1220 cost must be at most 9007199254.74'],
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

  test('polygon-number-fields-are-refused-by-name-until-mended', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    // what the page writes to its console meanwhile: a preview drawn from an entry without a
    // number would be refused by the SVG reader there
    const console_errors = [];
    const listen = (message) => {
      if (message.type() === 'error') console_errors.push(message.text());
    };
    page.on('console', listen);
    const shell = await open_workspace(page, '#irregular-workspace', 'Polygons');
    const main = shell.locator('#irregular-workspace');
    const { id, stored } = await store_example(page, shell, shell.getByText('Saved', { exact: true }), 'get_irregular_project');
    const overview = main.locator('.dataset-overview');
    const editor = editor_of(shell, 'polygon', overview, '.dataset-check', shell.locator('.notice--error'), 'Ready to nest', type_over, () =>
      shell.getByRole('button', { name: 'Dismiss notification' }).click(),
    );
    const whole_from_1 = (field, most) => [['', `${field} must be a whole number above 0`], ['abc', `${field} must be a whole number above 0`], ['2.5', `${field} must be a whole number above 0`], ['-5', `${field} must be a whole number above 0`], ['0', `${field} must be a whole number above 0`], ['99999999999', `${field} must be at most ${most}`]];
    const whole_from_0 = (field, most) => [['', `${field} must be a whole number, 0 or more`], ['abc', `${field} must be a whole number, 0 or more`], ['2.5', `${field} must be a whole number, 0 or more`], ['-5', `${field} must be a whole number, 0 or more`], ['0', null], ['99999999999', `${field} must be at most ${most}`]];
    check(entries.length === 6, 'the entries tried');
    // the part cards
    const quantity = main.locator('.polygon-part-editor').getByRole('spinbutton', { name: 'Quantity', exact: true });
    const counted = async (shown) => {
      const tile = await main.locator('.summary-tile', { hasText: 'Total parts' }).locator('strong').textContent();
      const badge = await shell.locator('[data-sidebar-section="dataset"] summary span').first().textContent();
      check(tile === shown && badge === `${shown} parts`, `the counters read ${tile} and ${badge}, not ${shown}`);
    };
    await type_over(quantity, '-5');
    await quantity.press('Tab');
    await overview.getByText('Needs attention').waitFor();
    await counted('—');
    await type_over(quantity, '3');
    await quantity.press('Tab');
    await editor.ready();
    await counted('3');
    await refuse_table(page, check, editor, [{ field: () => quantity, texts: whole_from_1('Part l-profile quantity', 4294967295) }]);
    // the clearances
    await shell.locator('.settings-card summary', { hasText: 'Clearances' }).click();
    await refuse_table(
      page,
      check,
      editor,
      [
        ['Kerf (mm)', 'Kerf'],
        ['Part to part (mm)', 'Part to part clearance'],
        ['Part to boundary (mm)', 'Part to boundary clearance'],
      ].map(([name, field]) => ({ field: () => shell.getByRole('spinbutton', { name, exact: true }), texts: whole_from_0(field, 1000000000) })),
    );
    // the stock section: polygon geometry holds 10^9 at most, a stock count u32, a cost safe micro-units
    await main.locator('summary', { hasText: 'Stock settings' }).click();
    const stock = (name) => () => main.getByRole('spinbutton', { name, exact: true }).first();
    const sheet = 'Stock polygon-sheet';
    await refuse_table(page, check, editor, [
      { field: stock('Width'), texts: whole_from_1(`${sheet} width`, 1000000000) },
      { field: stock('Height'), texts: whole_from_1(`${sheet} height`, 1000000000) },
      // 0 is unlimited
      { field: stock('Quantity (0 = unlimited)'), texts: whole_from_0(`${sheet} quantity`, 4294967295) },
      {
        field: stock('Cost units'),
        texts: [['', `${sheet} cost must be a number, 0 or more`], ['abc', `${sheet} cost must be a number, 0 or more`], ['2.5', null], ['-5', `${sheet} cost must be a number, 0 or more`], ['0', null], ['99999999999', `${sheet} cost must be at most 9007199254.74`]],
      },
      { field: stock('Horizontal margin'), texts: whole_from_0(`${sheet} horizontal margin`, 1000000000) },
      { field: stock('Vertical margin'), texts: whole_from_0(`${sheet} vertical margin`, 1000000000) },
    ]);
    const after = await invoke(page, 'get_irregular_project', { id });
    check(JSON.stringify(after) === JSON.stringify(stored), 'a refused save changed the stored order');
    page.off('console', listen);
    check(console_errors.length === 0, `the page wrote errors: ${console_errors.join(' | ')}`);
    // in Slovak, one field of each editor
    await page.getByRole('button', { name: 'Slovenčina' }).first().click();
    for (const [field, typed, text] of [
      [main.locator('.polygon-part-editor').getByRole('spinbutton', { name: 'Množstvo', exact: true }), '2.5', 'Množstvo dielca l-profile musí byť celé číslo väčšie ako 0'],
      [shell.getByRole('spinbutton', { name: 'Dielec k dielcu (mm)', exact: true }), '99999999999', 'Rozostup medzi dielcami môže byť najviac 1000000000'],
      [main.getByRole('spinbutton', { name: 'Šírka', exact: true }).first(), '', 'Šírka materiálu polygon-sheet musí byť celé číslo väčšie ako 0'],
    ]) {
      const before = await field.inputValue();
      await type_over(field, typed);
      await field.press('Tab');
      await overview.locator('.dataset-check', { hasText: text }).waitFor();
      await shell.getByRole('button', { name: 'Uložiť', exact: true }).click();
      await shell.locator('.notice--error', { hasText: text }).waitFor();
      await shell.getByRole('button', { name: 'Zavrieť oznámenie' }).click();
      await type_over(field, before);
      await field.press('Tab');
      await overview.getByText('Pripravené na rozloženie').waitFor();
    }
    await shot(page);
    await page.getByRole('button', { name: 'English' }).first().click();
    await context.close();
  });

  test('box-number-fields-are-refused-by-name-until-mended', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_workspace(page, '#box-workspace', 'Packing');
    const main = shell.locator('#box-workspace');
    await shell.locator('.connection-dot--online').waitFor({ timeout: 15000 });
    const { id, stored } = await store_example(page, shell, shell.getByText('Project saved.'), 'get_box_project');
    const overview = main.locator('.dataset-summary-card');
    // the error line of the refused save, beside the order problem the card repeats
    const editor = editor_of(shell, 'box', overview, '.dataset-validation', shell.locator('.packing-message--error[role="alert"]'), 'Ready to pack', type_over);
    const cell = (name) => () => main.getByRole('spinbutton', { name, exact: true });
    const size = (row, axis) => [['', `${row} ${axis} must be a whole number above 0`], ['abc', `${row} ${axis} must be a whole number above 0`], ['2.5', `${row} ${axis} must be a whole number above 0`], ['-5', `${row} ${axis} must be a whole number above 0`], ['0', `${row} ${axis} must be a whole number above 0`], ['99999999999', `${row} ${axis} must be at most 20000`]];
    const kilograms = (field) => [['', `${field} must be a number, 0 or more`], ['abc', `${field} must be a number, 0 or more`], ['2.5', null], ['-5', `${field} must be a number, 0 or more`], ['0', null], ['99999999999', `${field} must be at most 1000000 kg`]];
    const count = (field, large) => [['', `${field} must be a whole number above 0`], ['abc', `${field} must be a whole number above 0`], ['2.5', `${field} must be a whole number above 0`], ['-5', `${field} must be a whole number above 0`], ['0', `${field} must be a whole number above 0`], ['99999999999', large]];
    const axes = [['x', 'length X'], ['y', 'width Y'], ['z', 'height Z']];
    const instances = () => overview.locator('.labelled-value', { hasText: 'Box instances' }).locator('strong').textContent();
    await editor.type_over(cell('Box 1 quantity')(), '-5');
    await cell('Box 1 quantity')().press('Tab');
    await overview.getByText('Needs attention').waitFor();
    check((await instances()) === '—', `box instances read ${await instances()} for a quantity of -5`);
    check((await shell.locator('[data-sidebar-section="dataset"] summary span').first().textContent()) === '— boxes', 'the dataset card counts a quantity of -5');
    await editor.type_over(cell('Box 1 quantity')(), '4');
    await cell('Box 1 quantity')().press('Tab');
    await editor.ready();
    check((await instances()) === '18', `box instances read ${await instances()} once mended`);
    await refuse_table(page, check, editor, [
      ...axes.map(([a, axis]) => ({ field: cell(`Box 1 ${a}`), texts: size('Box large', axis) })),
      // the quantity the containers' metrics cannot count is named with the box
      { field: cell('Box 1 quantity'), texts: count('Box large quantity', 'Box large quantity takes the total box volume or weight beyond numeric representation.') },
      { field: cell('Box 1 weight kg'), texts: kilograms('Box large weight') },
      ...axes.map(([a, axis]) => ({ field: cell(`Container 1 ${a}`), texts: size('Container crate', axis) })),
      // any number of containers up to the safe integers is available
      { field: cell('Container 1 quantity'), texts: count('Container crate quantity', null) },
      {
        field: cell('Container 1 cost'),
        texts: [['', 'Container crate cost must be a number above 0'], ['abc', 'Container crate cost must be a number above 0'], ['2.5', null], ['-5', 'Container crate cost must be a number above 0'], ['0', 'Container crate cost must be a number above 0'], ['99999999999', 'Container crate cost must be at most 1000000']],
      },
      { field: cell('Container 1 capacity kg'), texts: kilograms('Container crate capacity') },
    ]);
    // the project rules
    await shell.locator('.settings-card summary', { hasText: 'Constraints' }).click();
    await shell.getByRole('combobox', { name: 'Packing base support' }).selectOption('partial_base');
    const percent = 'Minimum supported base area must be an integer from 50 to 100%.';
    await refuse_table(page, check, editor, [
      { field: () => shell.getByRole('spinbutton', { name: 'Minimum supported base area' }), texts: entries.map((typed) => [typed, percent]) },
    ]);
    await shell.getByRole('combobox', { name: 'Packing base support' }).selectOption('full_base');
    const after = await invoke(page, 'get_box_project', { id });
    check(JSON.stringify(after) === JSON.stringify(stored), 'a refused save changed the stored order');
    // in Slovak, one field of the tables and one of the rules
    await page.getByRole('button', { name: 'Slovenčina' }).first().click();
    await editor.type_over(cell('Hmotnosť krabice 1 v kg')(), '');
    await cell('Hmotnosť krabice 1 v kg')().press('Tab');
    await overview.locator('.dataset-validation', { hasText: 'Hmotnosť krabice large musí byť číslo, 0 alebo viac' }).waitFor();
    await editor.type_over(cell('Hmotnosť krabice 1 v kg')(), '8');
    await cell('Hmotnosť krabice 1 v kg')().press('Tab');
    await overview.getByText('Pripravené na balenie').waitFor();
    await shell.getByRole('combobox', { name: 'Podopretie základne pri balení' }).selectOption('partial_base');
    const rule = shell.getByRole('spinbutton', { name: 'Minimálna podopretá plocha základne' });
    await editor.type_over(rule, '');
    await rule.press('Tab');
    await overview.locator('.dataset-validation', { hasText: 'Minimálna podopretá plocha základne musí byť celé číslo od 50 do 100 %.' }).waitFor();
    await shot(page);
    await page.getByRole('button', { name: 'English' }).first().click();
    await context.close();
  });

  // In Slovak every refusal names its field in Slovak, never the generic sentence for a text the
  // page does not know, in the overview and when Save is refused alike; a bound with a fraction is
  // written with the decimal comma. One table over the three workspaces, typed on the Slovak page.
  test('slovak-refusals-name-their-field', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await use_example(page);
    await page.getByRole('button', { name: 'Slovenčina' }).first().click();
    const generic = 'Požadovanú operáciu sa nepodarilo dokončiť';
    const dataset = (section, name) => ({
      open: async () => {
        await page.getByRole('button', { name: 'Upraviť dáta' }).click();
        const editor = page.getByRole('dialog', { name: 'Editor dát' });
        await editor.getByRole('button', { name: section }).click();
        return editor.getByLabel(name, { exact: true }).first();
      },
      close: async () => {
        await page.keyboard.press('Escape');
        await page.getByRole('dialog', { name: 'Editor dát' }).waitFor({ state: 'detached' });
      },
    });
    const inline = (locate) => ({ open: locate, close: async () => {} });
    const workspaces = {
      rectangles: { main: '#rectangular-workspace', button: null, overview: '.dataset-overview', line: '.dataset-check', refusal: '.notice--error', ready: 'Pripravené na rozloženie', dismiss: true },
      polygons: { main: '#irregular-workspace', button: 'Polygóny', overview: '.dataset-overview', line: '.dataset-check', refusal: '.notice--error', ready: 'Pripravené na rozloženie', dismiss: true },
      boxes: { main: '#box-workspace', button: 'Packing', overview: '.dataset-summary-card', line: '.dataset-validation', refusal: '.packing-message--error[role="alert"]', ready: 'Pripravené na balenie', dismiss: false },
    };
    const polygon = (locate) => inline(async () => locate(page.locator('.app-shell', { has: page.locator('#irregular-workspace') })));
    const box = (name) => inline(async () => page.locator('#box-workspace').getByLabel(name, { exact: true }));
    const rows = [
      // a part no sheet takes: the service's own text was the generic sentence in Slovak
      ['rectangles', dataset(/Dielce/, 'Side panel Šírka'), '99999999999', 'Rozmery dielca side-panel sa nezmestia na žiadny dostupný materiál s jeho materiálom a smerom vlákien'],
      ['rectangles', dataset(/Dielce/, 'Side panel Ks'), '999999', 'Množstvo dielca side-panel zvyšuje objednávku nad 1000000 inštancií dielcov'],
      ['rectangles', dataset(/Materiál/, 'Nákladové jednotky'), '99999999999', 'Náklady materiálu sheet-2440x1220 môžu byť najviac 9007199254,74'],
      ['rectangles', dataset(/Materiál/, 'Vodorovný okraj'), '1300', 'Okraje materiálu sheet-2440x1220 nenechávajú žiadnu použiteľnú plochu'],
      ['rectangles', dataset(/Materiál/, 'Šírka'), '', 'Šírka materiálu sheet-2440x1220 musí byť celé číslo väčšie ako 0'],
      ['polygons', polygon((shell) => shell.locator('#irregular-workspace').getByLabel('Šírka', { exact: true }).first()), '99999999999', 'Šírka materiálu polygon-sheet môže byť najviac 1000000000'],
      ['polygons', polygon((shell) => shell.getByLabel('Dielec k okraju (mm)', { exact: true })), '240', 'Rozmery dielca l-profile sa nezmestia na žiadny dostupný materiál s jeho materiálom a smerom vlákien'],
      ['polygons', polygon((shell) => shell.getByLabel('Šírka rezu (mm)', { exact: true })), '99999999999', 'Šírka rezu môže byť najviac 1000000000'],
      ['boxes', box('Krabica 1 x'), '99999999999', 'Dĺžka X krabice large môže byť najviac 20000'],
      ['boxes', box('Množstvo krabice 1'), '99999999999', 'Množstvo krabice large zvyšuje celkový objem alebo hmotnosť krabíc nad číselný rozsah.'],
    ];
    let opened = null;
    for (const [family, field, typed, text] of rows) {
      const w = workspaces[family];
      if (opened !== family) {
        const shell = await open_workspace(page, w.main, w.button);
        if (family === 'polygons') {
          await shell.locator('.settings-card summary', { hasText: 'Rozostupy' }).click();
          await shell.locator('#irregular-workspace summary', { hasText: 'Nastavenia materiálu' }).click();
        }
        if (family === 'boxes') await shell.locator('.connection-dot--online').waitFor({ timeout: 15000 });
        opened = family;
      }
      const shell = page.locator('.app-shell', { has: page.locator(w.main) });
      const overview = shell.locator(w.main).locator(w.overview);
      const label = `${family}: ${JSON.stringify(typed)}`;
      const input = await field.open();
      const before = await input.inputValue();
      await type_over(input, typed);
      await input.press('Tab');
      await field.close();
      await overview.locator(w.line, { hasText: text }).first().waitFor();
      check((await overview.locator(w.line).first().textContent()).trim() === text, `${label}: the overview reads ${await overview.locator(w.line).first().textContent()}`);
      await shell.getByRole('button', { name: 'Uložiť', exact: true }).click();
      await shell.locator(w.refusal, { hasText: text }).first().waitFor();
      if (family === 'boxes' && text.includes('číselný rozsah')) {
        const count = await overview.locator('.labelled-value', { hasText: 'Inštancie krabíc' }).locator('strong').textContent();
        check(count === '—', `${label}: the box instances read ${count} for totals the order cannot hold`);
      }
      check(!(await shell.textContent()).includes(generic), `${label}: the generic sentence is shown`);
      if (w.dismiss) await shell.getByRole('button', { name: 'Zavrieť oznámenie' }).click();
      const again = await field.open();
      await type_over(again, before);
      await again.press('Tab');
      await field.close();
      await overview.getByText(w.ready).waitFor();
    }
    await shot(page);
    await page.getByRole('button', { name: 'English' }).first().click();
    await context.close();
  });

  // The 1,000,000-instance limit names the part whose quantity was raised past it, whichever
  // part the running total passes it at.
  test('the-instance-limit-names-the-edited-part', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await use_example(page);
    const overview = page.locator('#rectangular-workspace .dataset-overview');
    const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
    const quantity = async (name, text) => {
      await page.getByRole('button', { name: 'Edit dataset' }).click();
      await editor.getByRole('button', { name: /Parts/ }).click();
      const field = editor.getByLabel(`${name} Qty`, { exact: true });
      const before = await field.inputValue();
      await type_over(field, text);
      await field.press('Tab');
      await page.keyboard.press('Escape');
      await editor.waitFor({ state: 'detached' });
      return before;
    };
    const counted = () => overview.locator('.summary-tile', { hasText: 'Part instances' }).locator('strong').textContent();
    for (const [name, id] of [['Side panel', 'side-panel'], ['Shelf', 'shelf'], ['Brace', 'brace']]) {
      const before = await quantity(name, '999999');
      const text = `Part ${id} quantity takes the order beyond 1000000 part instances`;
      await overview.locator('.dataset-check', { hasText: text }).waitFor();
      check((await counted()) === '—', `${name}: the part instances read ${await counted()} past the limit`);
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.locator('.notice--error', { hasText: text }).waitFor();
      await page.getByRole('button', { name: 'Dismiss notification' }).click();
      await quantity(name, before);
      await overview.getByText('Ready to nest').waitFor();
    }
    await shot(page);
    await context.close();
  });

  // The time limit and the seed of the three workspaces: an entry that would become a value nobody
  // typed is refused by name under its field and at the start buttons, which it holds; every other
  // entry is what the start sends.
  settings_test('calculation-settings-are-refused-by-name-or-sent-as-read', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const families = [
      { name: 'rectangles', main: '#rectangular-workspace', button: null, submit: '/api/invoke/submit_job', start: '.sidebar-action button', seed: 'Random seed' },
      { name: 'polygons', main: '#irregular-workspace', button: 'Polygons', submit: '/api/invoke/submit_irregular_job', start: '.sidebar-action button', seed: 'Random seed' },
      { name: 'boxes', main: '#box-workspace', button: 'Packing', submit: '/api/invoke/submit_box_job', start: 'button.button--run', seed: 'Packing seed' },
    ];
    const limit_refusals = [
      ['0,5', 'Time limit must be at least 1 second; 0 means no clock limit'],
      ['abc', 'Time limit must be a number of seconds; 0 means no clock limit'],
      ['\u0663', 'Time limit must be a number of seconds; 0 means no clock limit'],
      ['1,200', 'Time limit: 1,200 is ambiguous; write 1200 without a separator'],
    ];
    for (const w of families) {
      const shell = await open_workspace(page, w.main, w.button);
      if (w.name === 'boxes') await shell.locator('.connection-dot--online').waitFor({ timeout: 15000 });
      const limit = shell.getByRole('spinbutton', { name: 'Time limit (seconds)' });
      const limit_alert = shell.locator('.sidebar-field', { has: page.getByRole('spinbutton', { name: 'Time limit (seconds)' }) }).getByRole('alert');
      const start = shell.locator(w.start).first();
      const optimize = shell.locator('.mobile-run-bar button');
      const blocked = shell.locator('.sidebar-action .sidebar-validation, .sidebar-actions .sidebar-validation');
      for (const [typed, text] of limit_refusals) {
        const label = `${w.name}: a time limit of ${JSON.stringify(typed)}`;
        // a limit read between two entries, so that each refusal's alert is this entry's own
        await type_over(limit, '5');
        await limit.press('Tab');
        await limit_alert.waitFor({ state: 'detached' });
        await type_over(limit, typed);
        await limit.press('Tab');
        await limit_alert.filter({ hasText: text }).waitFor();
        check((await limit.inputValue()) === typed, `${label} shows ${await limit.inputValue()}`);
        check((await blocked.textContent()) === text, `${label}: the start reads ${await blocked.textContent()}`);
        check((await start.isDisabled()) && (await optimize.isDisabled()), `${label} leaves a start button enabled`);
      }
      for (const [typed, seconds] of [['-3', 0], ['', 0], ['12.7', 12]]) {
        await type_over(limit, typed);
        await limit.press('Tab');
        await limit_alert.waitFor({ state: 'detached' });
        check((await limit.inputValue()) === String(seconds), `${w.name}: a time limit of ${JSON.stringify(typed)} shows ${await limit.inputValue()}`);
      }
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brivane.nesting.time-limits.v1') ?? '{}'));
      check(stored[`${w.name}:refined`] === 12, `${w.name}: the stored time limit is ${stored[`${w.name}:refined`]}`);
      // the seed, in the advanced settings
      const advanced = shell.locator('.advanced-options', { has: page.locator('summary', { hasText: 'Advanced settings' }) }).last();
      await advanced.locator('summary').click();
      const seed = shell.getByRole('spinbutton', { name: w.seed, exact: true });
      const seed_alert = advanced.getByRole('alert');
      const refusal = w.name === 'boxes' ? 'Seed must be an integer from 0 to 4294967295.' : 'Random seed must be a whole number from 0 to 9007199254740991';
      for (const typed of ['2,5', '-3', '9007199254740992', ...(w.name === 'boxes' ? ['4294967296'] : [])]) {
        const label = `${w.name}: a seed of ${JSON.stringify(typed)}`;
        await type_over(seed, '7');
        await seed.press('Tab');
        await seed_alert.waitFor({ state: 'detached' });
        await type_over(seed, typed);
        await seed.press('Tab');
        await seed_alert.filter({ hasText: refusal }).waitFor();
        check((await blocked.textContent()) === refusal, `${label}: the start reads ${await blocked.textContent()}`);
        check(await start.isDisabled(), `${label} leaves Start enabled`);
        // the box run bar's Optimize is not held back by the seed; its start refuses it by name
        check((await optimize.isDisabled()) === (w.name !== 'boxes'), `${label}: Optimize is ${(await optimize.isDisabled()) ? 'disabled' : 'enabled'}`);
      }
      // "abc" is seed 0, and the start sends the seed and the limit as the fields read them
      await type_over(seed, 'abc');
      await seed.press('Tab');
      await seed_alert.waitFor({ state: 'detached' });
      check((await seed.inputValue()) === '0', `${w.name}: a seed of "abc" shows ${await seed.inputValue()}`);
      // the submit is seen and then held back here, so that no job runs
      await page.route((target) => target.pathname === w.submit, (route) => route.abort());
      const submitted = page.waitForRequest((request) => new URL(request.url()).pathname === w.submit);
      await start.click();
      const sent = (await submitted).postDataJSON();
      await page.unrouteAll({ behavior: 'wait' });
      check(sent?.seed === 0 && sent?.timeLimitSeconds === 12, `${w.name}: the start sent ${JSON.stringify(sent)}`);
    }
    await shot(page);
    await context.close();
  });

  // A text is read by the language it was typed in, left or not: an English group ("1,000",
  // "1,250") stays refused on the Slovak page and a Slovak one ("1.000", "1.250") on the English
  // page, in the new language's words, and neither Save nor Start sends anything; a recovered
  // draft keeps it refused whether it is restored before or after the switch. A number typed and
  // not left is the number of its own language: Slovak "1,25" is 1.25 on the English page.
  test('a-typed-text-is-read-in-the-language-it-was-typed-in', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_workspace(page, '#box-workspace', 'Packing');
    const main = shell.locator('#box-workspace');
    await shell.locator('.connection-dot--online').waitFor({ timeout: 15000 });
    const { id, stored } = await store_example(page, shell, shell.getByText('Project saved.'), 'get_box_project');
    const check_line = () => main.locator('.dataset-summary-card .dataset-validation');
    const ready = { en: 'Dataset is valid and ready for optimization.', sk: 'Dáta sú platné a pripravené na optimalizáciu.' };
    const save = { en: 'Save', sk: 'Uložiť' };
    const limit_field = () => shell.locator('input[role="spinbutton"][max="86400"]');
    const limit_alert = () => shell.locator('.sidebar-field', { has: page.locator('input[max="86400"]') }).getByRole('alert');
    const start = shell.locator('button.button--run').first();
    const optimize = shell.locator('.mobile-run-bar button');
    const commands = ['/api/invoke/save_box_project', '/api/invoke/submit_box_job', '/api/invoke/submit_selected_job'];
    // the cells by their place, found once by their English names
    const fields = [
      { name: 'box quantity', field: await box_cell(main, 'Box 1 quantity'), title: { en: 'Box large quantity', sk: 'Množstvo krabice large' }, group: { en: '1,000', sk: '1.000' }, order: true, decimals: false },
      { name: 'container cost', field: await box_cell(main, 'Container 1 cost'), title: { en: 'Container crate cost', sk: 'Náklady kontajnera crate' }, group: { en: '1,250', sk: '1.250' }, order: true, decimals: true },
      // no draft holds the time limit: a refused one lives in memory only
      { name: 'time limit', field: limit_field, title: { en: 'Time limit', sk: 'Časový limit' }, group: { en: '1,000', sk: '1.000' }, order: false, decimals: false },
    ];
    for (const f of fields) f.before = await f.field().inputValue();
    const line_of = (f) => (f.order ? check_line() : limit_alert());
    const speak = async (language) => page.getByRole('button', { name: language_button[language] }).first().click();
    const restore = async () => {
      await main.locator('section.draft-recovery .button--primary').first().click();
      await main.locator('section.draft-recovery').waitFor({ state: 'detached' });
    };
    const modes = ['left', 'not left', 'restored, then switched', 'switched, then restored'];
    for (const [from, to] of [['en', 'sk'], ['sk', 'en']]) {
      for (const f of fields) {
        for (const mode of modes) {
          const recovered = mode.includes('restored');
          if (recovered && !f.order) continue;
          const typed = f.group[from];
          const label = `${f.name} typed as ${JSON.stringify(typed)} in ${from}, ${mode}, shown in ${to}`;
          await speak(from);
          await type_over(f.field(), typed);
          if (mode !== 'not left') {
            await f.field().press('Tab');
            await line_of(f).filter({ hasText: whole_text(group_text(f.title, typed, from, f.decimals)) }).waitFor();
          }
          if (recovered) {
            await page.waitForFunction((text) => (localStorage.getItem('brivane.draft.v1.boxes') ?? '').includes(JSON.stringify(text)), typed);
            await page.reload();
            await open_workspace(page, '#box-workspace', 'Packing');
            await shell.locator('.connection-dot--online').waitFor({ timeout: 15000 });
            await main.locator('section.draft-recovery').waitFor({ timeout: 10000 });
            if (mode === 'switched, then restored') {
              await speak(to);
              await restore();
            } else {
              await restore();
              await check_line().filter({ hasText: whole_text(group_text(f.title, typed, from, f.decimals)) }).waitFor();
              await speak(to);
            }
          } else {
            // the switch is clicked with the text still typed where the mode leaves it
            await speak(to);
          }
          const text = group_text(f.title, typed, to, f.decimals);
          await line_of(f).filter({ hasText: whole_text(text) }).waitFor();
          check((await f.field().inputValue()) === typed, `${label} shows ${await f.field().inputValue()}`);
          check((await start.isDisabled()) && (await optimize.isDisabled()), `${label} leaves a start button enabled`);
          const sent = await sent_during(page, commands, async () => {
            await start.click({ force: true });
            if (f.order) {
              await shell.getByRole('button', { name: save[to], exact: true }).click();
              await shell.locator('.packing-message--error[role="alert"]', { hasText: text }).first().waitFor();
            }
          });
          check(sent.length === 0, `${label} sent ${sent.join(', ')}`);
          await type_over(f.field(), f.before);
          await f.field().press('Tab');
          if (f.order) await check_line().filter({ hasText: ready[to] }).waitFor();
          else await limit_alert().waitFor({ state: 'detached' });
        }
      }
    }
    const after = await invoke(page, 'get_box_project', { id });
    check(JSON.stringify(after) === JSON.stringify(stored), 'a refused text changed the stored order');
    // a number typed and not left is the number of the language it was typed in
    const cost = fields[1];
    for (const [from, to, typed, shown] of [['sk', 'en', '1,25', '1.25'], ['en', 'sk', '1.25', '1,25']]) {
      await speak(from);
      await type_over(cost.field(), typed);
      await speak(to);
      await check_line().filter({ hasText: ready[to] }).waitFor();
      check((await cost.field().inputValue()) === shown, `the cost typed as ${typed} in ${from} shows ${await cost.field().inputValue()} in ${to}`);
      const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/invoke/save_box_project');
      await shell.getByRole('button', { name: save[to], exact: true }).click();
      await saved;
      const micros = (await invoke(page, 'get_box_project', { id })).containers[0].cost_micros;
      check(micros === 1250000, `the cost typed as ${typed} in ${from} was stored as ${micros}`);
    }
    // the time limit too: Slovak "12,5" not left is 12 seconds on the English page
    await speak('sk');
    await type_over(limit_field(), '12,5');
    await speak('en');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('brivane.nesting.time-limits.v1') ?? '{}')['boxes:refined'] === 12);
    check((await limit_field().inputValue()) === '12', `the time limit typed as 12,5 in sk shows ${await limit_field().inputValue()}`);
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

// A decimal comma, a decimal of more digits than a field keeps, and grouped thousands, typed by
// keys into every number editor in both languages. Each entry is kept (the field shows the number
// held, with the language's decimal mark, and a save stores exactly the decimal typed) or refused
// by name (the overview names the row and the field, and nothing is stored).
export const decimal_entries = ['2,5', '2,50', '1,250.5', '8.0005', '8,0005', '0,0001', '1 250,5'];
// [what a whole-unit field or a micro-unit field shows, what a kilogram field shows], in English
const shown_numbers = {
  '2,5': ['2.5', '2.5'],
  '2,50': ['2.5', '2.5'],
  '8.0005': ['8.0005', '8.001'],
  '8,0005': ['8.0005', '8.001'],
  '0,0001': ['0.0001', '0'],
};
// what a decimal field stores of each entry it keeps, in micro-units and in grams
const stored_micros = { '2,5': 2500000, '2,50': 2500000, '8.0005': 8000500, '8,0005': 8000500, '0,0001': 100 };
const stored_grams = { '2,5': 2500, '2,50': 2500, '8.0005': 8001, '8,0005': 8001, '0,0001': 0 };

// What a field shows once an entry is left: the number it holds in the page language, or the text
// as typed when it holds none.
export function shown_entry(typed, language, kilograms = false) {
  const number = shown_numbers[typed];
  if (!number) return typed;
  const text = number[kilograms ? 1 : 0];
  return language === 'sk' ? text.replace('.', ',') : text;
}

// The thousands-group table, entered into every number editor in both languages (filled in whole:
// the table above already types every mark by keys into every field): what each
// page reads of each entry, a number, 'group' (refused by the field's name as a thousands group and
// kept as typed) or null (no number, refused as before); for a group, the text without its
// separator and the decimal a reader of the other language meant.
export const group_entries = {
  '1,000': { en: 'group', sk: 1, plain: '1000', decimal: '1' },
  '-1,000': { en: 'group', sk: -1, plain: '-1000', decimal: '-1' },
  '10,000': { en: 'group', sk: 10, plain: '10000', decimal: '10' },
  '1,250': { en: 'group', sk: 1.25, plain: '1250', decimal: '1.25' },
  '1,000e3': { en: 'group', sk: 1000, plain: '1000e3', decimal: '1e3' },
  '1.000': { en: 1, sk: 'group', plain: '1000', decimal: '1' },
  '1.250': { en: 1.25, sk: 'group', plain: '1250', decimal: '1,25' },
  ',000': { en: 0, sk: 0 },
  '0,250': { en: 0.25, sk: 0.25 },
  '1,2345': { en: 1.2345, sk: 1.2345 },
  '1,000,000': { en: null, sk: null },
};
// what a decimal field stores of each number it keeps, from the digits typed (halves upward)
const group_grams = { [-1]: -1000, 1: 1000, 10: 10000, 1.25: 1250, 1000: 1000000, 0: 0, 0.25: 250, 1.2345: 1235 };
const group_micros = { [-1]: -1000000, 1: 1000000, 10: 10000000, 1.25: 1250000, 1000: 1000000000, 0: 0, 0.25: 250000, 1.2345: 1234500 };

// The name a field's refusals begin with, in both languages (`title` where they do not begin with it).
const field_name = (f) => f.title ?? { en: f.refusal.en.replace(/ must .*$/, ''), sk: f.refusal.sk.replace(/ (musí|musia) .*$/, '') };

// The text that refuses `typed` as a thousands group on a page of `language` (whichever language it
// was typed in), with the decimal, in that page's notation, where the field takes decimals.
export function group_text(name, typed, language, decimals) {
  const { plain } = group_entries[typed];
  const decimal = group_entries[typed].decimal.replace(/[.,]/, language === 'sk' ? ',' : '.');
  if (language === 'sk') return `${name.sk}: zápis ${typed} je nejednoznačný; napíšte ${plain} bez oddeľovača${decimals ? ` alebo ${decimal}` : ''}`;
  return `${name.en}: ${typed} is ambiguous; write ${plain} without a separator${decimals ? `, or ${decimal}` : ''}`;
}

// A pattern of exactly `text`, white space around it aside.
const whole_text = (text) => new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\s*$`);

// What a field shows once `typed` is left: the number read in the page language's notation (a
// kilogram field shows the grams it keeps), or the text as typed.
export function group_shown(typed, language, kilograms = false) {
  const n = group_entries[typed][language];
  if (typeof n !== 'number') return typed;
  const text = String(kilograms ? group_grams[n] / 1000 : n);
  return language === 'sk' ? text.replace('.', ',') : text;
}

const language_button = { en: 'English', sk: 'Slovenčina' };

// Types every entry into each field of `fields` in one language. A field is
// {name, field: () => locator, refusal: {en, sk}, kept?: {read(project), stored: {entry: value}, kilograms}};
// `workspace` gives the overview's check line, the ready text, how the field is reached and left,
// how the order is saved and read back.
async function decimal_table(page, check, type_over, workspace, language, fields) {
  for (const f of fields) {
    await workspace.reach(f);
    const input = f.field();
    const before = await input.inputValue();
    for (const typed of decimal_entries) {
      const label = `${workspace.name} ${f.name} (${language}) typed as ${JSON.stringify(typed)}`;
      await type_over(input, typed);
      await input.press('Tab');
      const shown = await input.inputValue();
      const expected = shown_entry(typed, language, f.kept?.kilograms);
      check(shown === expected, `${label} shows ${JSON.stringify(shown)}, not ${JSON.stringify(expected)}`);
      const keeps = f.kept && typed in f.kept.stored;
      if (keeps) {
        await workspace.line().filter({ hasText: workspace.ready[language] }).waitFor();
        const stored = await workspace.save_and_read();
        const value = f.kept.read(stored);
        check(value === f.kept.stored[typed], `${label} was stored as ${value}, not ${f.kept.stored[typed]}`);
      } else {
        const text = f.refusal[language];
        await workspace.line().filter({ hasText: text }).waitFor();
        const line = (await workspace.line().textContent()).trim();
        check(line === text, `${label}: the overview reads ${JSON.stringify(line)}, not ${JSON.stringify(text)}`);
        if (workspace.blocked) check(await workspace.blocked(), `${label} does not block the start`);
      }
    }
    for (const typed of Object.keys(group_entries)) {
      const label = `${workspace.name} ${f.name} (${language}) typed as ${JSON.stringify(typed)}`;
      await input.fill(typed);
      await input.press('Tab');
      const n = group_entries[typed][language];
      const shown = await input.inputValue();
      const expected = group_shown(typed, language, f.kept?.kilograms);
      check(shown === expected, `${label} shows ${JSON.stringify(shown)}, not ${JSON.stringify(expected)}`);
      // a number the field keeps as typed: a decimal field stores it, a whole-unit field keeps a
      // whole number (the order's other rules may then name it) and refuses a fraction
      const kept = typeof n === 'number' && (f.kept ? (f.kept.positive ? n > 0 : n >= 0) : Number.isInteger(n) && !f.integers_refused);
      if (kept) {
        if (!f.kept) continue;
        await workspace.line().filter({ hasText: workspace.ready[language] }).waitFor();
        // the table's own case, stored and read back once a field
        if (n !== 1.25 || !workspace.save_and_read) continue;
        const stored = f.kept.read(await workspace.save_and_read());
        const want = f.kept.kilograms ? group_grams[n] : group_micros[n];
        check(stored === want, `${label} was stored as ${stored}, not ${want}`);
        continue;
      }
      const text = n === 'group' ? group_text(field_name(f), typed, language, f.kept !== undefined) : f.refusal[language];
      // the line holds that text and nothing else
      await workspace.line().filter({ hasText: whole_text(text) }).waitFor();
      if (workspace.blocked) check(await workspace.blocked(), `${label} does not block the start`);
    }
    await type_over(input, before);
    await input.press('Tab');
    await workspace.line().filter({ hasText: workspace.ready[language] }).waitFor();
    if (f.kept) await workspace.save_and_read();
    await workspace.leave?.(f);
  }
}

// A whole-unit field of a form from 1 (a remnant's, an import scale's): `typed` in `language` is
// refused by its text, a thousands group by its own, unless it reads as a whole number from 1.
function form_refusal(f, typed, language) {
  const n = group_entries[typed][language];
  if (n === 'group') return group_text(field_name(f), typed, language, false);
  return Number.isInteger(n) && n >= 1 ? null : f.refusal[language];
}

// The texts of a field of the rectangle and polygon order checks, in both languages.
const whole_above_0 = (en, sk) => ({ en: `${en} must be a whole number above 0`, sk: `${sk} musí byť celé číslo väčšie ako 0` });
const whole_from_0 = (en, sk) => ({ en: `${en} must be a whole number, 0 or more`, sk: `${sk} musí byť celé číslo, 0 alebo viac` });

// `polygon_test` and `box_test` register the polygon and box tables with those families' tests, so
// the two shards stay even.
export function decimal_entry_tests({ test, polygon_test = test, box_test = test, open_page, check, type_over }) {
  test('rectangle-decimal-entries-are-kept-or-refused-by-name', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await use_example(page);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.notice', { hasText: /Project rectangles-.* saved/ }).waitFor();
    const id = (await page.locator('.project-reference').first().textContent()).trim();
    const stored = await invoke(page, 'get_project', { id });
    const dialog = page.getByRole('dialog').first();
    const sections = { general: 0, stock: 1, parts: 2, machine: 3 };
    const save_and_read = async () => {
      const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/invoke/save_project');
      await dialog.locator('.dataset-modal__footer .button--primary').click();
      await saved;
      return invoke(page, 'get_project', { id });
    };
    const workspace = {
      name: 'rectangle',
      ready: { en: 'Dataset is valid and ready for optimization.', sk: 'Dáta sú platné a pripravené na optimalizáciu.' },
      line: () => page.locator('#rectangular-workspace .dataset-overview .dataset-check'),
      blocked: () => page.locator('.sidebar-action button').first().isDisabled(),
      reach: async (f) => {
        await page.locator('[data-sidebar-section="dataset"] button').first().click();
        await dialog.locator('.dataset-section-card').nth(sections[f.section]).click();
      },
      leave: async () => {
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
      },
      save_and_read,
    };
    const cell = (section, index) => () => dialog.locator('input[role="spinbutton"]').nth(index);
    const sheet = ['Stock sheet-2440x1220', 'materiálu sheet-2440x1220'];
    const fields = [
      { name: 'kerf', section: 'general', field: cell('general', 0), refusal: { en: 'Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers', sk: 'Šírka rezu, rozostupy a rozmery využiteľných odrezkov musia byť nezáporné bezpečné celé čísla' }, title: { en: 'Kerf', sk: 'Šírka rezu' } },
      { name: 'stock quantity', section: 'stock', field: cell('stock', 0), refusal: whole_from_0(`${sheet[0]} quantity`, `Množstvo ${sheet[1]}`) },
      { name: 'stock width', section: 'stock', field: cell('stock', 1), refusal: whole_above_0(`${sheet[0]} width`, `Šírka ${sheet[1]}`) },
      { name: 'stock height', section: 'stock', field: cell('stock', 2), refusal: whole_above_0(`${sheet[0]} height`, `Výška ${sheet[1]}`) },
      {
        name: 'stock cost',
        section: 'stock',
        field: cell('stock', 3),
        refusal: { en: `${sheet[0]} cost must be a number, 0 or more`, sk: `Náklady ${sheet[1]} musia byť číslo, 0 alebo viac` },
        kept: { read: (p) => p.stock[0].cost_micros, stored: stored_micros },
      },
      { name: 'stock horizontal margin', section: 'stock', field: cell('stock', 4), refusal: whole_from_0(`${sheet[0]} horizontal margin`, `Vodorovný okraj ${sheet[1]}`) },
      { name: 'stock vertical margin', section: 'stock', field: cell('stock', 5), refusal: whole_from_0(`${sheet[0]} vertical margin`, `Zvislý okraj ${sheet[1]}`) },
      { name: 'part width', section: 'parts', field: cell('parts', 0), refusal: whole_above_0('Part side-panel width', 'Šírka dielca side-panel') },
      { name: 'part height', section: 'parts', field: cell('parts', 1), refusal: whole_above_0('Part side-panel height', 'Výška dielca side-panel') },
      { name: 'part quantity', section: 'parts', field: cell('parts', 2), refusal: whole_above_0('Part side-panel quantity', 'Množstvo dielca side-panel') },
      { name: 'cut speed', section: 'machine', field: cell('machine', 0), refusal: whole_from_0('Cut speed', 'Rýchlosť rezu') },
      { name: 'pierce time', section: 'machine', field: cell('machine', 1), refusal: whole_from_0('Pierce time', 'Čas prepichnutia') },
    ];
    for (const language of ['en', 'sk']) {
      await page.getByRole('button', { name: language_button[language] }).first().click();
      await decimal_table(page, check, type_over, workspace, language, fields);
    }
    // the remnant form, whose check line stands in the form
    await page.getByRole('button', { name: 'English' }).first().click();
    const remnant = (index, en, sk) => ({ name: `remnant ${en}`, field: () => dialog.locator('.remnant-form input[role="spinbutton"]').nth(index), refusal: whole_above_0(`Remnant ${en}`, `${sk} zvyšku`) });
    const form = {
      name: 'remnant form',
      ready: { en: '', sk: '' },
      line: () => dialog.locator('.remnant-form .sidebar-validation'),
      blocked: () => dialog.locator('.remnant-form .button--primary').isDisabled(),
      reach: async () => {},
    };
    await page.locator('summary', { hasText: 'Material inventory' }).click();
    await page.getByRole('button', { name: 'Manage material stock' }).click();
    await dialog.locator('.remnant-form input').first().fill('R-decimal');
    await dialog.locator('.remnant-form input').nth(1).fill('birch-18mm');
    const remnant_fields = [remnant(0, 'width', 'Šírka'), remnant(1, 'height', 'Výška'), remnant(2, 'quantity', 'Množstvo')];
    for (const language of ['en', 'sk']) {
      if (language === 'sk') {
        await page.keyboard.press('Escape');
        await page.getByRole('button', { name: 'Slovenčina' }).first().click();
        // the inventory card stays open from the English round
        await page.getByRole('button', { name: 'Spravovať sklad materiálu' }).click();
      }
      for (const f of remnant_fields) {
        const input = f.field();
        const before = await input.inputValue();
        for (const typed of decimal_entries) {
          await type_over(input, typed);
          await input.press('Tab');
          const label = `remnant ${f.name} (${language}) typed as ${JSON.stringify(typed)}`;
          check((await input.inputValue()) === shown_entry(typed, language), `${label} shows ${await input.inputValue()}`);
          await form.line().filter({ hasText: f.refusal[language] }).waitFor();
          check(await form.blocked(), `${label} can be added`);
        }
        for (const typed of Object.keys(group_entries)) {
          await input.fill(typed);
          await input.press('Tab');
          const label = `remnant ${f.name} (${language}) typed as ${JSON.stringify(typed)}`;
          check((await input.inputValue()) === group_shown(typed, language), `${label} shows ${await input.inputValue()}`);
          const text = form_refusal(f, typed, language);
          if (text === null) {
            await form.line().waitFor({ state: 'detached' });
            continue;
          }
          await form.line().filter({ hasText: whole_text(text) }).waitFor();
          check(await form.blocked(), `${label} can be added`);
        }
        await type_over(input, before);
        await input.press('Tab');
        await form.line().waitFor({ state: 'detached' });
      }
    }
    await shot(page);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'English' }).first().click();
    const after = await invoke(page, 'get_project', { id });
    check(JSON.stringify(after) === JSON.stringify(stored), 'the decimal table left the stored order changed');
    await context.close();
  });

  polygon_test('polygon-decimal-entries-are-kept-or-refused-by-name', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_workspace(page, '#irregular-workspace', 'Polygons');
    const main = shell.locator('#irregular-workspace');
    const { id, stored } = await store_example(page, shell, shell.getByText('Saved', { exact: true }), 'get_irregular_project');
    await shell.locator('.settings-card summary', { hasText: 'Clearances' }).click();
    await main.locator('summary', { hasText: 'Stock settings' }).click();
    await main.locator('summary', { hasText: 'Import shapes' }).click();
    const save = { en: 'Save', sk: 'Uložiť' };
    let language = 'en';
    const workspace = {
      name: 'polygon',
      ready: { en: 'Ready for optimization. Each layout will be checked for fit and clearance.', sk: 'Pripravené na optimalizáciu. Každé rozloženie sa skontroluje na rozmery a rozostupy.' },
      line: () => main.locator('.dataset-overview .dataset-check'),
      blocked: () => shell.locator('.sidebar-action button').first().isDisabled(),
      reach: async () => {},
      save_and_read: async () => {
        const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/invoke/save_irregular_project');
        await shell.getByRole('button', { name: save[language], exact: true }).click();
        await saved;
        return invoke(page, 'get_irregular_project', { id });
      },
    };
    const clearance = (index) => () => shell.locator('.settings-card', { has: page.locator('summary', { hasText: /Clearances|Rozostupy/ }) }).locator('input[role="spinbutton"]').nth(index);
    const stock = (index) => () => main.locator('.dataset-editor-section input[role="spinbutton"]').nth(index);
    const sheet = ['Stock polygon-sheet', 'materiálu polygon-sheet'];
    const fields = [
      { name: 'part quantity', field: () => main.locator('.polygon-part-editor input[role="spinbutton"]').first(), refusal: whole_above_0('Part l-profile quantity', 'Množstvo dielca l-profile') },
      { name: 'kerf', field: clearance(0), refusal: whole_from_0('Kerf', 'Šírka rezu') },
      { name: 'part to part', field: clearance(1), refusal: whole_from_0('Part to part clearance', 'Rozostup medzi dielcami') },
      { name: 'part to boundary', field: clearance(2), refusal: whole_from_0('Part to boundary clearance', 'Rozostup dielca od okraja') },
      { name: 'stock quantity', field: stock(0), refusal: whole_from_0(`${sheet[0]} quantity`, `Množstvo ${sheet[1]}`) },
      { name: 'stock width', field: stock(1), refusal: whole_above_0(`${sheet[0]} width`, `Šírka ${sheet[1]}`) },
      { name: 'stock height', field: stock(2), refusal: whole_above_0(`${sheet[0]} height`, `Výška ${sheet[1]}`) },
      {
        name: 'stock cost',
        field: stock(3),
        refusal: { en: `${sheet[0]} cost must be a number, 0 or more`, sk: `Náklady ${sheet[1]} musia byť číslo, 0 alebo viac` },
        kept: { read: (p) => p.stock[0].cost_micros, stored: stored_micros },
      },
      { name: 'stock horizontal margin', field: stock(4), refusal: whole_from_0(`${sheet[0]} horizontal margin`, `Vodorovný okraj ${sheet[1]}`) },
      { name: 'stock vertical margin', field: stock(5), refusal: whole_from_0(`${sheet[0]} vertical margin`, `Zvislý okraj ${sheet[1]}`) },
    ];
    // the import scale, checked in its tool before any geometry is reviewed
    const scale = (index, en, sk) => ({ name: `scale ${en}`, field: () => main.locator('.polygon-tool', { has: page.locator('summary', { hasText: /Import shapes|Importovať tvary/ }) }).locator('input[role="spinbutton"]').nth(index), refusal: whole_above_0(`Scale ${en}`, `${sk} mierky`) });
    for (const next of ['en', 'sk']) {
      language = next;
      await page.getByRole('button', { name: language_button[language] }).first().click();
      await decimal_table(page, check, type_over, workspace, language, fields);
      for (const f of [scale(0, 'numerator', 'Čitateľ'), scale(1, 'denominator', 'Menovateľ')]) {
        const input = f.field();
        const before = await input.inputValue();
        const line = main.locator('.polygon-tool .sidebar-validation');
        for (const typed of decimal_entries) {
          await type_over(input, typed);
          await input.press('Tab');
          const label = `polygon ${f.name} (${language}) typed as ${JSON.stringify(typed)}`;
          check((await input.inputValue()) === shown_entry(typed, language), `${label} shows ${await input.inputValue()}`);
          await line.filter({ hasText: f.refusal[language] }).waitFor();
        }
        for (const typed of Object.keys(group_entries)) {
          await input.fill(typed);
          await input.press('Tab');
          const label = `polygon ${f.name} (${language}) typed as ${JSON.stringify(typed)}`;
          check((await input.inputValue()) === group_shown(typed, language), `${label} shows ${await input.inputValue()}`);
          const text = form_refusal(f, typed, language);
          if (text === null) await line.waitFor({ state: 'detached' });
          else await line.filter({ hasText: whole_text(text) }).waitFor();
        }
        await type_over(input, before);
        await input.press('Tab');
        await line.filter({ hasText: f.refusal[language] }).waitFor({ state: 'detached' });
      }
    }
    await shot(page);
    await page.getByRole('button', { name: 'English' }).first().click();
    const after = await invoke(page, 'get_irregular_project', { id });
    check(JSON.stringify(after) === JSON.stringify(stored), 'the decimal table left the stored order changed');
    await context.close();
  });

  box_test('box-decimal-entries-are-kept-or-refused-by-name', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_workspace(page, '#box-workspace', 'Packing');
    const main = shell.locator('#box-workspace');
    await shell.locator('.connection-dot--online').waitFor({ timeout: 15000 });
    const { id, stored } = await store_example(page, shell, shell.getByText('Project saved.'), 'get_box_project');
    await shell.locator('.settings-card summary', { hasText: 'Constraints' }).click();
    const save = { en: 'Save', sk: 'Uložiť' };
    let language = 'en';
    const workspace = {
      name: 'box',
      ready: { en: 'Dataset is valid and ready for optimization.', sk: 'Dáta sú platné a pripravené na optimalizáciu.' },
      line: () => main.locator('.dataset-summary-card .dataset-validation'),
      blocked: () => shell.locator('button.button--run').first().isDisabled(),
      reach: async () => {},
      save_and_read: async () => {
        const saved = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/invoke/save_box_project');
        await shell.getByRole('button', { name: save[language], exact: true }).click();
        await saved;
        return invoke(page, 'get_box_project', { id });
      },
    };
    const cell = (name) => box_cell(main, name);
    const box = (axis_en, axis_sk) => whole_above_0(`Box large ${axis_en}`, `${axis_sk} krabice large`);
    const crate = (axis_en, axis_sk) => whole_above_0(`Container crate ${axis_en}`, `${axis_sk} kontajnera crate`);
    const fields = [
      { name: 'box x', field: await cell('Box 1 x'), refusal: box('length X', 'Dĺžka X') },
      { name: 'box y', field: await cell('Box 1 y'), refusal: box('width Y', 'Šírka Y') },
      { name: 'box z', field: await cell('Box 1 z'), refusal: box('height Z', 'Výška Z') },
      { name: 'box quantity', field: await cell('Box 1 quantity'), refusal: box('quantity', 'Množstvo') },
      {
        name: 'box weight',
        field: await cell('Box 1 weight kg'),
        refusal: { en: 'Box large weight must be a number, 0 or more', sk: 'Hmotnosť krabice large musí byť číslo, 0 alebo viac' },
        kept: { read: (p) => p.items[0].weight_grams, stored: stored_grams, kilograms: true },
      },
      { name: 'container x', field: await cell('Container 1 x'), refusal: crate('length X', 'Dĺžka X') },
      { name: 'container y', field: await cell('Container 1 y'), refusal: crate('width Y', 'Šírka Y') },
      { name: 'container z', field: await cell('Container 1 z'), refusal: crate('height Z', 'Výška Z') },
      { name: 'container quantity', field: await cell('Container 1 quantity'), refusal: crate('quantity', 'Množstvo') },
      {
        name: 'container cost',
        field: await cell('Container 1 cost'),
        refusal: { en: 'Container crate cost must be a number above 0', sk: 'Náklady kontajnera crate musia byť číslo väčšie ako 0' },
        kept: { read: (p) => p.containers[0].cost_micros, stored: stored_micros, positive: true },
      },
      {
        name: 'container capacity',
        field: await cell('Container 1 capacity kg'),
        refusal: { en: 'Container crate capacity must be a number, 0 or more', sk: 'Nosnosť kontajnera crate musí byť číslo, 0 alebo viac' },
        kept: { read: (p) => p.containers[0].max_weight_grams, stored: stored_grams, kilograms: true },
      },
    ];
    const support = shell.locator('select', { has: page.locator('option[value="partial_base"]') });
    const percent = () => shell.locator('.settings-card', { has: page.locator('option[value="partial_base"]') }).locator('input[role="spinbutton"]').first();
    const factory_button = { en: 'Generate new order', sk: 'Vytvoriť novú objednávku' };
    for (const next of ['en', 'sk']) {
      language = next;
      await page.getByRole('button', { name: language_button[language] }).first().click();
      await decimal_table(page, check, type_over, workspace, language, fields);
      // the support rule, as the project rules word it
      await support.selectOption('partial_base');
      await decimal_table(page, check, type_over, { ...workspace, save_and_read: null }, language, [
        // no whole number of the table lies within 50 to 100
        { name: 'minimum supported area', field: percent, refusal: { en: 'Minimum supported base area must be an integer from 50 to 100%.', sk: 'Minimálna podopretá plocha základne musí byť celé číslo od 50 do 100 %.' }, integers_refused: true },
      ]);
      await support.selectOption('full_base');
      await workspace.line().filter({ hasText: workspace.ready[language] }).waitFor();
      // the Random Factory's counts: "Generate new order" stays disabled while a count is no count
      await shell.locator('[data-sidebar-section="dataset"] button').nth(1).click();
      const dialog = page.getByRole('dialog').first();
      const generate = dialog.getByRole('button', { name: factory_button[language] });
      for (const index of [1, 2]) {
        const input = dialog.locator('input[role="spinbutton"]').nth(index);
        const before = await input.inputValue();
        for (const typed of decimal_entries) {
          await type_over(input, typed);
          await input.press('Tab');
          const label = `box Random Factory count ${index} (${language}) typed as ${JSON.stringify(typed)}`;
          check((await input.inputValue()) === shown_entry(typed, language), `${label} shows ${await input.inputValue()}`);
          check(await generate.isDisabled(), `${label} can be generated`);
        }
        // with the other count as it stands (128 boxes, 32 SKUs), a whole number generates when it
        // is at least 32 boxes, or 1 to 128 SKUs
        for (const typed of Object.keys(group_entries)) {
          await input.fill(typed);
          await input.press('Tab');
          const label = `box Random Factory count ${index} (${language}) typed as ${JSON.stringify(typed)}`;
          check((await input.inputValue()) === group_shown(typed, language), `${label} shows ${await input.inputValue()}`);
          const n = group_entries[typed][language];
          const valid = Number.isInteger(n) && (index === 1 ? n >= 32 : n >= 1 && n <= 128);
          check((await generate.isDisabled()) === !valid, `${label} ${valid ? 'cannot' : 'can'} be generated`);
        }
        await type_over(input, before);
        await input.press('Tab');
        await generate.waitFor();
        check(await generate.isEnabled(), `the mended Random Factory count ${index} (${language}) cannot be generated`);
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    await shot(page);
    await page.getByRole('button', { name: 'English' }).first().click();
    const after = await invoke(page, 'get_box_project', { id });
    check(JSON.stringify(after) === JSON.stringify(stored), 'the decimal table left the stored order changed');
    await context.close();
  });
}
