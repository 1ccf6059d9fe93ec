// Captures the manual's screenshots from a served application on a temporary data directory:
//   node scripts/capture-manual-images.mjs <path to brivane> [figure,figure…]
// With figure names, only those are captured again; the list keeps the entries of the others.
// Writes public/manual/assets/<language>-<figure>{.jpg,-768.webp,-1280.webp} and manifest.json.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const app = process.argv[2];
const only = process.argv[3] ? process.argv[3].split(',') : null;
const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'public', 'manual', 'assets');
mkdirSync(out, { recursive: true });
const dataDir = mkdtempSync(join(tmpdir(), 'brivane-manual-'));
const child = spawn(app, ['--serve'], { env: { ...process.env, BRIVANE_DATA_DIR: dataDir }, stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => {
  let text = '';
  child.stdout.on('data', (chunk) => {
    text += chunk;
    const match = /http:\/\/127\.0\.0\.1:[0-9]+\/\?token=[0-9a-f]{32,}/.exec(text);
    if (match) resolve(match[0]);
  });
});
const browser = await chromium.launch({ executablePath: process.env.BRIVANE_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });

// The stages of each figure; every one starts from a freshly loaded page.
const figures = {
  workspace: async () => {},
  projects: async (page) => {
    await page.getByRole('button', { name: /^(Manage projects|Spravovať projekty)$/ }).click();
    await page.locator('.project-library__list li').first().waitFor();
  },
  history: async (page) => {
    await page.getByRole('button', { name: /^(Calculation history|História výpočtov)$/ }).click();
    await page.locator('.run-history-table tbody tr').first().waitFor();
  },
  polygons: async (page) => {
    await page.locator('.geometry-mode-picker').getByRole('button', { name: /^(Polygons|Polygóny)$/ }).first().click();
    const tools = page.locator('#irregular-workspace .polygon-tools');
    await tools.waitFor();
    await page.locator('#irregular-workspace .polygon-part-editor').first().waitFor();
    await tools.evaluate((el) => el.scrollIntoView({ block: 'start' }));
  },
  packing: async (page) => {
    await page.getByRole('button', { name: 'Packing', exact: true }).click();
    // the stored box run reopens first; the figure shows the order it was computed for
    await page.locator('#box-workspace .packing-scene').waitFor({ timeout: 20000 });
    await page.locator('#box-workspace .view-tabs button').first().click();
    await page.locator('#box-workspace .packing-table').first().waitFor();
  },
  // the stored box run reopens by itself; the inspector shows the support of its last box
  support: async (page) => {
    await page.getByRole('button', { name: 'Packing', exact: true }).click();
    await page.locator('#box-workspace .packing-scene').waitFor({ timeout: 20000 });
    const inspect = page.locator('#box-workspace .packing-viewer__legend select');
    const boxes = await inspect.locator('option').evaluateAll((options) => options.map((o) => o.value).filter((v) => v !== ''));
    await inspect.selectOption(boxes[boxes.length - 1]);
    await page.locator('#box-workspace .packing-viewer').scrollIntoViewIfNeeded();
  },
  factory: async (page) => {
    await page.getByRole('button', { name: 'Random Factory' }).click();
    await page.locator('.random-factory-presets').waitFor();
  },
};

async function to_webp(page, png, width) {
  return page.evaluate(
    async ({ data, width }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = Math.round((image.height * width) / image.width);
      canvas.getContext('2d').drawImage(image, 0, 0, canvas.width, canvas.height);
      return canvas.toDataURL('image/webp', 0.82).split(',')[1];
    },
    { data: png.toString('base64'), width },
  );
}

const images = [];
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 960 } });
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept());
  await page.goto(url);
  await page.getByText('Solver ready').first().waitFor({ timeout: 20000 });
  // one stored calculation, so the history and the library have something to show
  await page.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('2');
  await page.getByRole('button', { name: 'Start optimization' }).click();
  await page.getByText('Optimization complete. Your layout is ready to review.').waitFor({ timeout: 60000 });
  // and one box calculation under a partial-base rule, for the packing figures
  await page.getByRole('button', { name: 'Packing', exact: true }).click();
  const packing = page.locator('.packing-shell');
  await packing.locator('.connection-dot--online').waitFor({ timeout: 20000 });
  await packing.locator('.settings-card summary', { hasText: 'Constraints' }).click();
  await packing.getByRole('combobox', { name: 'Packing base support' }).selectOption('partial_base');
  await packing.getByRole('spinbutton', { name: 'Time limit (seconds)' }).fill('2');
  await packing.getByRole('button', { name: 'Start optimization' }).click();
  await packing.locator('.packing-scene').waitFor({ timeout: 60000 });
  for (const language of ['en', 'sk']) {
    await page.evaluate((lang) => localStorage.setItem('brivane.language', lang), language);
    for (const [name, stage] of Object.entries(figures)) {
      if (only && !only.includes(name)) continue;
      // every figure starts on the rectangle order, whichever workspace the last figure showed;
      // without a remembered run nothing reopens the results under the figure
      await page.evaluate(() => {
        localStorage.setItem('brivane.workspace-mode', 'rectangular');
        localStorage.removeItem('brivane.last-run.rectangles');
      });
      await page.goto(url);
      await page.locator('.connection-dot--online').waitFor({ timeout: 20000 });
      await page.locator('.part-table').first().waitFor();
      if (name === 'workspace') await page.locator('.view-tabs button').first().click();
      await stage(page);
      await page.waitForTimeout(300);
      const base = `${language}-${name}`;
      const png = await page.screenshot({ type: 'png' });
      const outputs = [];
      for (const width of [768, 1280]) {
        const file = `${base}-${width}.webp`;
        writeFileSync(join(out, file), Buffer.from(await to_webp(page, png, width), 'base64'));
        outputs.push({ file, bytes: statSync(join(out, file)).size, width });
      }
      const jpg = `${base}.jpg`;
      await page.screenshot({ type: 'jpeg', quality: 82, path: join(out, jpg) });
      outputs.push({ file: jpg, bytes: statSync(join(out, jpg)).size, width: 1280 });
      images.push({ name, language, width: 1280, height: 960, outputs, captured: new Date().toISOString(), source: 'brivane --serve, headless chromium, 1280 × 960' });
      console.log(`captured ${base}`);
    }
  }
  await context.close();
  // entries of figures not captured now stay as they were, in the list's order
  const listed = only && existsSync(join(out, 'manifest.json')) ? JSON.parse(readFileSync(join(out, 'manifest.json'), 'utf8')).images : [];
  const merged = only ? listed.map((entry) => images.find((i) => i.name === entry.name && i.language === entry.language) ?? entry) : images;
  const manifest = { generated: new Date().toISOString(), source: 'scripts/capture-manual-images.mjs', images: merged };
  writeFileSync(join(out, 'manifest.json'), `${JSON.stringify(manifest, null, 2)}\n`);
} finally {
  await browser.close();
  child.kill('SIGTERM');
  rmSync(dataDir, { recursive: true, force: true });
}
