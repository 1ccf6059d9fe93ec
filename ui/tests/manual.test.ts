import { describe, expect, it } from 'vitest';
import { manual_asset_path, manual_content, manual_figures, manual_sections_matching } from '../src/lib/manual';
import { render_manual_page } from '../src/lib/manual_page';

const english_titles = [
  ['start', '1. Choose a workspace'],
  ['first-order', '2. Your first calculation'],
  ['projects', '3. Manage saved projects'],
  ['editing', '4. Edit orders, change units and recover drafts'],
  ['rectangles', '5. Rectangular nesting'],
  ['polygons', '6. Polygon nesting and shape import'],
  ['packing', '7. Prepare boxes and containers'],
  ['support', '8. Support rules and their limits'],
  ['algorithms', '9. Algorithms, profiles and time limits'],
  ['factory', '10. Generate samples with Random Factory'],
  ['results', '11. Evaluate and inspect results'],
  ['history', '12. Calculation history and progress'],
  ['files', '13. Save, import and export'],
  ['troubleshooting', '14. Troubleshooting and limitations'],
  ['keyboard', '15. Keyboard controls and the offline manual'],
];

describe('manual content', () => {
  it('has the fifteen chapters in order, with the same ids and parts in both languages', () => {
    expect(manual_content.en.sections.map((s) => [s.id, s.title])).toEqual(english_titles);
    const shape = (lang: 'en' | 'sk') =>
      manual_content[lang].sections.map((s) => [s.id, s.paragraphs?.length, s.steps?.length, s.bullets?.length, s.warning !== undefined, s.figure]);
    expect(shape('sk')).toEqual(shape('en'));
    expect(manual_content.sk.sections.every((s, i) => s.title.startsWith(`${i + 1}. `))).toBe(true);
    expect([manual_content.en.title, manual_content.sk.title, manual_content.en.updated, manual_content.sk.updated]).toEqual([
      'User manual',
      'Používateľská príručka',
      '28 September 2026',
      '28. september 2026',
    ]);
    expect(manual_content.sk.subtitle).toBe(manual_content.en.subtitle);
  });

  it('gives every figure its alternative text and caption', () => {
    for (const lang of ['en', 'sk'] as const) {
      for (const s of manual_content[lang].sections.filter((x) => x.figure)) {
        expect(s.alt && s.caption, `${lang} ${s.id}`).toBeTruthy();
      }
    }
    expect(manual_figures(manual_content.en)).toEqual(['workspace', 'projects', 'history', 'polygons', 'packing', 'support', 'factory']);
    expect(manual_asset_path('sk', 'history')).toBe('/manual/assets/sk-history');
  });

  it.each([
    ['', 15],
    ['   ', 15],
    ['RANDOM factory', 1],
    ['  Guillotine ', 1],
    ['no such words anywhere', 0],
  ])('search %j finds %i sections, in their stored order', (query, count) => {
    const found = manual_sections_matching(manual_content.en, query, 'en');
    expect(found.length).toBe(count);
    const order = manual_content.en.sections.map((s) => s.id);
    expect(found.map((s) => order.indexOf(s.id))).toEqual([...found.map((s) => order.indexOf(s.id))].sort((a, b) => a - b));
  });

  it('searches titles, paragraphs, steps and bullets but not warnings, captions or alt texts', () => {
    const en = manual_content.en;
    expect(manual_sections_matching(en, 'transport safety are not certified', 'en')).toEqual([]); // warning only
    expect(manual_sections_matching(en, 'keep the seed to reproduce', 'en')).toEqual([]); // caption only
    expect(manual_sections_matching(en, 'setup panel on the left', 'en')).toEqual([]); // alt only
    expect(manual_sections_matching(en, '25 projects a page', 'en').map((s) => s.id)).toEqual(['projects']); // bullet
    expect(manual_sections_matching(en, 'choose manage projects', 'en').map((s) => s.id)).toEqual(['projects']); // step
  });

  it('lower-cases Slovak queries by the language rules', () => {
    const sk = manual_content.sk;
    const lower = manual_sections_matching(sk, 'história výpočtov', 'sk').map((s) => s.id);
    expect(lower.length).toBeGreaterThan(0);
    expect(manual_sections_matching(sk, 'HISTÓRIA VÝPOČTOV', 'sk').map((s) => s.id)).toEqual(lower);
  });
});

describe('manual statements that follow the program', () => {
  // the statement each language makes, and what it must no longer say
  const cases = [
    { lang: 'en', section: 'polygons', says: 'x to the right and y downwards', not: [/y axis pointing up/, /right way up/] },
    { lang: 'sk', section: 'polygons', says: 'os x smerom doprava a os y smerom nadol', not: [/os y smerom nahor, ako vo výkrese DXF/, /správne otočené/] },
    { lang: 'en', section: 'packing', says: 'a capacity of 0 admits only boxes that weigh nothing', not: [/no weight limit/] },
    { lang: 'sk', section: 'packing', says: 'nosnosť 0 pripustí len krabice s nulovou hmotnosťou', not: [/limit hmotnosti nie je zadaný/] },
  ] as const;
  it.each(cases)('$lang $section: in the reader and on the offline page', ({ lang, section, says, not }) => {
    const text = (manual_content[lang].sections.find((s) => s.id === section)?.paragraphs ?? []).join(' ');
    const html = render_manual_page(lang);
    expect(text).toContain(says);
    expect(html).toContain(says);
    for (const gone of not) {
      expect(text).not.toMatch(gone);
      expect(html).not.toMatch(gone);
    }
  });
});

describe('offline manual pages', () => {
  it.each(['en', 'sk'] as const)('%s: static, relative, and the same sections as the reader', (lang) => {
    const html = render_manual_page(lang);
    const doc = manual_content[lang];
    expect(html.startsWith('<!doctype html>\n<html lang="' + lang + '">')).toBe(true);
    expect(html).not.toMatch(/<script/i);
    expect(html).toContain('<link rel="stylesheet" href="../manual.css">');
    expect(html).toContain(`<title>${doc.title} — Brivane</title>`);
    expect(html).toContain('<body class="manual-reader manual-page">');
    expect(html).toContain('<a href="../en/index.html" lang="en"' + (lang === 'en' ? ' aria-current="page"' : '') + '>EN</a>');
    expect(html).toContain('<a href="../sk/index.html" lang="sk"' + (lang === 'sk' ? ' aria-current="page"' : '') + '>SK</a>');
    expect(html).toContain(`aria-label="${lang === 'en' ? 'Contents' : 'Obsah'}"`);
    const ids = [...html.matchAll(/<section class="manual-section" id="([^"]+)">/g)].map((m) => m[1]);
    expect(ids).toEqual(doc.sections.map((s) => s.id));
    expect([...html.matchAll(/<a href="#([^"]+)">/g)].map((m) => m[1])).toEqual(ids);
    expect(html).toContain(`<img src="../assets/${lang}-workspace.jpg" width="1280" height="960" loading="lazy" decoding="async"`);
    expect(html).toContain(`srcset="../assets/${lang}-workspace-768.webp 768w, ../assets/${lang}-workspace-1280.webp 1280w"`);
  });

  it('escapes the texts it writes', () => {
    const html = render_manual_page('en');
    expect(html).toContain('&quot;Ready to nest&quot;');
    expect(html).not.toContain('"Ready to nest"');
  });
});
