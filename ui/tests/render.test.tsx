import { afterEach, describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { set_language } from '../src/lib/i18n';
import { LocalizedError } from '../src/ui/language';
import { SelectedRunView } from '../src/ui/results';
import { DatasetEditorSection, slug_from_label, text_or_null } from '../src/ui/dataset_editor';
import { default_rectangle_order } from '../src/lib/project';

afterEach(() => set_language('en'));

const hostile = '<img src=x onerror="alert(1)"><b>bold</b>';

describe('native texts are shown as text', () => {
  it.each(['en', 'sk'] as const)('in %s, LocalizedError escapes markup', (lang) => {
    set_language(lang);
    const html = renderToStaticMarkup(<LocalizedError message={hostile} />);
    expect(html).not.toContain('<img');
    expect(html).not.toContain('<b>');
    expect(html).toContain('&lt;img src=x onerror=&quot;alert(1)&quot;&gt;');
  });

  it('shows the generic sentence with the English original for an unknown text in Slovak', () => {
    set_language('sk');
    const html = renderToStaticMarkup(<LocalizedError message="database lock was poisoned" />);
    expect(html).toContain('Požadovanú operáciu sa nepodarilo dokončiť.');
    expect(html).toContain('Technické podrobnosti (pôvodné hlásenie)');
    expect(html).toContain('<pre lang="en">database lock was poisoned</pre>');
  });

  it('escapes validation errors and external JSON of a selected run', () => {
    const run: any = {
      family: 'rectangles',
      profile: 'quick',
      seed: 1,
      algorithm: 'maxrects_bssf',
      project: { id: 'p', unit: 'mm' },
      solution: { metrics: { placed_part_count: 10, requested_part_count: 12, used_sheet_count: 1, utilization_ppm: 500000 }, validation: { valid: false, errors: [hostile] } },
      analysis: null,
      runtime_ms: 3,
      decoder_evaluations: 1,
      external: { note: hostile, result: { big: true } },
    };
    const html = renderToStaticMarkup(<SelectedRunView run={run} onExportSvg={() => {}} />);
    expect(html).not.toContain('<img');
    expect(html).toContain('Invalid layout');
    expect(html).toContain('10 / 12');
    expect(html).toContain('items unplaced');
    expect(html).not.toContain('big');
    expect(html).toMatch(/<button[^>]*disabled=""[^>]*>Export SVG<\/button>/);
  });
});

describe('dataset editor helpers', () => {
  it.each([
    ['Side Panel 2', 'old', 'side-panel-2'],
    ['  ***  ', 'old', 'old'],
    ['--Shelf--', 'x', 'shelf'],
    ['Ľavý bok', 'x', 'av-bok'],
  ])('slug_from_label(%j)', (label, old, expected) => {
    expect(slug_from_label(label, old)).toBe(expected);
  });

  it('stores blank texts as null', () => {
    expect(text_or_null('  ')).toBeNull();
    expect(text_or_null(' birch ')).toBe('birch');
  });

  it('shows the machine section with the unit in the cut speed label', () => {
    const html = renderToStaticMarkup(<DatasetEditorSection section="machine" project={JSON.parse(JSON.stringify(default_rectangle_order))} onChange={() => {}} />);
    expect(html).toContain('Cut speed (mm/min)');
    expect(html).toContain('Guillotine only');
  });
});
