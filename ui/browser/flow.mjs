// Browser tests of what the three workspaces share: the run button in reach, and the notices of
// a calculation as it starts, runs, ends and as the order changes under it.

// The shell of each workspace, opened from the top bar of a freshly loaded interface.
const workspaces = [
  ['rectangles', '#rectangular-workspace', null],
  ['polygons', '#irregular-workspace', 'Polygons'],
  ['boxes', '#box-workspace', 'Packing'],
];

async function open_workspace(page, main, button) {
  if (button === 'Polygons') await page.locator('.app-shell:visible .geometry-mode-picker').getByRole('button', { name: button, exact: true }).first().click();
  if (button === 'Packing') await page.locator('.app-shell:visible').getByRole('button', { name: button, exact: true }).first().click();
  await page.locator(main).waitFor();
  return page.locator('.app-shell', { has: page.locator(main) });
}

// The example order, as a new project of the rectangle workspace.
async function use_example(page) {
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
}
