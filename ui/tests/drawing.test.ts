import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { escape_svg_text, export_part_colour, render_sheet_svg, result_file_name, sheet_svg_file_name, view_part_colour } from '../src/lib/drawing';
import { polygon_sheet_svg } from '../src/lib/polygon';
import { default_polygon_order, normalize_polygon_project } from '../src/lib/project';

const sheet = {
  sheet_index: 1,
  stock_type_id: 'sheet-a',
  width: 2440,
  height: 1220,
  placements: [
    { part_instance_id: 'p#1', part_type_id: 'shelf', label: 'Shelf <A> & "B"', x: 8, y: 8, width: 820, height: 320, rotated: false },
    { part_instance_id: 'p#2', part_type_id: "it's", label: '', x: 829, y: 8, width: 540, height: 720, rotated: true },
  ],
};

describe('render_sheet_svg', () => {
  it('writes the document byte for byte with cut lines', () => {
    const plan = {
      sheet_index: 1,
      guillotine_feasible: true,
      cuts: [
        { sequence: 0, axis: 'vertical', position: 828, span_start: 0, span_end: 1220 },
        { sequence: 1, axis: 'horizontal', position: 328, span_start: 0, span_end: 828 },
      ],
    };
    const expected = [
      '<?xml version="1.0" encoding="UTF-8"?>',
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2440 1220" width="2440" height="1220" role="img" aria-label="maxrects_bssf, sheet 2">',
      '  <title>maxrects_bssf, sheet 2</title>',
      '  <rect width="2440" height="1220" fill="#121d1a" stroke="#70817b" stroke-width="2" />',
      '  <g aria-label="Shelf &lt;A&gt; &amp; &quot;B&quot;">',
      `    <rect x="8" y="8" width="820" height="320" fill="${export_part_colour('shelf')}" fill-opacity="0.78" stroke="#07100e" stroke-width="1" />`,
      '  </g>',
      '  <g aria-label="it&apos;s">',
      `    <rect x="829" y="8" width="540" height="720" fill="${export_part_colour("it's")}" fill-opacity="0.78" stroke="#07100e" stroke-width="1" />`,
      '  </g>',
      '  <line x1="828" y1="0" x2="828" y2="1220" stroke="#fff3c2" stroke-width="1.5" stroke-dasharray="7 5"/>',
      '  <line x1="0" y1="328" x2="828" y2="328" stroke="#fff3c2" stroke-width="1.5" stroke-dasharray="7 5"/>',
      '</svg>',
    ].join('\n');
    expect(render_sheet_svg(sheet, 'maxrects_bssf, sheet 2', plan)).toBe(expected);
  });

  it('ends with the last group and the closing tag without a plan', () => {
    const svg = render_sheet_svg(sheet, 't', null);
    expect(svg).not.toContain('<line');
    expect(svg.endsWith('  </g>\n</svg>')).toBe(true);
  });
});

describe('part colours and names', () => {
  it.each([
    ['side-panel', '#ee79ae', '#a78bfa'],
    ['shelf', '#a98bf5', '#60a5fa'],
    ['brace', '#5ca9ff', '#facc15'],
    ['', '#39d7a5', '#32d5a4'],
  ])('%j', (id, view, exported) => {
    expect(view_part_colour(id)).toBe(view);
    expect(export_part_colour(id)).toBe(exported);
  });

  it('counts a character outside the Basic Multilingual Plane once', () => {
    // 0xD83D is the leading surrogate of U+1F600; hashing it alone must match
    expect(view_part_colour('a\u{1F600}')).toBe(view_part_colour('a\uD83D'));
  });

  it('escapes the five characters in order', () => {
    expect(escape_svg_text(`&<>"'`)).toBe('&amp;&lt;&gt;&quot;&apos;');
    expect(escape_svg_text('&lt;')).toBe('&amp;lt;');
  });

  it('writes what XML cannot hold as U+FFFD and leaves the rest', () => {
    expect(escape_svg_text('a\u0000b\u0001\u001b\uFFFE\uFFFF\uD800')).toBe('a\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD');
    expect(escape_svg_text('\t\n\r \u00e9\uD7FF\uE000\uFFFD\u{1F600}\u{10FFFF}')).toBe('\t\n\r \u00e9\uD7FF\uE000\uFFFD\u{1F600}\u{10FFFF}');
  });

  it('names result files', () => {
    expect(result_file_name({ project_id: 'sample-order', profile: 'quick', seed: 2026 })).toBe('sample-order-quick-2026.json');
    expect(sheet_svg_file_name({ project_id: 'p', decoder: 'refined' } as any, { ...sheet, sheet_index: 0 })).toBe('p-refined-sheet-1.svg');
  });
});

// The complaint of xmllint (the project's XML checker) about `text`, or '' when it is well-formed.
function xml_complaint(text: string): string {
  const run = spawnSync('xmllint', ['--noout', '-'], { input: text, encoding: 'utf8' });
  if (run.error) return `xmllint did not run: ${run.error.message}`;
  return run.status === 0 ? '' : run.stderr || `xmllint ended with ${run.status}`;
}

describe('drawings of ids that XML cannot hold', () => {
  const ids: [string, string][] = [
    ['NUL', '\u0000'],
    ['U+0001', '\u0001'],
    ['ESC', '\u001b'],
    ['U+FFFE', '\uFFFE'],
    ['U+FFFF', '\uFFFF'],
    ['a lone surrogate', '\uD800'],
  ];

  it.each(ids)('a rectangle sheet with %s in its texts is well-formed', (_name, bad) => {
    const id = `p${bad}&q`;
    const odd = { ...sheet, placements: [{ ...sheet.placements[0], part_type_id: id, label: '' }] };
    const svg = render_sheet_svg(odd, `title${bad}`, null);
    expect(xml_complaint(svg)).toBe('');
    expect(svg).toContain('<g aria-label="p\uFFFD&amp;q">');
    expect(svg).toContain('<title>title\uFFFD</title>');
  });

  it.each(ids)('a polygon sheet with %s in its instance ids is well-formed', (_name, bad) => {
    const project = normalize_polygon_project(default_polygon_order);
    const part = project.parts[0];
    const layout = { project_id: project.id, decoder: `d${bad}`, sheets: [] };
    const placed = {
      sheet_index: 0,
      stock_type_id: project.stock[0].id,
      width: 800,
      height: 500,
      placements: [{ part_instance_id: `${part.id}${bad}&#1`, part_type_id: part.id, orientation_id: 0, translation: { x: 0, y: 0 } }],
    };
    const svg = polygon_sheet_svg(project, layout, placed, null);
    expect(xml_complaint(svg)).toBe('');
    expect(svg).toContain(`data-part-instance="${part.id}\uFFFD&amp;#1"`);
    expect(svg).toContain('<title>d\uFFFD, sheet 1</title>');
  });
});
