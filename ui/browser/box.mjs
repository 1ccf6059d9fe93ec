// Browser tests of the packing workspace: what it does on its own in front of a real served
// application (editing the order, the constraints, the calculation card's guards, the Random
// Factory dialog, switching workspaces), with screenshots in both themes and languages.

async function open_packing(page) {
  await page.getByRole('button', { name: 'Packing', exact: true }).click();
  const main = page.locator('#box-workspace');
  await main.waitFor();
  await page.locator('.packing-shell .connection-dot--online').waitFor({ timeout: 15000 });
  return main;
}

async function type_over(field, text) {
  await field.click();
  await field.fill(text);
  await field.press('Tab');
}

export function box_tests({ test, open_page, check }) {
  test('packing-order-editing', async ({ browser, url, shot }) => {
    // under the served policy without 'unsafe-inline'
    const { context, page } = await open_page(browser, url, { strict_styles: true });
    const main = await open_packing(page);
    const shell = page.locator('.packing-shell');
    check((await main.locator('.dataset-summary-card .validation-pill').textContent()) === 'Ready to pack', 'the sample order is not ready to pack');
    check((await shell.locator('.project-reference').first().textContent()) === 'packing-demo', 'the sample order is not the one shown');

    // kilograms are stored as whole grams, halves upward; the order stays valid
    await type_over(main.getByRole('spinbutton', { name: 'Container 1 capacity kg' }), '12.345');
    check((await main.getByRole('spinbutton', { name: 'Container 1 capacity kg' }).inputValue()) === '12.345', 'capacity not kept as typed');

    // unticking every orientation of a box type is the order's first problem and blocks the start
    await main.locator('.packing-rotations summary').first().click();
    for (const code of ['xyz', 'yxz']) await main.getByRole('checkbox', { name: `Box 1 orientation ${code}` }).uncheck();
    await main.getByText('Choose unique allowed orientations for large.').first().waitFor();
    check((await main.locator('.dataset-summary-card .validation-pill').textContent()) === 'Needs attention', 'the overview does not ask for attention');
    check(await shell.getByRole('button', { name: 'Start optimization' }).isDisabled(), 'a broken order can be started');
    check(await shell.locator('.mobile-run-bar button').isDisabled(), 'the run bar starts a broken order');
    await main.getByRole('checkbox', { name: 'Box 1 orientation zyx' }).check();
    await main.getByText('Dataset is valid and ready for optimization.').waitFor();
    check((await main.locator('.packing-rotations summary').first().textContent()) === '1 allowed', 'orientation count not shown');

    // rows: the next free numbered id, and removal stops at one container type
    await main.getByRole('button', { name: 'Add box' }).click();
    check((await main.getByRole('textbox', { name: 'Box 4 ID' }).inputValue()) === 'box-4', 'new box id');
    await main.getByRole('button', { name: 'Add container' }).click();
    check((await main.getByRole('textbox', { name: 'Container 2 ID' }).inputValue()) === 'container-2', 'new container id');
    await main.getByRole('button', { name: 'Remove container 2' }).click();
    check(await main.getByRole('button', { name: 'Remove container 1' }).isDisabled(), 'the last container type can be removed');

    // constraints: the entrance shows in the overview; partial base starts at 80 %
    await shell.locator('.settings-card summary', { hasText: 'Constraints' }).click();
    await shell.getByRole('combobox', { name: 'Packing entrance' }).selectOption('y_min');
    check((await main.locator('.dataset-summary-grid .labelled-value').nth(3).locator('strong').textContent()) === '\u2212Y', 'entrance label in the overview');
    await shell.getByRole('combobox', { name: 'Packing base support' }).selectOption('partial_base');
    check((await shell.getByRole('spinbutton', { name: 'Minimum supported base area' }).inputValue()) === '80', 'partial base does not start at 80 %');
    await type_over(shell.getByRole('spinbutton', { name: 'Minimum supported base area' }), '49');
    await main.getByText('Minimum supported base area must be an integer from 50 to 100%.').first().waitFor();
    await shell.getByRole('combobox', { name: 'Packing base support' }).selectOption('none');
    await shell.getByText('Boxes may remain above the floor without contact.', { exact: false }).waitFor();
    await main.getByText('Dataset is valid and ready for optimization.').waitFor();

    // a seed outside 0..4294967295 disables Start and is named; the run bar's Optimize is not held
    // back by the seed, and its start refuses it with the same text
    await shell.locator('.advanced-options summary', { hasText: 'Advanced settings' }).last().click();
    await type_over(shell.getByRole('spinbutton', { name: 'Packing seed' }), '4294967296');
    await shell.getByRole('spinbutton', { name: 'Packing seed' }).press('Tab');
    await shell.locator('.advanced-options').getByRole('alert').filter({ hasText: 'Seed must be an integer from 0 to 4294967295.' }).waitFor();
    check(await shell.getByRole('button', { name: 'Start optimization' }).isDisabled(), 'Start accepts a seed out of range');
    check(!(await shell.locator('.mobile-run-bar button').isDisabled()), 'Optimize is held back by the seed');
    await type_over(shell.getByRole('spinbutton', { name: 'Packing seed' }), '4294967295');
    await shell.getByRole('spinbutton', { name: 'Packing seed' }).press('Tab');
    await shell.locator('.advanced-options').getByRole('alert').waitFor({ state: 'detached' });
    check(!(await shell.getByRole('button', { name: 'Start optimization' }).isDisabled()), 'Start refuses the largest seed');
    const violations = await page.evaluate(() => window.__csp_violations);
    check(violations.length === 0, `policy violations: ${violations.join(', ')}`);
    await shot(page);
    await context.close();
  });

  test('packing-workspace-survives-a-switch', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    const main = await open_packing(page);
    await main.getByRole('button', { name: 'Add box' }).click();
    await page.locator('.packing-shell').getByRole('button', { name: 'Nesting', exact: true }).click();
    await page.locator('#rectangular-workspace').waitFor();
    check(await main.isHidden(), 'the packing workspace stays visible after the switch');
    await page.getByRole('button', { name: 'Packing', exact: true }).first().click();
    check((await main.getByRole('textbox', { name: 'Box 4 ID' }).inputValue()) === 'box-4', 'the edit was lost on the way back');
    // the stored mode opens the packing workspace on the next load
    await page.reload();
    await page.locator('#box-workspace').waitFor({ timeout: 15000 });
    check(await page.locator('#box-workspace').isVisible(), 'the stored mode did not open packing');
    await shot(page);
    await context.close();
  });

  test('packing-random-factory-dialog', async ({ browser, url, shot }) => {
    const { context, page } = await open_page(browser, url);
    await open_packing(page);
    const shell = page.locator('.packing-shell');
    await shell.getByRole('button', { name: 'Random Factory' }).click();
    const dialog = page.getByRole('dialog', { name: 'Random Factory' });
    await dialog.waitFor();
    check((await dialog.getByRole('combobox', { name: 'Random packing size' }).inputValue()) === '128', 'box count preset');
    await type_over(dialog.getByRole('spinbutton', { name: 'Random packing SKU count' }), '100');
    await dialog.getByRole('combobox', { name: 'Random packing size' }).selectOption('64');
    check((await dialog.getByRole('spinbutton', { name: 'Random packing SKU count' }).inputValue()) === '64', 'the preset did not lower the SKU count');
    await dialog.getByRole('combobox', { name: 'Random packing size' }).selectOption('custom');
    check((await dialog.getByRole('spinbutton', { name: 'Random packing box count' }).inputValue()) === '64', 'custom count changed the box count');
    await type_over(dialog.getByRole('spinbutton', { name: 'Random packing box count' }), '10');
    check(await dialog.getByRole('button', { name: 'Generate new order' }).isDisabled(), 'more SKUs than boxes can be generated');
    check((await dialog.getByRole('combobox', { name: 'Random packing size' }).inputValue()) === 'custom', 'a custom count shows as a preset');
    await shot(page);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await context.close();
  });

  for (const [theme, language] of [
    ['light', 'en'],
    ['dark', 'en'],
    ['light', 'sk'],
    ['dark', 'sk'],
  ]) {
    test(`packing-order-${theme}-${language}`, async ({ browser, url, shot }) => {
      const { context, page } = await open_page(browser, url);
      await page.evaluate(([t, l]) => {
        localStorage.setItem('brivane.theme', t);
        localStorage.setItem('brivane.language', l);
        localStorage.setItem('brivane.workspace-mode', 'box');
      }, [theme, language]);
      await page.reload();
      await page.locator('#box-workspace').waitFor({ timeout: 15000 });
      await page.locator('.packing-shell .connection-dot--online').waitFor({ timeout: 15000 });
      const ready = language === 'en' ? 'Ready to pack' : 'Pripravené na balenie';
      const pill = await page.locator('.dataset-summary-card .validation-pill').textContent();
      check(pill === ready, `overview pill reads ${pill}`);
      check((await page.locator('html').getAttribute('data-theme')) === theme, 'theme not applied');
      await shot(page);
      await context.close();
    });
  }
}
