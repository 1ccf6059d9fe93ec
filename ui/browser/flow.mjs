// Browser tests of what the three workspaces share: the run button in reach, and the notices of
// a calculation as it starts, runs, ends and as the order changes under it.

// The shell of each workspace, opened from the top bar of a freshly loaded interface.
const workspaces = [
  ['rectangles', '#rectangular-workspace', null],
  ['polygons', '#irregular-workspace', 'Polygons'],
  ['boxes', '#box-workspace', 'Packing'],
];

export async function open_workspace(page, main, button) {
  if (button === 'Polygons' || button === 'Polygóny') await page.locator('.app-shell:visible .geometry-mode-picker').getByRole('button', { name: button, exact: true }).first().click();
  if (button === 'Packing') await page.locator('.app-shell:visible').getByRole('button', { name: button, exact: true }).first().click();
  await page.locator(main).waitFor();
  return page.locator('.app-shell', { has: page.locator(main) });
}

// One command sent from the page, as its own transport sends it (the entry cookie authorises it).
export async function invoke(page, command, args) {
  return page.evaluate(
    async ([name, body]) => {
      const reply = await fetch(`/api/invoke/${name}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      const text = await reply.text();
      if (reply.status !== 200) throw new Error(`${name} answered ${reply.status}: ${text}`);
      return JSON.parse(text);
    },
    [command, args],
  );
}

// The example order, as a new project of the rectangle workspace.
export async function use_example(page) {
  await page.getByText('More project actions').click();
  await page.getByRole('button', { name: 'Use example' }).click();
  await page.keyboard.press('Escape');
  await page.getByRole('cell', { name: 'Side panel' }).waitFor();
}

// The button lies inside the window and is what the pointer meets at its centre.
async function in_reach(page, button) {
  const box = await button.boundingBox();
  const { width, height } = page.viewportSize();
  if (!box || box.x < 0 || box.y < 0 || box.x + box.width > width || box.y + box.height > height) return `at ${JSON.stringify(box)} in ${width} × ${height}`;
  const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.textContent ?? null, [box.x + box.width / 2, box.y + box.height / 2]);
  return hit === (await button.textContent()) ? null : `covered by ${hit}`;
}

export function flow_tests({ test, open_page, check }) {
  test('start-is-in-reach-at-the-window-sizes', async ({ browser, url, shot }) => {
    let page = null;
    for (const [width, height] of [
      [1440, 900],
      [1120, 720],
    ]) {
      ({ page } = await open_page(browser, url));
      await page.setViewportSize({ width, height });
      for (const [family, main, button] of workspaces) {
        if (button === 'Polygons') await page.locator('.app-shell:visible .geometry-mode-picker').getByRole('button', { name: button, exact: true }).first().click();
        if (button === 'Packing') await page.locator('.app-shell:visible').getByRole('button', { name: button, exact: true }).first().click();
        await page.locator(main).waitFor();
        const shell = page.locator('.app-shell', { has: page.locator(main) });
        const start = shell.locator('.sidebar').getByRole('button', { name: 'Start optimization' });
        await start.waitFor();
        const where = await in_reach(page, start);
        check(where === null, `${family} at ${width} × ${height}: Start optimization is out of reach, ${where}`);
        // the settings above it still scroll, and it stays in reach when they do
        await shell.locator('.sidebar').evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
        check((await in_reach(page, start)) === null, `${family} at ${width} × ${height}: Start leaves reach once the sidebar scrolls`);
        await shell.locator('.sidebar').evaluate((el) => el.scrollTo({ top: 0 }));
        if (family === 'boxes') {
          const tables = await shell.locator('.packing-table-scroll').evaluateAll((els) => els.map((el) => el.scrollWidth - el.clientWidth));
          check(tables.every((d) => d <= 1), `${family} at ${width} × ${height}: the box tables scroll sideways by ${tables.join(', ')} px`);
        }
      }
    }
    await shot(page);
  });

  test('queued-notice-stands-only-while-queued', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    // a large generated order: a strong search under a clock limit runs until the limit
    await page.getByRole('button', { name: 'Random Factory' }).click();
    const factory = page.getByRole('dialog', { name: 'Random Factory' });
    await factory.getByRole('button', { name: /^large/ }).click();
    await factory.getByRole('button', { name: 'Generate order' }).click();
    await factory.waitFor({ state: 'detached' });
    await page.getByRole('combobox', { name: 'Search profile' }).first().selectOption('strong');
    await page.getByRole('spinbutton', { name: 'Time limit (seconds)' }).first().fill('4');
    await page.getByRole('button', { name: 'Start optimization' }).first().click();
    await page.locator('.solve-progress h2', { hasText: 'Optimization in progress' }).waitFor({ timeout: 30000 });
    const notices = page.locator('#rectangular-workspace .notice[role="status"]');
    await page.waitForTimeout(300);
    const shown = (await notices.allTextContents()).join(' | ');
    check(!/queued/.test(shown), `a running job is still announced as queued: ${shown}`);
    await page.getByText('Optimization complete. Your layout is ready to review.').waitFor({ timeout: 60000 });
    await shot(page);
    await context.close();
  });

  test('an-edit-that-changes-nothing-keeps-the-result', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await use_example(page);
    await page.getByRole('spinbutton', { name: 'Time limit (seconds)' }).first().fill('2');
    await page.getByRole('button', { name: 'Start optimization' }).first().click();
    const done = page.getByText('Optimization complete. Your layout is ready to review.');
    await done.waitFor({ timeout: 60000 });
    await page.locator('.single-layout g.placement').first().waitFor();
    // the same quantity typed again
    await page.getByRole('button', { name: 'Edit dataset' }).click();
    const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
    await editor.getByRole('button', { name: /Parts/ }).click();
    const qty = editor.getByRole('spinbutton', { name: 'Side panel Qty' });
    const same = await qty.inputValue();
    await qty.click();
    await qty.press('Control+a');
    await qty.pressSequentially(same);
    await qty.press('Tab');
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Results' }).click();
    check((await page.locator('.single-layout g.placement').count()) > 0, 'an edit that changed nothing cleared the result');
    check(await done.isVisible(), 'an edit that changed nothing dropped the completion notice');
    // a real change clears the result and its notice together
    await page.getByRole('button', { name: 'Edit dataset' }).click();
    await editor.getByRole('button', { name: /Parts/ }).click();
    await qty.click();
    await qty.press('Control+a');
    await qty.pressSequentially(String(Number(same) + 1));
    await qty.press('Tab');
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Results' }).click().catch(() => {});
    check((await page.locator('.single-layout g.placement').count()) === 0, 'a changed order kept its old result');
    check(!(await done.isVisible()), 'a changed order kept "Optimization complete" without its result');
    await shot(page);
    await context.close();
  });

  test('deleting-the-reopened-polygon-project-replaces-its-notice', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_workspace(page, '#irregular-workspace', 'Polygons');
    await shell.getByRole('button', { name: 'Save', exact: true }).click();
    const id = (await shell.locator('.workspace-heading .project-reference').textContent()).trim();
    await shell.getByText(`Polygon project ${id} saved`).waitFor();
    await shell.getByRole('button', { name: 'Manage projects' }).click();
    const manager = page.getByRole('dialog', { name: 'Saved projects' });
    await manager.getByRole('button', { name: `Open project ${id}` }).click();
    await manager.waitFor({ state: 'detached' });
    await shell.getByText(`Polygon project ${id} reopened from storage`).waitFor();
    await shell.getByRole('button', { name: 'Manage projects' }).click();
    await manager.getByRole('button', { name: `Delete project ${id}` }).click();
    await manager.locator('.project-library__confirm').getByRole('button', { name: 'Delete permanently' }).click();
    await manager.locator('li', { hasText: id }).waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    const notice = (await shell.locator('.notice[role="status"]').allTextContents()).join(' | ');
    check(!notice.includes('reopened from storage'), `the deleted project is still announced as reopened: ${notice}`);
    check(notice.includes(`Project ${id} deleted`), `the deletion is not announced: ${notice}`);
    await shot(page);
    await context.close();
  });

  // A notice belongs to the edit that raised it: a save refused and then mended shows no earlier
  // notice ("… saved") as if it were current. A table of one refusal per workspace.
  test('a-mended-refusal-brings-no-older-notice', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    // Each workspace's start-up load shows the newest stored order once it answers, and a save made
    // before that answer can be overtaken by it. An order of the test's own is stored as the newest
    // of each family, so that its being shown is the sign that the load has answered.
    const starts = {
      rectangles: { id: 'mended-refusal-start', unit: 'mm', stock: [{ id: 'sheet', width: 1000, height: 1000, available_quantity: 1 }], parts: [{ id: 'square', width: 100, height: 100, quantity: 1 }] },
      polygons: { ...(await invoke(page, 'generate_irregular_random_project', { options: { seed: 7 } })), id: 'mended-refusal-start-polygons' },
    };
    await invoke(page, 'save_project', { project: starts.rectangles });
    await invoke(page, 'save_irregular_project', { project: starts.polygons });
    await page.reload();
    await page.getByText('Solver ready').first().waitFor({ timeout: 15000 });
    const typed = async (field, text) => {
      await field.click();
      await field.press('Control+a');
      await field.pressSequentially(text);
      await field.press('Tab');
    };
    const rows = [
      {
        name: 'rectangles',
        main: '#rectangular-workspace',
        button: null,
        saved: (id) => `Project ${id} saved`,
        refusal: 'Part side-panel size fits no available stock sheet of its material and grain',
        ready: 'Ready to nest',
        edit: async (shell, text) => {
          await shell.getByRole('button', { name: 'Edit dataset' }).click();
          const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
          await editor.getByRole('button', { name: /Parts/ }).click();
          await typed(editor.getByLabel('Side panel Width', { exact: true }), text);
          await page.keyboard.press('Escape');
          await editor.waitFor({ state: 'detached' });
        },
        refused: '99999999999',
        mended: '720',
      },
      {
        name: 'polygons',
        main: '#irregular-workspace',
        button: 'Polygons',
        saved: (id) => `Polygon project ${id} saved`,
        refusal: 'Kerf must be at most 1000000000',
        ready: 'Ready to nest',
        edit: async (shell, text) => {
          const kerf = shell.getByLabel('Kerf (mm)', { exact: true });
          if (!(await kerf.isVisible())) await shell.locator('.settings-card summary', { hasText: 'Clearances' }).click();
          await typed(kerf, text);
        },
        refused: '99999999999',
        mended: '2',
      },
    ];
    try {
      for (const row of rows) {
        const shell = await open_workspace(page, row.main, row.button);
        const main = shell.locator(row.main);
        await shell.locator('.workspace-heading .project-reference', { hasText: new RegExp(`^${starts[row.name].id}$`) }).waitFor({ timeout: 15000 });
        await shell.getByText('Saved', { exact: true }).waitFor();
        if (row.name === 'rectangles') await use_example(page);
        await shell.getByRole('button', { name: 'Save', exact: true }).click();
        const id = (await shell.locator('.workspace-heading .project-reference').textContent()).trim();
        await shell.getByText(row.saved(id)).waitFor();
        await row.edit(shell, row.refused);
        await main.getByText('Needs attention').waitFor();
        await shell.getByRole('button', { name: 'Save', exact: true }).click();
        await shell.locator('.notice--error', { hasText: row.refusal }).waitFor();
        await row.edit(shell, row.mended);
        await main.getByText(row.ready).waitFor();
        const left = await main.locator('.notice').allTextContents();
        check(left.length === 0, `${row.name}: the mended refusal leaves ${JSON.stringify(left)} on the notice line`);
      }
      await shot(page);
    } finally {
      // no later test starts from these orders
      for (const [family, order] of Object.entries(starts)) await invoke(page, 'delete_saved_project', { family, id: order.id }).catch(() => {});
    }
    await context.close();
  });

  // The overview reads what the save checks: "Ready to nest" never stands for an order the save
  // refuses, and an order it shows ready is saved as shown.
  test('the-ready-line-reads-what-the-save-checks', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await use_example(page);
    const overview = page.locator('#rectangular-workspace .dataset-overview');
    const start = page.getByRole('button', { name: 'Start optimization' });
    const editor = page.getByRole('dialog', { name: 'Dataset Editor' });
    const edit = async (section, name, text) => {
      await page.getByRole('button', { name: 'Edit dataset' }).click();
      await editor.getByRole('button', { name: section }).click();
      const field = editor.getByLabel(name, { exact: true }).first();
      const before = await field.inputValue();
      await field.click();
      await field.press('Control+a');
      await field.pressSequentially(text);
      await field.press('Tab');
      await page.keyboard.press('Escape');
      await editor.waitFor({ state: 'detached' });
      return before;
    };
    // what the rectangle save refuses beyond the numbers
    for (const [section, name, typed, text] of [
      [/Parts/, 'Side panel Width', '99999999999', 'Part side-panel size fits no available stock sheet of its material and grain'],
      [/Stock/, 'Horizontal margin', '1300', 'Stock sheet-2440x1220 margins leave no usable area'],
    ]) {
      const before = await edit(section, name, typed);
      await overview.locator('.dataset-check', { hasText: text }).waitFor();
      await overview.getByText('Needs attention').waitFor();
      check(await start.isDisabled(), `${name} of ${typed} leaves the start enabled`);
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.locator('.notice--error', { hasText: text }).waitFor();
      await edit(section, name, before);
      await overview.getByText('Ready to nest').waitFor();
    }
    // a kerf of 99999999999 is one the rectangle save keeps: ready, and saved as shown
    await edit(/General/, 'Kerf / spacing', '99999999999');
    await overview.getByText('Ready to nest').waitFor();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    const id = (await page.locator('#rectangular-workspace .workspace-heading .project-reference').textContent()).trim();
    await page.getByText(`Project ${id} saved`).waitFor();
    check((await invoke(page, 'get_project', { id })).kerf === 99999999999, 'the order shown ready was not saved as shown');
    // the polygon document typed and not applied is what its save sends: the overview reads it
    const shell = await open_workspace(page, '#irregular-workspace', 'Polygons');
    const summary = shell.locator('#irregular-workspace .dataset-overview');
    await shell.locator('summary', { hasText: 'Project JSON' }).click();
    const area = shell.getByRole('textbox', { name: 'Irregular project JSON' });
    const document = JSON.parse(await area.inputValue());
    await area.fill(JSON.stringify({ ...document, kerf: 99999999999 }, null, 2));
    await summary.locator('.dataset-check', { hasText: 'Kerf must be at most 1000000000' }).waitFor();
    await summary.getByText('Needs attention').waitFor();
    await shell.getByRole('button', { name: 'Save', exact: true }).click();
    await shell.locator('.notice--error', { hasText: 'Kerf must be at most 1000000000' }).waitFor();
    await area.fill(JSON.stringify(document, null, 2));
    await summary.getByText('Ready to nest').waitFor();
    await shot(page);
    await context.close();
  });

  test('polygon-part-buttons-reach-the-accessibility-tree', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_workspace(page, '#irregular-workspace', 'Polygons');
    await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('2');
    await shell.getByRole('button', { name: 'Start optimization' }).click();
    await shell.locator('svg.polygon-sheet g.polygon-placement').first().waitFor({ timeout: 60000 });
    const names = await shell.locator('svg.polygon-sheet g.polygon-placement').evaluateAll((gs) => gs.map((g) => g.getAttribute('aria-label')));
    // the browser's own accessibility tree: what a screen reader is given
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    await cdp.detach();
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    // an image's children are presentational: a button inside one is not offered as a button
    const inside_image = (node) => {
      for (let up = byId.get(node.parentId); up; up = byId.get(up.parentId)) if (['image', 'img'].includes(up.role?.value)) return true;
      return false;
    };
    const buttons = new Set(nodes.filter((n) => !n.ignored && n.role?.value === 'button' && !inside_image(n)).map((n) => n.name?.value));
    const missing = names.filter((n) => !buttons.has(n));
    check(names.length > 0 && missing.length === 0, `part buttons hidden inside an image: ${missing.join(', ')}`);
    await shot(page);
    await context.close();
  });

  test('packed-boxes-are-chosen-with-the-keyboard', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const shell = await open_workspace(page, '#box-workspace', 'Packing');
    await shell.locator('.connection-dot--online').waitFor({ timeout: 15000 });
    await shell.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('2');
    await shell.getByRole('button', { name: 'Start optimization' }).click();
    const scene = shell.locator('.packing-scene');
    await scene.waitFor({ timeout: 60000 });
    const inspect = shell.getByRole('combobox', { name: 'Inspect packed box' });
    await scene.focus();
    check(await scene.evaluate((el) => el === document.activeElement), 'the packing scene takes no keyboard focus');
    await page.keyboard.press('ArrowRight');
    const first = await inspect.inputValue();
    check(first !== '', 'the arrow key chose no box');
    // every piece drawn of the chosen box is marked, and nothing else (a box its neighbours hide
    // wholly has no piece drawn)
    const pieces = await scene.locator(`[data-box-id="${first}"]`).count();
    const marked = await scene.locator('.packing-face--selected').count();
    check(marked === pieces && (await scene.locator('.packing-face--selected').evaluateAll((all, id) => all.every((m) => (m.getAttribute('data-box-id') ?? m.previousElementSibling?.getAttribute('data-box-id')) === id), first)), `the chosen box is marked on ${marked} of its ${pieces} pieces`);
    await shell.locator('.packing-inspector').getByText('· origin X').waitFor();
    await page.keyboard.press('ArrowRight');
    const second = await inspect.inputValue();
    check(second !== first, 'a second arrow key stayed on the same box');
    await page.keyboard.press('ArrowLeft');
    check((await inspect.inputValue()) === first, 'the left arrow did not step back');
    await page.keyboard.press('Escape');
    check((await inspect.inputValue()) === '', 'Escape kept the chosen box');
    await shot(page);
    await context.close();
  });

  test('a-saved-download-names-its-place', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    // what the window tells the page once it has saved a file
    const told = (path) => page.evaluate((p) => window.dispatchEvent(new CustomEvent('brivane-download-saved', { detail: p })), path);
    await told('/home/user/Downloads/sample-order-plan (2).svg');
    const notice = page.locator('.saved-download[role="status"]');
    check((await notice.locator('span').textContent()) === 'Saved to /home/user/Downloads/sample-order-plan (2).svg', `saved notice: ${await notice.textContent()}`);
    await page.getByRole('button', { name: 'Slovenčina' }).first().click();
    check((await notice.locator('span').textContent()) === 'Uložené do /home/user/Downloads/sample-order-plan (2).svg', `Slovak saved notice: ${await notice.textContent()}`);
    await shot(page);
    await notice.getByRole('button').click();
    await notice.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'English' }).first().click();
    await context.close();
  });

  test('slovak-counted-texts-and-search-line', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await use_example(page);
    await page.getByRole('spinbutton', { name: 'Time limit (seconds)' }).first().fill('2');
    await page.getByRole('button', { name: 'Start optimization' }).first().click();
    await page.getByText('Optimization complete. Your layout is ready to review.').waitFor({ timeout: 60000 });
    await page.getByRole('button', { name: 'Slovenčina' }).first().click();
    const lead = (await page.locator('#rectangular-workspace .solution-metrics__lead p').textContent()) ?? '';
    check(lead.startsWith('rýchle hľadanie ·'), `the search line reads: ${lead}`);
    const service = (await page.locator('.app-shell:visible .system-rows dd').nth(1).textContent()) ?? '';
    check(service === 'pripojené', `the service state reads: ${service}`);
    // counted texts of the polygon order take the Slovak form of their count
    const form = (n, one, few, many) => (n === 1 ? one : n >= 2 && n <= 4 ? few : many);
    const shell = await open_workspace(page, '#irregular-workspace', 'Polygóny');
    for (const text of await shell.locator('.polygon-part-editor__caption').allTextContents()) {
      const [, n, word] = /(\d+) (\S+) ·/.exec(text) ?? [];
      check(word === form(Number(n), 'vrchol', 'vrcholy', 'vrcholov'), `the part caption reads: ${text}`);
    }
    const stock = (await shell.locator('.stock-preview-list, .polygon-parts-card').first().textContent()) ?? '';
    for (const [, n, word] of stock.matchAll(/· (\d+) (tabuľa|tabule|tabúľ)/g)) {
      check(word === form(Number(n), 'tabuľa', 'tabule', 'tabúľ'), `the stock reads: ${n} ${word}`);
    }
    await shot(page);
    await page.getByRole('button', { name: 'English' }).first().click();
    await context.close();
  });
}
