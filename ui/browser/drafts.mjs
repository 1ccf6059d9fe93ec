// Browser tests of the work kept between runs of the page: a draft that waits for its decision
// does not stop the newest edits from being kept, and the window can learn of unsaved work typed
// from the keyboard alone, in the page's language.
import { open_workspace, use_example } from './flow.mjs';

// The part count the dataset card shows.
async function part_count(page) {
  const text = await page.locator('.app-shell:visible [data-sidebar-section="dataset"] summary span').first().textContent();
  return Number.parseInt(text.replace(/\D/g, ''), 10);
}

async function set_side_panels(page, type_over, quantity) {
  await page.getByRole('button', { name: 'Edit dataset' }).click();
  const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
  await editor.getByRole('button', { name: /Parts/ }).click();
  const field = editor.getByRole('spinbutton', { name: 'Side panel Qty' });
  await type_over(field, String(quantity));
  await field.press('Tab');
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'detached' });
}

const draft_keys = ['brivane.draft.v1.rectangles', 'brivane.draft.v1.rectangles.second'];

// The tab closed and opened again: its unload writes the draft at once.
async function reopen(page) {
  await page.reload();
  await page.getByText('Solver ready').first().waitFor({ timeout: 15000 });
}

export function draft_tests({ test, open_page, check, type_over }) {
  test('waiting-drafts-keep-the-newest-edits-and-say-when-they-cannot', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await use_example(page);
    await page.getByRole('textbox', { name: 'Project name' }).fill('Cabinets');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Saved', { exact: true }).waitFor();
    const saved = await part_count(page);

    // A first edit left unsaved: the next start offers it and opens the saved project.
    await set_side_panels(page, type_over, 10);
    await page.getByText('Unsaved changes', { exact: true }).waitFor();
    const older = await part_count(page);
    await reopen(page);
    const offers = page.locator('section.draft-recovery');
    await offers.first().waitFor({ timeout: 10000 });
    check((await offers.count()) === 1, `${await offers.count()} drafts offered after the first edit`);
    await page.getByText('Saved', { exact: true }).waitFor();
    check((await part_count(page)) === saved, 'the start did not open the saved project');

    // Edited again while that draft waits, and closed without a decision.
    await set_side_panels(page, type_over, 20);
    await page.getByText('Unsaved changes', { exact: true }).waitFor();
    const newest = await part_count(page);
    check(newest === older + 10, `the second edit shows ${newest} parts, the first ${older}`);
    await reopen(page);
    await offers.first().waitFor({ timeout: 10000 });
    await page.getByText('Saved', { exact: true }).waitFor();
    check((await offers.count()) === 2, `${await offers.count()} draft(s) offered, not the waiting one and the newest edits`);
    for (const offer of await offers.all()) check((await offer.textContent()).includes('Cabinets'), `an offer does not name the project: ${await offer.textContent()}`);

    // A third edit while both wait: no draft can keep it, and the page says so where the user
    // edits and in the window's close question, in the page's language.
    const stored = () => page.evaluate((keys) => keys.map((key) => localStorage.getItem(key)), draft_keys);
    const waiting = await stored();
    check(waiting.every((text) => text !== null), 'two drafts do not wait under the two keys');
    const unkept = 'Restore or discard a waiting recovery to keep these edits';
    const not_kept = 'These edits will not be kept. Restore or discard a waiting recovery to keep them.';
    const ask = () => page.evaluate(() => window.brivane_leave_question());
    check((await ask()).detail === 'Changes that are not saved may be lost.', 'the close question says edits are lost before any edit');
    await page.getByRole('button', { name: 'Edit dataset' }).click();
    const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
    await editor.getByRole('button', { name: /Parts/ }).click();
    const field = editor.getByRole('spinbutton', { name: 'Side panel Qty' });
    await type_over(field, '30');
    await field.press('Tab');
    await editor.locator('.unkept-edits', { hasText: unkept }).waitFor();
    await shot(page);
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    await page.locator('#rectangular-workspace .unkept-edits', { hasText: unkept }).waitFor();
    const question = await ask();
    check(question.unsaved === true && question.detail === not_kept, `the close question does not say the edits are not kept: ${JSON.stringify(question)}`);
    // the write a closing page makes keeps nothing of them over the waiting records
    await page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
    check(JSON.stringify(await stored()) === JSON.stringify(waiting), 'the third edit was written over a waiting draft');
    await page.getByRole('button', { name: 'Slovenčina' }).first().click();
    await page.locator('#rectangular-workspace .unkept-edits', { hasText: 'Obnovte alebo zahoďte čakajúcu obnovu, aby sa tieto úpravy uchovali' }).waitFor();
    check((await ask()).detail === 'Tieto úpravy sa neuchovajú. Ak ich chcete uchovať, obnovte alebo zahoďte čakajúcu obnovu.', 'the close question is not in Slovak');
    await page.getByRole('button', { name: 'English' }).first().click();
    await page.locator('#rectangular-workspace .unkept-edits', { hasText: unkept }).waitFor();

    // Newest first; restoring it keeps the other offered.
    await offers.first().getByRole('button', { name: 'Restore draft' }).click();
    await page.getByText('Unsaved changes', { exact: true }).or(page.getByText('Unsaved draft', { exact: true })).first().waitFor();
    check((await part_count(page)) === newest, `the first offer restored ${await part_count(page)} parts, not the newest ${newest}`);
    check((await offers.count()) === 1, 'restoring one draft dropped the other offer');
    // with a key free again the edits are kept, and nothing more is said
    await page.locator('.unkept-edits').waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.brivane_leave_question().detail === 'Changes that are not saved may be lost.');
    await offers.first().getByRole('button', { name: 'Restore draft' }).click();
    await offers.first().waitFor({ state: 'detached' });
    check((await part_count(page)) === older, `the second offer restored ${await part_count(page)} parts, not the older ${older}`);
    await context.close();
  });

  // A number field left without a whole number is kept in the draft as typed; restoring it brings
  // the entry back for the order check to name, in both editors.
  test('a-draft-holding-a-number-entry-as-typed-is-restored', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const offers = page.locator('section.draft-recovery');
    const refused = page.locator('.notice--error', { hasText: 'Invalid project field' });
    await use_example(page);
    await page.getByRole('button', { name: 'Edit dataset' }).click();
    const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
    await editor.getByRole('button', { name: /Parts/ }).click();
    const width = editor.getByRole('spinbutton', { name: 'Side panel Width', exact: true });
    await type_over(width, '');
    await width.press('Tab');
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    const overview = page.locator('#rectangular-workspace .dataset-overview');
    const part_width = 'Part side-panel width must be a whole number above 0';
    await overview.locator('.dataset-check', { hasText: part_width }).waitFor();
    await reopen(page);
    await offers.first().waitFor({ timeout: 10000 });
    await offers.first().getByRole('button', { name: 'Restore draft' }).click();
    await offers.first().waitFor({ state: 'detached' });
    await overview.locator('.dataset-check', { hasText: part_width }).waitFor();
    check((await refused.count()) === 0, 'the rectangle draft was refused by the project reader');
    check(await page.getByRole('button', { name: 'Start optimization' }).isDisabled(), 'the restored part width does not block the start');

    const shell = await open_workspace(page, '#irregular-workspace', 'Polygons');
    const main = shell.locator('#irregular-workspace');
    await shell.getByText('More project actions').click();
    await shell.getByRole('button', { name: 'Use example' }).click();
    await main.locator('summary', { hasText: 'Stock settings' }).click();
    const margin = main.getByRole('spinbutton', { name: 'Horizontal margin', exact: true }).first();
    await type_over(margin, '720.5');
    await margin.press('Tab');
    const polygon_overview = main.locator('.dataset-overview');
    const polygon_margin = 'Stock polygon-sheet horizontal margin must be a whole number, 0 or more';
    await polygon_overview.locator('.dataset-check', { hasText: polygon_margin }).waitFor();
    await page.reload();
    const reopened = await open_workspace(page, '#irregular-workspace', 'Polygons');
    const polygon_offers = reopened.locator('section.draft-recovery');
    await polygon_offers.first().waitFor({ timeout: 10000 });
    await polygon_offers.first().getByRole('button', { name: 'Restore draft' }).click();
    await polygon_offers.first().waitFor({ state: 'detached' });
    await polygon_overview.locator('.dataset-check', { hasText: polygon_margin }).waitFor();
    check((await refused.count()) === 0, 'the polygon draft was refused by the project reader');
    if (!(await margin.isVisible())) await main.locator('summary', { hasText: 'Stock settings' }).click();
    check((await margin.inputValue()) === '720.5', `the restored margin shows ${JSON.stringify(await margin.inputValue())}`);
    await shot(page);
    await context.close();
  });

  test('discarding-one-waiting-draft-keeps-the-other', async ({ browser, url }) => {
    const { context, page } = await open_page(browser, url);
    await use_example(page);
    await page.getByRole('textbox', { name: 'Project name' }).fill('First');
    await reopen(page);
    const offers = page.locator('section.draft-recovery');
    await offers.first().waitFor({ timeout: 10000 });
    await page.getByText('Saved', { exact: true }).waitFor();
    await page.getByRole('textbox', { name: 'Project name' }).fill('Second');
    await reopen(page);
    await offers.nth(1).waitFor({ timeout: 10000 });
    check((await offers.first().textContent()).includes('Second') && (await offers.nth(1).textContent()).includes('First'), 'the offers are not the two drafts, newest first');
    await offers.filter({ hasText: 'First' }).getByRole('button', { name: 'Discard recovery' }).click();
    await offers.filter({ hasText: 'First' }).waitFor({ state: 'detached' });
    check((await offers.count()) === 1 && (await offers.first().textContent()).includes('Second'), 'discarding one draft removed the other');
    // Discarded for good: the next start offers only the other.
    await reopen(page);
    await offers.first().waitFor({ timeout: 10000 });
    check((await offers.count()) === 1 && (await offers.first().textContent()).includes('Second'), 'the discarded draft came back');
    await context.close();
  });

  test('the-window-learns-of-typed-work-in-the-pages-language', async ({ browser, url }) => {
    const { context, page } = await open_page(browser, url);
    await page.getByRole('button', { name: 'Slovenčina' }).click();
    await page.getByRole('button', { name: 'Spustiť optimalizáciu' }).waitFor();
    const ask = () => page.evaluate(() => window.brivane_leave_question?.() ?? null);
    await page.getByText('Uložené', { exact: true }).or(page.getByText('Neuložený koncept', { exact: true })).first().waitFor();
    check((await ask())?.unsaved === false, `a clean start reports unsaved work: ${JSON.stringify(await ask())}`);
    // Keyboard only: focus moves to the name field and a key is typed.
    await page.getByRole('textbox', { name: 'Názov projektu' }).focus();
    await page.keyboard.type('x');
    await page.waitForFunction(() => window.brivane_leave_question?.().unsaved === true, null, { timeout: 10000 });
    const answer = await ask();
    check(answer.question === 'Odísť s neuloženými zmenami?' && answer.detail === 'Zmeny, ktoré nie sú uložené, sa môžu stratiť.', `the question is not the page's Slovak one: ${JSON.stringify(answer)}`);
    check(answer.stay === 'Zostať' && answer.leave === 'Odísť', `the answers are not the page's Slovak ones: ${JSON.stringify(answer)}`);
    await context.close();
  });
}
