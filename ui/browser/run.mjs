// Browser tests: a real `brivane --serve` on a temporary data directory, driven in Debian's chromium.
// Each test keeps a screenshot of its last step in the output folder.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { register_polygon_tests } from './polygon.mjs';
import { box_tests } from './box.mjs';
import { box_service_tests, box_selected_tests } from './box_service.mjs';
import { box_viewer_tests } from './box_viewer.mjs';
import { selected_run_tests } from './selected.mjs';
import { flow_tests } from './flow.mjs';
import { decimal_entry_tests, number_field_tests } from './number_fields.mjs';
import { draft_tests } from './drafts.mjs';
import { unplaced_tests } from './unplaced.mjs';
import { start_server } from './server.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, value, i, all) => (value.startsWith('--') ? [...pairs, [value.slice(2), all[i + 1]]] : pairs), []),
);
const app = args.app;
const out = args.out ?? join(process.cwd(), 'browser-output');
const browserPath = process.env.BRIVANE_CHROMIUM ?? '/usr/bin/chromium';
const only = args.only ?? null;

if (!app || !existsSync(app)) {
  console.log(`browser tests skipped: no application at ${app}`);
  process.exit(77);
}
if (!existsSync(browserPath)) {
  console.log(`browser tests skipped: no chromium at ${browserPath}`);
  process.exit(77);
}
mkdirSync(out, { recursive: true });

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// With strict_styles the page runs under the served policy minus 'unsafe-inline', which shows
// whether the interface needs inline styles at all.
// One page serves every test that loads the interface: a new page costs a renderer start, and
// each test begins with a fresh load of the interface on emptied browser storage.
let shared = null;
// Questions the page asks are accepted, unless a test answers them itself.
let answer_dialog = (dialog) => dialog.accept();
async function shared_page(browser) {
  if (shared) return shared;
  const context = await browser.newContext({ viewport: { width: 1500, height: 940 }, acceptDownloads: true });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__csp_violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__csp_violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  page.on('pageerror', (error) => console.log(`  page error: ${error.message}`));
  page.on('dialog', (dialog) => answer_dialog(dialog));
  shared = { context, page };
  return shared;
}

async function open_page(browser, url, { strict_styles = false } = {}) {
  const { page } = await shared_page(browser);
  current_page = page;
  await page.unrouteAll({ behavior: 'wait' });
  await page.setViewportSize({ width: 1500, height: 940 });
  // empty the storage from a page of the origin that runs no interface script
  await page.goto(new URL('/blank-for-tests', url).href);
  await page.evaluate(() => localStorage.clear());
  if (strict_styles) {
    await page.route(
      (target) => target.pathname === '/' || target.pathname === '/index.html',
      async (route) => {
        const response = await route.fetch();
        const headers = response.headers();
        const policy = headers['content-security-policy'] ?? '';
        headers['content-security-policy'] = policy.replace(/\s*'unsafe-inline'/g, '');
        await route.fulfill({ response, headers });
      },
    );
  }
  await page.goto(url);
  await page.getByText('Solver ready').first().waitFor({ timeout: 15000 });
  // closing the "context" of a test only leaves the shared page for the next one
  return { context: { close: async () => {} }, page };
}

async function run_calculation(page) {
  const limit = page.getByRole('spinbutton', { name: 'Time limit (seconds)' });
  await limit.fill('4');
  await page.getByRole('button', { name: 'Start optimization' }).click();
  const done = page.getByText('Optimization complete. Your layout is ready to review.');
  const refused = page.locator('.notice--error');
  await done.or(refused).first().waitFor({ timeout: 60000 });
  if (await refused.count()) throw new Error(`the calculation was refused: ${await refused.first().textContent()}`);
  await page.locator('.single-layout svg[role="img"]').waitFor({ timeout: 10000 });
}

let current_page = null;
const tests = [];
// Each test belongs to the group of the file that registers it, so the suite can run as shards,
// each on a server of its own.
const in_group = (group) => (name, body) => tests.push({ name, body, group });
const test = in_group('core');

test('token', async ({ url }) => {
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get('token');
  for (const [path, init] of [
    ['/', {}],
    ['/index.html', {}],
    ['/?token=' + '0'.repeat(token.length), {}],
    ['/manual/en/index.html', {}],
    ['/manual/assets/en-workspace.jpg', {}],
    ['/api/invoke/health', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }],
    ['/api/invoke/list_projects', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }],
  ]) {
    const reply = await fetch(origin + path, init);
    check(reply.status === 403, `${path} without the token answered ${reply.status}`);
    const body = await reply.text();
    check(!body.includes('<div id="root">') && !body.includes('solver_workers'), `${path} without the token leaked content`);
  }
  const entry = await fetch(url);
  check(entry.status === 200, `the entry request answered ${entry.status}`);
  const cookie = entry.headers.get('set-cookie') ?? '';
  check(/brivane_token=/.test(cookie) && /HttpOnly/i.test(cookie) && /SameSite=Strict/i.test(cookie), `entry cookie: ${cookie}`);
  const health = await fetch(origin + '/api/invoke/health', { method: 'POST', headers: { 'Content-Type': 'application/json', Cookie: cookie.split(';')[0] }, body: '{}' });
  check(health.status === 200, `health with the cookie answered ${health.status}`);
  const csp = entry.headers.get('content-security-policy') ?? '';
  check(csp.includes("script-src 'self'"), `content security policy: ${csp}`);
  console.log(`  style-src allows 'unsafe-inline': ${csp.includes("'unsafe-inline'")}`);
});

test('token-leaves-the-address', async ({ browser, url }) => {
  const { page } = await open_page(browser, url);
  const address = new URL(page.url());
  check(!address.searchParams.has('token') && !page.url().includes(new URL(url).searchParams.get('token')), `the address keeps the token: ${page.url()}`);
  check(address.pathname === '/', `the address moved to ${page.url()}`);
  // the session cookie alone carries a reload
  await page.reload();
  await page.getByText('Solver ready').first().waitFor({ timeout: 15000 });
});

test('page-without-token', async ({ browser, url, shot }) => {
  const origin = new URL(url).origin;
  const context = await browser.newContext();
  const page = await context.newPage();
  const reply = await page.goto(origin + '/');
  check(reply.status() === 403, `page without token answered ${reply.status()}`);
  check((await page.locator('#root').count()) === 0, 'the interface rendered without the token');
  await shot(page);
  await context.close();
});

test('example-order-calculation-and-export', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url, { strict_styles: true });
  check(await page.getByText('sample-order').first().isVisible(), 'the example order is not shown');
  await page.getByRole('cell', { name: 'Side panel' }).waitFor();
  await run_calculation(page);
  const drawn = await page.locator('.single-layout g.placement').count();
  check(drawn > 0, 'no placements drawn');
  const sheet = page.locator('.single-layout svg[role="img"]');
  check(/, sheet 1$/.test(await sheet.getAttribute('aria-label')), 'sheet drawing without its name');
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('.single-layout').getByRole('button', { name: 'SVG', exact: true }).click()]);
  check(/^sample-order-.+-sheet-1\.svg$/.test(download.suggestedFilename()), `svg file name ${download.suggestedFilename()}`);
  const svg = readFileSync(await download.path(), 'utf8');
  check(svg.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg"') && svg.endsWith('</svg>'), 'exported SVG is not a document');
  check((svg.match(/<g aria-label=/g) ?? []).length === (await page.locator('.single-layout g.placement').count()), 'exported SVG part count differs from the drawing');
  // the sheet views: navigator, part inspector and zoom
  const layout = page.locator('.single-layout');
  const sheets = (await layout.getByRole('combobox', { name: 'View sheet' }).count()) ? await layout.getByRole('combobox', { name: 'View sheet' }).locator('option').count() : 1;
  if (sheets > 1) {
    check(await layout.getByRole('button', { name: 'Previous sheet' }).isDisabled(), 'previous sheet enabled on the first sheet');
    await layout.locator('g.placement').first().click();
    await layout.locator('.part-inspector').getByText('Position').waitFor();
    await layout.getByRole('button', { name: 'Next sheet' }).click();
    await layout.getByText(`2 / ${sheets}`).waitFor();
    check((await layout.locator('.part-inspector').count()) === 0, 'another sheet kept the part inspector');
    check(/, sheet 2$/.test(await sheet.getAttribute('aria-label')), 'the second sheet is not drawn');
  }
  await layout.locator('g.placement').first().press('Enter');
  await layout.locator('.part-inspector').waitFor();
  check((await layout.locator('g.placement[aria-pressed="true"]').count()) === 1, 'the chosen part is not marked');
  for (let i = 0; i < 4; i += 1) await layout.getByRole('button', { name: 'Zoom out' }).click();
  check((await layout.getByRole('button', { name: 'Reset zoom' }).textContent()) === '55%', 'zoom does not stop at 55%');
  await layout.getByRole('button', { name: 'Reset zoom' }).click();
  check((await layout.getByRole('button', { name: 'Reset zoom' }).textContent()) === '100%', 'zoom not reset');
  const violations = await page.evaluate(() => window.__csp_violations);
  check(violations.length === 0, `policy violations: ${violations.join(', ')}`);
  await shot(page);
  await context.close();
});

test('reopen-from-history', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  // the last followed run is reopened at start; the history opens any run again
  await page.getByRole('button', { name: 'Order' }).click();
  await page.getByRole('button', { name: 'Calculation history' }).click();
  const dialog = page.getByRole('dialog', { name: 'Calculation history' });
  await dialog.waitFor();
  const row = dialog.locator('tbody tr').first();
  await row.waitFor({ timeout: 5000 });
  check((await row.textContent()).includes('completed'), 'the finished run is not listed as completed');
  const jobId = await row.getAttribute('data-job-id');
  const [saved] = await Promise.all([page.waitForEvent('download'), row.getByRole('button', { name: 'Export JSON' }).click()]);
  check(saved.suggestedFilename() === `${jobId}.json`, `history export named ${saved.suggestedFilename()}`);
  const stored = JSON.parse(readFileSync(await saved.path(), 'utf8'));
  check(stored.project_id === 'sample-order' && stored.refined && Array.isArray(stored.baselines), 'history export is not the stored result');
  await row.getByRole('button', { name: 'Open result' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.single-layout g.placement').first().waitFor({ timeout: 10000 });
  check(await page.getByRole('button', { name: 'Results' }).getAttribute('aria-pressed') === 'true', 'results view not shown');
  await shot(page);
  await context.close();
});

test('strict-style-policy', async ({ browser, url, shot }) => {
  // the served policy without 'unsafe-inline': the interface sets styles through the style object only
  const { context, page } = await open_page(browser, url, { strict_styles: true });
  await page.getByRole('cell', { name: 'Side panel' }).waitFor();
  await page.getByRole('button', { name: 'Edit dataset' }).click();
  await page.getByRole('dialog').getByRole('button', { name: /Parts/ }).click();
  await page.keyboard.press('Escape');
  // a stored remnant, ticked for the next run, blocks the start: remnants route to TreePacker
  await page.locator('summary', { hasText: 'Material inventory' }).click();
  await page.getByRole('button', { name: 'Manage material stock' }).click();
  const inventory = page.getByRole('dialog', { name: 'Material inventory' });
  await inventory.getByText('No reusable remnants have been stored yet.').waitFor();
  await inventory.getByRole('textbox', { name: 'ID' }).fill('R-2026-001');
  await inventory.getByRole('textbox', { name: 'Material' }).fill('birch-18mm');
  await inventory.getByRole('spinbutton', { name: 'Width' }).fill('900');
  await inventory.getByRole('button', { name: 'Add remnant' }).click();
  await page.getByText('Remnant R-2026-001 saved').waitFor();
  const remnant = inventory.locator('.remnant-list article', { hasText: 'R-2026-001' });
  check((await remnant.textContent()).includes('900 × 500'), `remnant entry: ${await remnant.textContent()}`);
  check((await inventory.getByRole('textbox', { name: 'ID' }).inputValue()) === '', 'the form kept the saved id');
  await remnant.getByRole('checkbox').check();
  await page.keyboard.press('Escape');
  const block = page.locator('.sidebar-action .sidebar-validation');
  await block.getByText('TreePacker cannot reserve selected inventory remnants. Deselect inventory remnants to start this order.').waitFor();
  check(await page.getByRole('button', { name: 'Start optimization' }).isDisabled(), 'start not blocked by a ticked remnant');
  await page.getByRole('button', { name: 'Manage material stock' }).click();
  await inventory.locator('.remnant-list article', { hasText: 'R-2026-001' }).getByRole('checkbox').uncheck();
  await page.keyboard.press('Escape');
  await block.waitFor({ state: 'detached' });
  check(await page.getByRole('button', { name: 'Start optimization' }).isEnabled(), 'start still blocked');
  await page.getByRole('button', { name: 'Random Factory' }).click();
  await page.getByRole('dialog', { name: 'Random Factory' }).waitFor();
  await shot(page);
  const swatch = await page.locator('.part-swatch').first().evaluate((el) => getComputedStyle(el).backgroundColor);
  check(swatch !== 'rgba(0, 0, 0, 0)', 'part colour swatch lost its colour');
  const violations = await page.evaluate(() => window.__csp_violations);
  check(violations.length === 0, `policy violations: ${violations.join(', ')}`);
  await context.close();
});

test('project-card-and-manager', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  await page.getByRole('cell', { name: 'Side panel' }).waitFor();
  await page.getByRole('button', { name: 'New empty project' }).click();
  await page.getByRole('dialog', { name: 'Dataset Editor' }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByText('Unsaved draft', { exact: true }).waitFor();
  await page.getByText('More project actions').click();
  await page.getByRole('button', { name: 'Use example' }).click();
  await page.keyboard.press('Escape');
  const id = (await page.locator('.workspace-heading .project-reference').textContent()).trim();
  check(/^rectangles-[0-9a-f-]{36}$/.test(id), `new project id ${id}`);
  await page.getByRole('textbox', { name: 'Project name' }).fill('Kitchen cabinets');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.getByText(`Project ${id} saved`).waitFor();
  await page.getByText('Saved', { exact: true }).waitFor();
  // exact conversion to micrometres multiplies every length by 1000; undo brings the millimetres back
  // (after a pause longer than the 400 ms in which edits merge into one undo step)
  await page.waitForTimeout(450);
  await page.getByRole('combobox', { name: 'Unit' }).selectOption('um');
  const unitDialog = page.getByRole('dialog', { name: 'Change measurement unit' });
  await unitDialog.getByRole('button', { name: 'Convert dimensions exactly' }).click();
  await page.getByRole('cell', { name: '720000 × 540000' }).waitFor();
  await page.getByText('Unsaved changes', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Undo edit' }).click();
  await page.getByRole('cell', { name: '720 × 540' }).waitFor();
  await page.getByText('Saved', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Manage projects' }).click();
  const manager = page.getByRole('dialog', { name: 'Saved projects' });
  const entry = manager.locator('li', { hasText: id });
  await entry.getByText('Kitchen cabinets').waitFor();
  await entry.getByText('Current project').waitFor();
  await entry.getByRole('button', { name: `Archive project ${id}` }).click();
  await entry.waitFor({ state: 'detached' });
  await manager.getByRole('combobox', { name: 'Show' }).selectOption('archive');
  await manager.locator('li', { hasText: id }).waitFor();
  await shot(page);
  await manager.locator('li', { hasText: id }).getByRole('button', { name: 'Restore', exact: false }).click();
  await manager.locator('li', { hasText: id }).waitFor({ state: 'detached' });
  await manager.getByRole('combobox', { name: 'Show' }).selectOption('active');
  // deleting the current project asks first, then leaves a new empty project
  await manager.getByRole('button', { name: `Delete project ${id}` }).click();
  const confirm = manager.locator('.project-library__confirm');
  await confirm.getByText(`Kitchen cabinets (${id})`).waitFor();
  check(await confirm.getByRole('button', { name: 'Cancel' }).evaluate((el) => el === document.activeElement), 'Cancel does not hold the focus');
  await confirm.getByRole('button', { name: 'Delete permanently' }).click();
  await manager.locator('li', { hasText: id }).waitFor({ state: 'detached' });
  await page.getByText(`Project ${id} deleted`).waitFor();
  check((await page.locator('.workspace-heading .project-reference').textContent()).trim() !== id, 'the deleted project is still current');
  // and a stored project opens from the library
  await manager.getByRole('button', { name: 'Open project sample-order' }).click();
  await manager.waitFor({ state: 'detached' });
  await page.locator('.workspace-heading .project-reference', { hasText: 'sample-order' }).waitFor();
  await page.getByText('Saved', { exact: true }).waitFor();
  await context.close();
});

test('dialog-keyboard', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  const opener = page.getByRole('button', { name: 'Edit dataset' });
  await opener.click();
  const dialog = page.getByRole('dialog', { name: 'Dataset Editor' });
  await dialog.waitFor();
  check(await page.evaluate(() => document.activeElement?.closest('.dataset-modal__panel') !== null), 'focus did not move into the dialog');
  await dialog.getByRole('button', { name: /Stock/ }).click();
  await dialog.getByRole('button', { name: '+ Add stock type' }).click();
  await dialog.getByRole('textbox', { name: 'Stock 2 identifier' }).waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  check(await opener.evaluate((el) => el === document.activeElement), 'focus did not return to the opener');
  // two stock types route Refined to TreePacker, which refuses this order (unavailable, or grain)
  const block = page.locator('.sidebar-action .sidebar-validation');
  await block.waitFor();
  check(/^TreePacker (is unavailable|does not support grain)/.test(await block.textContent()), `start block: ${await block.textContent()}`);
  check(await page.getByRole('button', { name: 'Start optimization' }).isDisabled(), 'start not blocked');
  await shot(page);
  await context.close();
});

test('language-and-theme', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  await page.getByRole('button', { name: 'Slovenčina' }).click();
  await page.getByRole('button', { name: 'Spustiť optimalizáciu' }).waitFor();
  check((await page.locator('html').getAttribute('lang')) === 'sk', 'html lang not sk');
  await page.getByRole('button', { name: 'Tmavý' }).click();
  check((await page.locator('html').getAttribute('data-theme')) === 'dark', 'dark theme not set');
  check((await page.locator('meta[name="theme-color"]').getAttribute('content')) === '#111b20', 'theme colour not dark');
  await page.reload();
  check((await page.locator('html').getAttribute('data-theme')) === 'dark', 'dark theme lost after reload');
  await page.getByRole('button', { name: 'Spustiť optimalizáciu' }).waitFor();
  await page.getByText('Uložené', { exact: true }).or(page.getByText('Neuložený koncept', { exact: true })).first().waitFor();
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  check(background === 'rgb(17, 27, 32)', `dark background is ${background}`);
  // the top bar takes two rows in a narrower window, one in the full-size window
  const topbar = page.locator('.app-shell .topbar').first();
  await page.setViewportSize({ width: 1200, height: 940 });
  check(Math.round((await topbar.boundingBox()).height) === 126, `top bar at 1200 px is ${(await topbar.boundingBox()).height} px high`);
  await page.setViewportSize({ width: 1500, height: 940 });
  check(Math.round((await topbar.boundingBox()).height) === 76, `top bar at 1500 px is ${(await topbar.boundingBox()).height} px high`);
  // printing leaves out the top bar and the sidebar
  await page.emulateMedia({ media: 'print' });
  check(!(await topbar.isVisible()) && !(await page.locator('.app-shell .sidebar').first().isVisible()), 'top bar or sidebar printed');
  await page.emulateMedia({ media: 'screen' });
  await shot(page);
  // the manual reader, in the interface language, over inert workspaces
  await page.locator('summary', { hasText: 'Systém' }).click();
  const manualLink = page.getByRole('link', { name: 'Príručka' });
  check((await manualLink.getAttribute('href')) === '/manual/sk/index.html', 'manual link address');
  await manualLink.click();
  const reader = page.getByRole('dialog', { name: 'Používateľská príručka' });
  await reader.waitFor();
  check(await page.evaluate(() => [...document.querySelectorAll('.app-shell')].every((el) => el.inert && el.getAttribute('aria-hidden') === 'true')), 'workspaces not hidden behind the reader');
  for (let i = 0; i < 3; i += 1) await page.keyboard.press('Shift+Tab');
  check(await page.evaluate(() => document.activeElement?.closest('.manual-reader') !== null), 'focus left the reader');
  const search = reader.getByRole('searchbox', { name: 'Hľadať v príručke' });
  await search.fill('HISTÓRIA VÝPOČTOV');
  const found = await reader.locator('.manual-section').count();
  await search.fill('história výpočtov');
  check(found > 0 && (await reader.locator('.manual-section').count()) === found, 'search depends on letter case');
  await search.fill('pevnosť obalov a bezpečnosť prepravy nie sú overené');
  await reader.getByText('Žiadne zodpovedajúce sekcie').waitFor();
  await search.fill('');
  await reader.locator('.manual-toc').getByRole('link', { name: '12. História výpočtov a priebeh' }).click();
  check(!page.url().includes('#'), 'a contents link changed the address');
  await page.keyboard.press('Escape');
  await reader.waitFor({ state: 'detached' });
  check(await page.evaluate(() => [...document.querySelectorAll('.app-shell')].every((el) => !el.inert && !el.hasAttribute('aria-hidden'))), 'workspaces stay hidden after the reader closed');
  // the address parameter opens it at start; closing removes the parameter
  await page.goto(`${url}&manual=1`);
  await reader.waitFor();
  await reader.getByRole('button', { name: 'Zavrieť príručku' }).click();
  await reader.waitFor({ state: 'detached' });
  check(!new URL(page.url()).searchParams.has('manual'), 'closing kept the manual parameter');
  // the offline copy is served under the same policy and links to the other language relatively
  const offline = await page.goto(new URL('/manual/sk/index.html', url).href);
  check(offline.status() === 200 && (offline.headers()['content-security-policy'] ?? '').includes("script-src 'self'"), 'offline manual not served with the policy');
  await page.getByRole('link', { name: 'EN', exact: true }).click();
  await page.getByRole('heading', { name: 'User manual' }).waitFor();
  check(page.url().endsWith('/manual/en/index.html'), `offline language link led to ${page.url()}`);
  await page.goto(url);
  await page.getByRole('button', { name: 'English' }).click();
  await page.getByRole('button', { name: 'Light' }).click();
  await context.close();
});

test('random-factory-draft-recovery', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  await page.getByRole('button', { name: 'Random Factory' }).click();
  const dialog = page.getByRole('dialog', { name: 'Random Factory' });
  await dialog.getByRole('button', { name: 'Generate order' }).click();
  await page.getByText('Random Factory created 8 types and 28 parts. Review and save the draft when ready.').waitFor();
  check(await page.locator('.workspace-heading .project-reference').textContent() === 'rectangles-20260904-cd21495f', 'generated id differs');
  await page.waitForTimeout(600);
  await page.reload();
  const notice = page.getByRole('status').filter({ hasText: 'Recover an unsaved project?' });
  await notice.waitFor({ timeout: 10000 });
  check((await notice.textContent()).includes('rectangles-20260904-cd21495f'), 'the draft notice does not name the draft');
  await notice.getByRole('button', { name: 'Restore draft' }).click();
  await page.locator('.workspace-heading .project-reference', { hasText: 'rectangles-20260904-cd21495f' }).waitFor();
  check(await page.getByText('Unsaved draft').first().isVisible(), 'restored draft not marked unsaved');
  await shot(page);
  await context.close();
});

// Two stock types send the order to TreePacker, a selected-algorithm job run by the external
// executable: the selected run view, its drawing and exports, and its history row.
test('tree-packer-selected-run', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  await page.getByRole('button', { name: 'Random Factory' }).click();
  await page.getByRole('dialog', { name: 'Random Factory' }).getByRole('button', { name: 'Generate order' }).click();
  await page.getByRole('button', { name: 'Edit dataset' }).click();
  const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
  await editor.getByRole('button', { name: /Stock/ }).click();
  await editor.getByRole('button', { name: '+ Add stock type' }).click();
  await page.keyboard.press('Escape');
  check((await page.getByRole('combobox', { name: 'Algorithm' }).inputValue()) === 'tree_packer', 'two stock types do not route to TreePacker');
  const block = page.locator('.sidebar-action .sidebar-validation');
  if (await block.count()) {
    const text = await block.textContent();
    check(text === 'TreePacker is unavailable. This order cannot be started with the selected solver.', `TreePacker start refused: ${text}`);
    check(await page.getByRole('button', { name: 'Start optimization' }).isDisabled(), 'start not blocked without TreePacker');
    console.log('  the application reports no rectangle TreePacker executable; the selected run part of this test waits for it');
    await shot(page);
    await context.close();
    return;
  }
  await page.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('3');
  await page.getByRole('button', { name: 'Start optimization' }).click();
  const run = page.locator('.selected-run');
  const refused = page.locator('.notice--error');
  await run.or(refused).first().waitFor({ timeout: 60000 });
  if (await refused.count()) {
    const text = (await refused.first().textContent()) ?? '';
    if (text.includes('Selected-algorithm jobs are not available in this build')) {
      console.log('  the application answers the selected-algorithm commands with "not available"; the rest of this test waits for them');
      await shot(page);
      await context.close();
      return;
    }
    throw new Error(`the TreePacker run failed: ${text}`);
  }
  await run.getByText('Validated layout').or(run.getByText('Validated partial layout')).first().waitFor();
  check((await run.locator('svg[role="img"] g.placement').count()) > 0, 'the selected run drew no parts');
  check((await page.locator('.sidebar-figures strong').first().textContent()) !== '—', 'the sheet count of the selected run is not shown');
  const [plan] = await Promise.all([page.waitForEvent('download'), run.getByRole('button', { name: 'Export SVG' }).click()]);
  check(plan.suggestedFilename() === 'rectangles-20260904-cd21495f-plan.svg', `selected plan named ${plan.suggestedFilename()}`);
  check(readFileSync(await plan.path(), 'utf8').includes('<svg'), 'the selected plan is not a drawing');
  await page.getByRole('button', { name: 'Calculation history' }).click();
  const dialog = page.getByRole('dialog', { name: 'Calculation history' });
  const row = dialog.locator('tbody tr', { hasText: 'TreePacker' }).first();
  await row.waitFor({ timeout: 5000 });
  const jobId = await row.getAttribute('data-job-id');
  check(jobId.startsWith('selected-'), `the TreePacker row is job ${jobId}`);
  const [saved] = await Promise.all([page.waitForEvent('download'), row.getByRole('button', { name: 'Export JSON' }).click()]);
  const stored = JSON.parse(readFileSync(await saved.path(), 'utf8'));
  check(stored.family === 'rectangles' && stored.algorithm === 'tree_packer', 'the history export is not the selected run');
  await page.keyboard.press('Escape');
  await shot(page);
  await context.close();
});

// Selects what a field holds and types over it key by key, as a user does.
async function type_over(field, text) {
  await field.click();
  await field.press('Control+a');
  if (text === '') await field.press('Backspace');
  else await field.pressSequentially(text);
}

test('number-fields-keep-what-is-typed', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  await page.getByRole('button', { name: 'Edit dataset' }).click();
  const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
  await editor.getByRole('button', { name: /Stock/ }).click();
  const width = editor.getByRole('spinbutton', { name: 'Width' }).first();
  // emptying the field leaves it empty; the next keys give the number typed
  await type_over(width, '');
  check((await width.inputValue()) === '', `an emptied stock width shows ${await width.inputValue()}`);
  await width.pressSequentially('2800');
  check((await width.inputValue()) === '2800', `2800 typed into an emptied stock width shows ${await width.inputValue()}`);
  await width.press('Tab');
  check((await width.inputValue()) === '2800', `the stock width left at ${await width.inputValue()}`);
  // a negative size is kept as typed and refused by the order check with its message
  await editor.getByRole('button', { name: /Parts/ }).click();
  const partWidth = editor.locator('.part-table input[role="spinbutton"]').first();
  await type_over(partWidth, '-720');
  check((await partWidth.inputValue()) === '-720', `-720 typed into a part width shows ${await partWidth.inputValue()}`);
  await partWidth.press('Tab');
  check((await partWidth.inputValue()) === '-720', `the part width left at ${await partWidth.inputValue()}`);
  await page.keyboard.press('Escape');
  await page.locator('.sidebar-action .sidebar-validation', { hasText: 'Every part needs an ID, positive dimensions, and quantity' }).waitFor();
  check(await page.getByRole('button', { name: 'Start optimization' }).isDisabled(), 'a negative part width does not block the start');
  // Random Factory: 1200 typed into an emptied stock width is 1200, and Enter submits what was typed
  await page.getByRole('button', { name: 'Random Factory' }).click();
  const factory = page.getByRole('dialog', { name: 'Random Factory' });
  const stockWidth = factory.getByRole('spinbutton', { name: 'Stock width' });
  await type_over(stockWidth, '1200');
  check((await stockWidth.inputValue()) === '1200', `1200 typed into the factory's stock width shows ${await stockWidth.inputValue()}`);
  await stockWidth.press('Enter');
  await factory.waitFor({ state: 'detached' });
  // the generated id hashes the options, the stock width among them
  const options = [20260904, 1200, 500, 8, 2, 4, 60, 180].join('-');
  let hash = 2166136261;
  for (let i = 0; i < options.length; i += 1) {
    hash ^= options.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  const id = (await page.locator('.workspace-heading .project-reference').textContent()).trim();
  check(id === `rectangles-20260904-${hash.toString(16)}`, `the order generated with stock width 1200 is ${id}`);
  await shot(page);
  await context.close();
});

test('random-factory-refusals-show', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  await page.getByRole('button', { name: 'Random Factory' }).click();
  const factory = page.getByRole('dialog', { name: 'Random Factory' });
  await type_over(factory.getByRole('spinbutton', { name: 'Part types' }), '129');
  await factory.getByRole('button', { name: 'Generate order' }).click();
  await factory.getByRole('alert').getByText('Choose 1–128 rectangular part types.').waitFor({ timeout: 5000 });
  await type_over(factory.getByRole('spinbutton', { name: 'Part types' }), '8');
  await type_over(factory.getByRole('spinbutton', { name: 'Seed' }), '4294967296');
  await factory.getByRole('button', { name: 'Generate order' }).click();
  await factory.getByRole('alert').getByText('Seed must be an integer from 0 to 4294967295.').waitFor({ timeout: 5000 });
  await shot(page);
  await page.keyboard.press('Escape');
  await context.close();
});

test('negative-kerf-is-refused-by-the-order-check', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  // whichever order the start-up load shows (the newest saved one), the kerf check is the same
  await page.locator('.part-table').first().waitFor();
  await page.getByRole('button', { name: 'Edit dataset' }).click();
  const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
  await editor.getByRole('button', { name: /General/ }).click();
  // typed, and the dialog closed with Escape straight from the field
  await type_over(editor.getByRole('spinbutton', { name: 'Kerf / spacing' }), '-3');
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'detached' });
  const text = 'Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers';
  await page.locator('.sidebar-action .sidebar-validation', { hasText: text }).waitFor();
  check(await page.getByRole('button', { name: 'Start optimization' }).isDisabled(), 'a negative kerf does not block the start');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.locator('.notice--error', { hasText: text }).waitFor();
  await shot(page);
  await context.close();
});

test('remnant-saved-under-a-stored-id-asks-first', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  await page.locator('summary', { hasText: 'Material inventory' }).click();
  await page.getByRole('button', { name: 'Manage material stock' }).click();
  const inventory = page.getByRole('dialog', { name: 'Material inventory' });
  const add = async (width) => {
    await inventory.getByRole('textbox', { name: 'ID' }).fill('R-overwrite');
    await inventory.getByRole('textbox', { name: 'Material' }).fill('birch-18mm');
    await type_over(inventory.getByRole('spinbutton', { name: 'Width' }), width);
    await inventory.getByRole('button', { name: 'Add remnant' }).click();
  };
  await add('700');
  await page.getByText('Remnant R-overwrite saved').waitFor();
  const entry = inventory.locator('.remnant-list article', { hasText: 'R-overwrite' });
  check((await entry.textContent()).includes('700 × 500'), `first remnant: ${await entry.textContent()}`);
  let asked = null;
  answer_dialog = (dialog) => {
    asked = dialog.message();
    return dialog.dismiss();
  };
  try {
    await add('650');
    await page.locator('.notice--error', { hasText: 'Save cancelled; the existing remnant was kept.' }).waitFor();
    check(asked === 'Remnant R-overwrite already exists. Replace its stored data?', `question asked: ${asked}`);
    check((await inventory.getByRole('textbox', { name: 'ID' }).inputValue()) === 'R-overwrite', 'a cancelled save emptied the form');
    check((await entry.textContent()).includes('700 × 500'), `a cancelled save changed the remnant: ${await entry.textContent()}`);
  } finally {
    answer_dialog = (dialog) => dialog.accept();
  }
  await inventory.getByRole('button', { name: 'Add remnant' }).click();
  await page.getByText('Remnant R-overwrite saved').waitFor();
  await inventory.locator('.remnant-list article', { hasText: '650 × 500' }).waitFor();
  await shot(page);
  await page.keyboard.press('Escape');
  await context.close();
});

test('closing-history-and-projects-returns-focus', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  for (const [opener, dialog] of [
    ['Calculation history', 'Calculation history'],
    ['Manage projects', 'Saved projects'],
  ]) {
    const button = page.getByRole('button', { name: opener });
    await button.click();
    const shown = page.getByRole('dialog', { name: dialog });
    await shown.waitFor();
    await page.keyboard.press('Escape');
    await shown.waitFor({ state: 'detached' });
    await page.waitForFunction((name) => document.activeElement?.textContent?.trim() === name, opener, { timeout: 2000 }).catch(() => {});
    check(await button.evaluate((el) => el === document.activeElement), `closing "${dialog}" left the focus on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
  }
  await shot(page);
  await context.close();
});

test('manual-folder-addresses', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  for (const [folder, heading] of [
    ['/manual/en/', 'User manual'],
    ['/manual/sk/', 'Používateľská príručka'],
  ]) {
    const reply = await page.goto(new URL(folder, url).href);
    check(reply.status() === 200, `${folder} answered ${reply.status()}`);
    await page.getByRole('heading', { name: heading }).first().waitFor({ timeout: 5000 });
  }
  await shot(page);
  await context.close();
});

test('expected-refusals-are-no-failed-requests', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  const failed = [];
  const onResponse = (response) => {
    if (response.status() >= 400) failed.push(`${response.status()} ${new URL(response.url()).pathname}`);
  };
  const onConsole = (message) => {
    if (message.type() === 'error') failed.push(`console: ${message.text()}`);
  };
  page.on('response', onResponse);
  page.on('console', onConsole);
  try {
    // an unsaved project: its id is probed (and refused) at once and on every load
    await page.getByRole('button', { name: 'New empty project' }).click();
    await page.getByRole('dialog', { name: 'Dataset Editor' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByText('Unsaved draft', { exact: true }).waitFor();
    await page.waitForTimeout(600);
    await page.reload();
    await page.getByText('Solver ready').first().waitFor({ timeout: 15000 });
    const notice = page.getByRole('status').filter({ hasText: 'Recover an unsaved project?' });
    await notice.waitFor({ timeout: 10000 });
    await notice.getByRole('button', { name: 'Restore draft' }).click();
    await page.getByText('Unsaved draft', { exact: true }).waitFor();
    await page.waitForTimeout(500);
  } finally {
    page.off('response', onResponse);
    page.off('console', onConsole);
  }
  check(failed.length === 0, `failed requests: ${failed.join('; ')}`);
  await shot(page);
  await context.close();
});

test('incomplete-layout-is-announced-with-its-unplaced-parts', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  await page.getByText('More project actions').click();
  await page.getByRole('button', { name: 'Use example' }).click();
  await page.keyboard.press('Escape');
  await page.getByRole('cell', { name: 'Side panel' }).waitFor();
  // one sheet only, and far more side panels than it holds
  await page.getByRole('button', { name: 'Edit dataset' }).click();
  const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
  await editor.getByRole('button', { name: /Stock/ }).click();
  await type_over(editor.getByRole('spinbutton', { name: 'Quantity (0 = unlimited)' }), '1');
  await editor.getByRole('button', { name: /Parts/ }).click();
  await type_over(editor.getByRole('spinbutton', { name: 'Side panel Qty' }), '30');
  await editor.getByRole('spinbutton', { name: 'Side panel Qty' }).press('Tab');
  await page.keyboard.press('Escape');
  await page.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('3');
  await page.getByRole('button', { name: 'Start optimization' }).click();
  const notice = page.getByRole('status').filter({ hasText: /Optimization (finished|complete)/ });
  const refused = page.locator('.notice--error[role="status"]');
  await notice.or(refused).first().waitFor({ timeout: 60000 });
  const text = (await notice.or(refused).first().textContent()) ?? '';
  check(/^Optimization finished with an incomplete layout: \d+ of \d+ parts placed\./.test(text), `a layout short of parts was announced as: ${text}`);
  const unplaced = page.locator('.unplaced-parts');
  await unplaced.waitFor();
  const list = (await unplaced.textContent()) ?? '';
  check(list.includes('items unplaced. This is not proof of infeasibility; try a longer profile or review the available stock.'), `unplaced notice: ${list}`);
  check(/Unplaced parts: .*Side panel × \d+/.test(list), `unplaced parts listed as: ${list}`);
  // a layout short of parts is valid as far as it goes: not called invalid, and not announced as a success
  const pill = (await page.locator('.solution-metrics .validation-pill').textContent()) ?? '';
  check(pill === 'Validated partial layout', `a valid layout short of parts carries the badge ${pill}`);
  check(await notice.first().evaluate((el) => el.classList.contains('notice--warning')), 'the incomplete layout is announced in the success style');
  await shot(page);
  await context.close();
});

test('finished-job-is-announced-before-its-result-arrives', async ({ browser, url, shot }) => {
  const { context, page } = await open_page(browser, url);
  await page.getByText('More project actions').click();
  await page.getByRole('button', { name: 'Use example' }).click();
  await page.keyboard.press('Escape');
  await page.getByRole('cell', { name: 'Side panel' }).waitFor();
  // the result is held back, as a large one is while it travels
  let release = null;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route(
    (target) => target.pathname === '/api/invoke/get_result',
    async (route) => {
      await held;
      await route.continue();
    },
  );
  try {
    await page.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('2');
    await page.getByRole('button', { name: 'Start optimization' }).click();
    const notices = page.locator('.notice[role="status"]');
    await page.getByRole('status').filter({ hasText: 'Result available' }).waitFor({ timeout: 60000 });
    const shown = (await notices.allTextContents()).join(' | ');
    check(!/queued/.test(shown), `a finished job is still announced as queued: ${shown}`);
    check(await page.getByRole('button', { name: 'Start optimization' }).isEnabled(), 'start not enabled after the job finished');
    await shot(page);
  } finally {
    release();
  }
  await page.getByText('Optimization complete. Your layout is ready to review.').waitFor({ timeout: 30000 });
  await page.unrouteAll({ behavior: 'wait' });
  await context.close();
});

register_polygon_tests({ test: in_group('polygon'), open_page, check });
box_tests({ test: in_group('box'), open_page, check });
box_service_tests({ test: in_group('box'), open_page, check });
box_selected_tests({ test: in_group('box'), open_page, check });
box_viewer_tests({ test: in_group('box'), open_page, check });
selected_run_tests({ test: in_group('selected'), open_page, check });
flow_tests({ test: in_group('flow'), open_page, check });
number_field_tests({ test: in_group('numbers'), settings_test: in_group('flow'), open_page, check, type_over });
decimal_entry_tests({ test: in_group('numbers'), polygon_test: in_group('polygon'), box_test: in_group('box'), open_page, check, type_over });
draft_tests({ test: in_group('drafts'), open_page, check, type_over });
unplaced_tests({ test: in_group('unplaced'), open_page, check });
// `--shard k/2` runs the groups of shard k, of about equal length; a group in no shard runs in the
// first, so a new file's tests are never left out.
const shard_groups = [['core', 'numbers', 'selected', 'unplaced'], ['polygon', 'box', 'flow', 'drafts']];
let groups = null;
if (args.shard) {
  const [k, n] = args.shard.split('/').map(Number);
  if (n !== shard_groups.length || !(k >= 1 && k <= n)) {
    console.log(`FAIL setup: --shard takes k/${shard_groups.length} with k from 1 to ${shard_groups.length}`);
    process.exit(1);
  }
  const placed = new Set(shard_groups.flat());
  groups = [...shard_groups[k - 1], ...(k === 1 ? tests.map((t) => t.group).filter((g) => !placed.has(g)) : [])];
}

const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const dataDir = mkdtempSync(join(tmpdir(), 'brivane-ui-'));
let server;
let failures = 0;
try {
  server = await start_server(app, dataDir);
  for (const { name, body, group } of tests) {
    if (only && !only.split(',').includes(name)) continue;
    if (groups && !groups.includes(group)) continue;
    const started = Date.now();
    current_page = null;
    const shot = async (page) => {
      await page.screenshot({ path: join(out, `${name}.png`), fullPage: false });
    };
    try {
      await body({ browser, url: server.url, shot });
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failures += 1;
      console.log(`FAIL ${name}: ${error.stack ?? error}`);
      if (current_page) await current_page.screenshot({ path: join(out, `${name}-failed.png`) }).catch(() => {});
    }
  }
} catch (error) {
  failures += 1;
  console.log(`FAIL setup: ${error.stack ?? error}`);
} finally {
  if (shared) await shared.context.close().catch(() => {});
  await browser.close();
  if (server) {
    server.child.kill('SIGTERM');
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  rmSync(dataDir, { recursive: true, force: true });
}
console.log(failures === 0 ? 'all browser tests passed' : `${failures} browser test(s) failed`);
process.exit(failures === 0 ? 0 : 1);
