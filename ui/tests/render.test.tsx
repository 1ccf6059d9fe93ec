import { afterEach, describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { set_language } from '../src/lib/i18n';
import { LocalizedError } from '../src/ui/language';
import { LabelledValue, NumberCellInput, SelectedRunView } from '../src/ui/results';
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

  // A selected rectangle run that placed 10 of 12 parts and failed validation with `errors`.
  const selected_run = (errors: string[], extra: object = {}): any => ({
    family: 'rectangles',
    profile: 'quick',
    seed: 1,
    algorithm: 'maxrects_bssf',
    project: { id: 'p', unit: 'mm' },
    solution: { metrics: { placed_part_count: 10, requested_part_count: 12, used_sheet_count: 1, utilization_ppm: 500000 }, validation: { valid: false, errors } },
    analysis: null,
    runtime_ms: 3,
    decoder_evaluations: 1,
    ...extra,
  });

  it('escapes validation errors and external JSON of a selected run', () => {
    const run = selected_run([hostile], { external: { note: hostile, result: { big: true } } });
    const html = renderToStaticMarkup(<SelectedRunView run={run} busy={false} onExportSvg={() => {}} onExportJson={() => {}} />);
    expect(html).not.toContain('<img');
    expect(html).toContain('Invalid layout');
    expect(html).toContain('10 / 12');
    expect(html).toContain('items unplaced');
    expect(html).not.toContain('big');
    expect(html).toMatch(/<button[^>]*disabled=""[^>]*>Export SVG<\/button>/);
  });

  // Why the SVG export is disabled is said only where the unplaced parts alone disable it.
  it.each([
    ['short of parts only', ['part instance p-1 is missing', 'part instance p-2 is reported as unplaced'], 'A layout with unplaced parts is not drawn as SVG; export JSON'],
    ['short of parts and overlapping', ['part instance p-1 is missing', 'placements p-3 and p-4 overlap'], null],
    ['overlapping only', ['placements p-3 and p-4 overlap'], null],
  ])('a selected run %s', (_what, errors, title) => {
    const html = renderToStaticMarkup(<SelectedRunView run={selected_run(errors)} busy={false} onExportSvg={() => {}} onExportJson={() => {}} />);
    const button = /<button([^>]*)>Export SVG<\/button>/.exec(html)?.[1] ?? '';
    expect(button).toContain('disabled=""');
    expect(/title="([^"]*)"/.exec(button)?.[1] ?? null).toBe(title);
  });

  it.each([
    [true, true],
    [false, false],
  ])('a selected run whose export is under way (%s) has its JSON export disabled: %s', (busy, disabled) => {
    const html = renderToStaticMarkup(<SelectedRunView run={selected_run([])} busy={busy} onExportSvg={() => {}} onExportJson={() => {}} />);
    const attributes = /<button([^>]*)>Export JSON<\/button>/.exec(html)?.[1];
    expect(attributes).toBeDefined();
    expect(attributes!.includes('disabled=""')).toBe(disabled);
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

import { SheetLayoutView, format_offcut_area } from '../src/ui/results';

describe('sheet drawing on screen', () => {
  const sheet = (index: number, placements: number) => ({
    sheet_index: index,
    stock_type_id: 'sheet',
    width: 1000,
    height: 500,
    placements: Array.from({ length: placements }, (_, i) => ({ part_instance_id: `s${index}-p${i}`, part_type_id: 'brace', label: i === 0 ? '' : 'Brace', x: i * 100, y: 0, width: 100, height: 50, rotated: false })),
  });
  const result: any = {
    project_id: 'p',
    decoder: 'refined',
    sheets: [sheet(0, 3), sheet(1, 1)],
    cut_plans: [{ sheet_index: 0, guillotine_feasible: true, cuts: [{ sequence: 0, axis: 'vertical', position: 300, span_start: 0, span_end: 500 }] }],
    metrics: {},
    validation: { valid: true, errors: [] },
  };
  const waste = { reusable_area_score: 1, largest_reusable_rect_x: 300, largest_reusable_rect_y: 0, largest_reusable_rect_width: 700, largest_reusable_rect_height: 500, largest_reusable_rect_sheet_index: 1 };

  it('draws the first sheet with its placements and cut lines, and points to the offcut sheet', () => {
    const html = renderToStaticMarkup(<SheetLayoutView title="Brivane Refined" result={result} tone="refined" unit="mm" offcut={waste} />);
    expect((html.match(/class="placement"/g) ?? []).length).toBe(3);
    expect((html.match(/class="cut-line"/g) ?? []).length).toBe(1);
    expect(html).toContain('aria-label="Brivane Refined, sheet 1"');
    expect(html).toContain('aria-label=", 100 by 50"');
    expect(html).not.toContain('reusable-offcut');
    expect(html).toContain('The largest offcut is on sheet 2.');
    expect(html).toContain('1 guillotine cuts');
    expect(html).toMatch(/<button[^>]*disabled=""[^>]*aria-label="Previous sheet"|aria-label="Previous sheet"[^>]*disabled=""/);
  });

  it('reads cut plan pending without a plan and draws the offcut on its own sheet', () => {
    const html = renderToStaticMarkup(<SheetLayoutView title="t" result={{ ...result, sheets: [sheet(1, 1)] }} tone="baseline" unit="mm" offcut={waste} />);
    expect(html).toContain('cut plan pending');
    expect(html).toContain('class="reusable-offcut"');
    expect(html).not.toContain('layout-navigator');
    expect(html).toContain('Highlighted offcut');
  });

  it.each([
    [1000, 500, 'mm', 'en', '0.5 m²'],
    [1000, 500, 'mm', 'sk', '0,5 m²'],
    [1, 0, 'mm', 'en', '0 m²'],
    [1, 1, 'mm', 'en', '0.000001 m²'],
    [2, 3, 'in-1000', 'en', '6 in-1000²'],
    [-1, 3, 'mm', 'en', '—'],
  ] as const)('format_offcut_area(%d, %d, %s) in %s', (w, h, unit, lang, expected) => {
    set_language(lang);
    expect(format_offcut_area(w, h, unit)).toBe(expected);
  });
});

describe('small result pieces', () => {
  it('LabelledValue puts the label above the bold value', () => {
    expect(renderToStaticMarkup(<LabelledValue label="Volume used" value="12.5%" />)).toBe('<div class="labelled-value"><span>Volume used</span><strong>12.5%</strong></div>');
  });

  it('NumberCellInput is named by its label, starts at 0 and keeps its step', () => {
    const html = renderToStaticMarkup(<NumberCellInput label="Box 1 weight kg" value={2.5} step="0.1" onChange={() => {}} />);
    expect(html).toContain('aria-label="Box 1 weight kg"');
    expect(html).toContain('min="0"');
    expect(html).toContain('step="0.1"');
    expect(renderToStaticMarkup(<NumberCellInput label="x" value={1} onChange={() => {}} />)).toContain('step="1"');
    // a cell holding no number shows empty, not 0
    expect(renderToStaticMarkup(<NumberCellInput label="x" value="" onChange={() => {}} />)).toContain('value=""');
  });
});
