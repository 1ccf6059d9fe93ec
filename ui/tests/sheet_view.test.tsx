// @vitest-environment happy-dom
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { byte_stream, KeepingBuilder, pour_json } from '../src/lib/json_stream';
import { set_language } from '../src/lib/i18n';
import { default_box_project, default_polygon_order, default_rectangle_order } from '../src/lib/project';
import { PackingViewer } from '../src/ui/box_viewer';
import { PolygonLayoutView } from '../src/ui/polygon_results';
import { SheetLayoutView, SolutionMetrics } from '../src/ui/results';
import { dom, press, show as render, until, use_dom_root } from './dom';
import { part_at, part_elements_limit } from '../src/ui/sheet_shapes';

use_dom_root();

const sheet = (index: number, parts: number) => ({
  sheet_index: index,
  stock_type_id: 'board',
  width: 1000,
  height: 500,
  placements: Array.from({ length: parts }, (_, k) => ({ part_instance_id: `s${index}-p${k}`, part_type_id: `t${k}`, label: k === 0 ? '' : `Part ${k}`, x: k * 100, y: 0, width: 100, height: 50, rotated: k % 2 === 1 })),
});
const result = (sheets: number): any => ({
  project_id: 'p',
  decoder: 'refined',
  sheets: Array.from({ length: sheets }, (_, i) => sheet(i, i + 2)),
  cut_plans: [{ sheet_index: 0, guillotine_feasible: true, cuts: [{ sequence: 1, axis: 'vertical', position: 100, span_start: 0, span_end: 500 }, { sequence: 2, axis: 'horizontal', position: 50, span_start: 0, span_end: 100 }] }],
  metrics: {},
  validation: { valid: true, errors: [] },
});
const offcut: any = { largest_reusable_rect_x: 300, largest_reusable_rect_y: 50, largest_reusable_rect_width: 700, largest_reusable_rect_height: 450, largest_reusable_rect_sheet_index: 1, reusable_area_score: 1 };

const q = (selector: string) => dom.container.querySelector(selector);
const named = (name: string) => dom.container.querySelector(`[aria-label="${name}"]`) as HTMLButtonElement;
const click = press;
const show = async (sheets: number) => render(<SheetLayoutView title="Brivane Refined" result={result(sheets)} tone="refined" unit="mm" offcut={offcut} />);

describe('SheetLayoutView', () => {
  it('shows no navigator for one sheet, and the cut lines and footer of its plan', async () => {
    await show(1);
    expect(q('.layout-navigator')).toBeNull();
    expect(dom.container.querySelectorAll('g.cut-line line').length).toBe(2);
    const vertical = dom.container.querySelector('g.cut-line line')!;
    expect([vertical.getAttribute('x1'), vertical.getAttribute('y1'), vertical.getAttribute('x2'), vertical.getAttribute('y2')]).toEqual(['100', '0', '100', '500']);
    expect(q('.layout-card__footer')?.textContent).toContain('2 guillotine cuts');
    // the offcut lies on sheet 2, which this result does not have
    expect(q('.reusable-offcut')).toBeNull();
    expect(q('.offcut-caption')?.textContent).toBe('The largest offcut is on sheet 2.');
  });

  it('walks three sheets with the ends disabled, draws the offcut only on its sheet and clears the inspector', async () => {
    await show(3);
    expect(named('Previous sheet').disabled).toBe(true);
    // a part with an empty label is named and inspected by its part type
    const first = dom.container.querySelector('g.placement')!;
    expect(first.getAttribute('aria-label')).toBe(', 100 by 50');
    await click(first);
    expect(q('.part-inspector strong')?.textContent).toBe('t0');
    expect(q('.part-inspector')?.textContent).toContain('0°');
    await click(named('Next sheet'));
    expect(q('.part-inspector')).toBeNull();
    expect(q('.reusable-offcut rect')?.getAttribute('width')).toBe('700');
    expect(q('.offcut-caption')?.textContent).toContain('Highlighted offcut');
    expect(q('.layout-card__footer')?.textContent).toContain('cut plan pending');
    expect(dom.container.querySelectorAll('g.cut-line').length).toBe(0);
    await click(named('Next sheet'));
    expect(named('Next sheet').disabled).toBe(true);
    expect(dom.container.textContent).toContain('3 / 3');
    expect(q('svg[role="img"]')?.getAttribute('aria-label')).toBe('Brivane Refined, sheet 3');
  });

  it('zooms from 55 % to 220 % in steps of 15 points, and a new result resets sheet, zoom and selection', async () => {
    await show(3);
    const zoom = () => named('Reset zoom').textContent;
    for (let i = 0; i < 4; i += 1) await click(named('Zoom out'));
    expect(zoom()).toBe('55%');
    await click(named('Reset zoom'));
    const seen: string[] = [];
    for (let i = 0; i < 9; i += 1) {
      await click(named('Zoom in'));
      seen.push(zoom()!);
    }
    expect(seen).toEqual(['115%', '130%', '145%', '160%', '175%', '190%', '205%', '220%', '220%']);
    await click(named('Next sheet'));
    await click(dom.container.querySelector('g.placement')!);
    await show(3);
    expect(zoom()).toBe('100%');
    expect(dom.container.textContent).toContain('1 / 3');
    expect(q('.part-inspector')).toBeNull();
  });
});

describe('a sheet of more parts than elements are drawn for', () => {
  const many = (parts: number): any => ({
    ...result(1),
    sheets: [{ ...sheet(0, 0), width: 2000, height: 2000, placements: Array.from({ length: parts }, (_, k) => ({ part_instance_id: `p#${k}`, part_type_id: k % 3 === 0 ? 'a' : 'b', label: 'P', x: (k % 100) * 20, y: Math.floor(k / 100) * 10, width: 20, height: 10, rotated: false })) }],
    cut_plans: [{ sheet_index: 0, guillotine_feasible: true, cuts: Array.from({ length: 3 }, (_, k) => ({ sequence: k + 1, axis: k % 2 ? 'horizontal' : 'vertical', position: 20 * (k + 1), span_start: 0, span_end: 2000 })) }],
  });

  it.each([
    [part_elements_limit, part_elements_limit, 0],
    [part_elements_limit + 1, 0, 2],
  ])('of %i parts draws %i part elements and %i part shapes, and the same footer', async (parts, elements, colours) => {
    await render(<SheetLayoutView title="Brivane Refined" result={many(parts)} tone="refined" unit="mm" offcut={null} />);
    // the shapes are written between the page's turns: the drawing says when it has ended
    await until(() => dom.container.querySelector('.placement-shapes')?.getAttribute('aria-busy') !== 'true');
    expect(dom.container.querySelectorAll('g.placement').length).toBe(elements);
    const shapes = [...dom.container.querySelectorAll('.placement-shapes path')];
    // a shape per colour, every part in one of them
    expect(new Set(shapes.map((p) => p.getAttribute('fill'))).size).toBe(colours);
    expect(shapes.reduce((n, p) => n + (p.getAttribute('d')!.match(/M/g) ?? []).length, 0)).toBe(colours ? parts : 0);
    expect(dom.container.querySelector('.placement-shapes')?.getAttribute('aria-busy') ?? 'false').toBe('false');
    expect((dom.container.querySelector('.cut-line-shapes path')?.getAttribute('d') ?? '').match(/M/g)?.length ?? 0).toBe(colours ? 3 : 0);
    expect(q('.layout-card__footer')?.textContent).toContain(`${parts} parts`);
    expect(q('svg[role="img"]')?.getAttribute('aria-label')).toBe('Brivane Refined, sheet 1');
  });

  it('picks the part under a point, the last drawn where two touch', () => {
    const placements = many(300).sheets[0].placements;
    expect(part_at(placements, 25, 5)?.part_instance_id).toBe('p#1');
    expect(part_at(placements, 20, 5)?.part_instance_id).toBe('p#1');
    expect(part_at(placements, 1999, 29)?.part_instance_id).toBe('p#299');
    expect(part_at(placements, 1000, 1500)).toBeNull();
  });
});

describe('a layout whose drawing is being read again', () => {
  // A layout as the page's reader keeps one it does not draw: `drawing` read as empty lists.
  const read_in_part = async (value: unknown, drawing: string[]): Promise<any> => {
    const builder = new KeepingBuilder({ fields: Object.fromEntries(drawing.map((k) => [k, 'unread'])) });
    await pour_json(byte_stream(new TextEncoder().encode(JSON.stringify(value)), 7), builder);
    return builder.value;
  };
  const box_layout = { algorithm: 'refined', complete: true, containers: [{ container_id: 'c', copy_index: 0, placements: [] }], unplaced: [], metrics: {}, validation: { valid: true, errors: [] } };
  const views: [string, (layout: any) => ReactNode, unknown, string[], string][] = [
    ['sheet', (l) => <SheetLayoutView title="Brivane Refined" result={l} tone="refined" unit="mm" offcut={null} />, result(2), ['sheets', 'cut_plans'], 'No sheet layout is available.'],
    ['polygon sheet', (l) => <PolygonLayoutView project={default_polygon_order as never} result={l} analysis={null} />, result(2), ['sheets'], 'No sheet layout was produced.'],
    ['container', (l) => <PackingViewer project={default_box_project} result={l} />, box_layout, ['containers', 'unplaced'], 'No boxes could be placed. Review dimensions, capacity and available containers.'],
  ];

  it.each(views)('a %s view says it is reading, in both languages, and a layout without any still says so', async (_name, view, layout, drawing, empty) => {
    await render(view(await read_in_part(layout, drawing)));
    const said = () => dom.container.textContent ?? '';
    expect(said()).toBe('Reading the layout…');
    set_language('sk');
    try {
      await render(view(await read_in_part(layout, drawing)));
      expect(said()).toBe('Rozloženie sa načítava…');
    } finally {
      set_language('en');
    }
    await render(view({ ...(layout as object), ...Object.fromEntries(drawing.map((k) => [k, []])) }));
    expect(said()).toContain(empty);
  });

  it('counts no unplaced parts of a layout until its sheets are read', async () => {
    const run: any = { profile: 'quick', seed: 1, decoder_evaluations: 0, optimality: null, refined_reusable_waste: null };
    const project = { ...default_rectangle_order, parts: [{ ...default_rectangle_order.parts[0], id: 't0', label: 'T0', quantity: 3 }, { ...default_rectangle_order.parts[1], id: 't1', label: 'T1', quantity: 2 }] };
    // two of the five parts placed, one of each type
    const layout = { ...result(1), metrics: { requested_part_count: 5, placed_part_count: 2, used_sheet_count: 1, material_cost_micros: 0, utilization_ppm: 0, waste_area: 0 } };
    const notice = async (solution: any) => {
      await render(<SolutionMetrics run={run} solution={solution} algorithmLabel="MaxRects BSSF" refined={false} unit="mm" project={project as never} />);
      return dom.container.querySelector('.unplaced-parts')?.textContent ?? '';
    };
    const reading = await notice(await read_in_part(layout, ['sheets', 'cut_plans']));
    expect(reading).toContain('Incomplete layout: 3');
    expect(reading).not.toContain('Unplaced parts');
    expect(await notice(layout)).toContain('Unplaced parts: T0 × 2, T1 × 1');
  });
});
