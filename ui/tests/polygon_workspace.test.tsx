// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { set_language } from '../src/lib/i18n';
import { default_polygon_order, normalize_polygon_project } from '../src/lib/project';
import { AppRoot } from '../src/ui/root';
import { PolygonWorkspace } from '../src/ui/polygon_workspace';
import { ThemeProvider } from '../src/ui/theme';
import { button, dom, enter, fake_transport, flush, show, use_dom_root } from './dom';

vi.setConfig({ testTimeout: 30000 });
use_dom_root();

const polygon = (transport: any) => (
  <ThemeProvider>
    <PolygonWorkspace transport={transport} onUseRectangles={() => {}} onUsePacking={() => {}} />
  </ThemeProvider>
);

const snapshot = (status: string, id = 'job-1', result_available = status === 'completed' || status === 'cancelled') => ({
  id,
  project_id: 'sample-irregular-order',
  status,
  profile: 'quick',
  seed: 2026,
  submitted_at_ms: 1,
  started_at_ms: 2,
  finished_at_ms: status === 'running' || status === 'queued' ? null : 3,
  decoder_evaluations: 40,
  feasible_evaluations: 30,
  result_available,
  error: null,
});

const layout = (decoder: string) => ({
  schema_version: 2,
  problem_family: 'sheet_2d',
  geometry_mode: 'irregular',
  geometry_version: 1,
  project_id: 'sample-irregular-order',
  decoder,
  sheets: [
    {
      sheet_index: 0,
      stock_type_id: 'polygon-sheet',
      stock_instance_index: 0,
      material_id: null,
      source_remnant_id: null,
      width: 800,
      height: 500,
      placements: [
        { part_instance_id: 'l-profile#1', part_type_id: 'l-profile', sheet_index: 0, orientation_id: 1, translation: { x: 150, y: 0 }, order_id: null },
        { part_instance_id: 'l-profile#2', part_type_id: 'l-profile', sheet_index: 0, orientation_id: 0, translation: { x: 200, y: 10 }, order_id: 'A-7' },
      ],
    },
  ],
  unplaced_part_ids: ['l-profile#3'],
  metrics: { requested_part_count: 3, placed_part_count: 2, used_sheet_count: 1, material_cost_micros: 1000000, utilization_ppm: 301250 },
  validation: { valid: true, errors: [] },
});

const analysis = { waste: { largest_reusable_rect_x: 400, largest_reusable_rect_y: 10, largest_reusable_rect_width: 390, largest_reusable_rect_height: 480, largest_reusable_rect_sheet_index: 0, reusable_area_score_twice: '374401', fragmented_waste_area_twice: '18446744073709551615' } };

const job_result = {
  project_id: 'sample-irregular-order',
  profile: 'quick',
  seed: 2026,
  baseline: layout('contact_baseline'),
  refined: layout('contact_pair_blocks'),
  baseline_analysis: analysis,
  refined_analysis: analysis,
  tree_packer: null,
  search_status: 'best_known',
  search_diagnostics: { waste_polish_budget_exhausted: false, search_budget_exhausted: true, equivalent_state_collapses: 12345, candidate_generation_ns: 2000000, containment_ns: 499999, collision_ns: 1, scoring_ns: 0 },
  tree_packer_error: null,
};

function service(extra: Record<string, (...args: any[]) => unknown> = {}) {
  return fake_transport({
    health: () => ({ status: 'ok', solver_workers: 1, irregular_solver_workers: 1, tree_packer_irregular_available: true }),
    projectPage: () => ({ items: [], total: 0 }),
    runHistory: () => ({ items: [], total: 0 }),
    projectMetadata: (_f: string, id: string) => {
      throw new Error(`project not found: ${id}`);
    },
    updateProjectMetadata: (_f: string, id: string, change: { name: string }) => ({ id, name: change.name }),
    saveIrregularProject: (p: unknown) => p,
    ...extra,
  });
}

// A text area by its label. The project document's is there while its tool is open, as a person
// opens it to read or type the document.
const text_area = (label: string) => {
  const find = () => dom.container.querySelector(`textarea[aria-label="${label}"]`) as HTMLTextAreaElement;
  const tool = [...dom.container.querySelectorAll<HTMLDetailsElement>('details.polygon-tool')].find((d) => d.querySelector('.polygon-tool__symbol')?.textContent === '{ }');
  if (find() === null && tool && !tool.open) {
    act(() => {
      tool.open = true;
    });
  }
  return find();
};

async function type_text(area: HTMLTextAreaElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(area, text);
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function choose_file(input: HTMLInputElement, name: string, text: string, size = text.length) {
  Object.defineProperty(input, 'files', { value: [{ name, size, text: async () => text }], configurable: true });
  await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
  await flush();
}

const label_input = (text: string) => {
  const span = [...dom.container.querySelectorAll('label span')].find((s) => s.textContent === text);
  return span?.parentElement?.querySelector('input, select') as HTMLInputElement;
};

const notice = () => dom.container.querySelector('.notice[role="status"]')?.textContent ?? '';

describe('the polygon workspace order', () => {
  it('shows the example ready and a new empty project needing stock, with start disabled', async () => {
    const { transport } = service();
    await show(polygon(transport));
    await flush();
    const summary = dom.container.querySelector('.polygon-review-summary') as HTMLElement;
    expect(summary.querySelector('.status-pill')?.textContent).toBe('Ready to nest');
    expect([...summary.querySelectorAll('.summary-tile strong')].map((s) => s.textContent)).toEqual(['1', '3', '1', 'mm', '0']);
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(false);
    // the stock preview draws the sheet in its own frame: the top margin at the top edge
    const preview = dom.container.querySelector('svg.polygon-stock-preview') as SVGSVGElement;
    expect(preview.querySelector('.stock-preview-usable')?.getAttribute('y')).toBe('10');
    expect(preview.querySelectorAll('[transform]').length).toBe(0);
    (window as any).confirm = () => true;
    await act(async () => button(dom.container, 'New empty project')!.click());
    await flush();
    expect(summary.querySelector('.status-pill')?.textContent).toBe('Needs attention');
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(true);
    expect(dom.container.querySelector('.sidebar-validation')?.textContent).toBe('Add at least one stock rectangle with an ID and positive integer dimensions');
    expect(notice()).toContain('New polygon project draft created');
  });

  it('reviews a document, adds the accepted contours and keeps the record', async () => {
    const ring = [
      { x: 0, y: 0 },
      { x: 60, y: 0 },
      { x: 0, y: 40 },
    ];
    const record = {
      geometry_version: 1,
      format: 'dxf_lw_polyline',
      coordinate_scale: { numerator: 254, denominator: 10 },
      source_unit: 'in',
      svg_view_box: null,
      source_identifiers: ['bracket', 'bracket', 'plate'],
      polygon_warnings: [
        { source_id: 'bracket', warnings: [{ kind: 'closing_vertex_removed' }] },
        { source_id: 'bracket', warnings: [] },
        { source_id: 'plate', warnings: [] },
      ],
    };
    const review = { record, contours: record.source_identifiers.map((source_id, i) => ({ source_id, outer: ring, source_translation: { x: 0, y: 0 }, warnings: record.polygon_warnings[i].warnings })) };
    const { transport, calls } = service({ reviewIrregularImport: () => review });
    await show(polygon(transport));
    await flush();
    const files = dom.container.querySelectorAll('input[type="file"]');
    const geometry = [...files].find((f) => f.getAttribute('accept') === 'image/svg+xml,.svg,.dxf') as HTMLInputElement;
    await choose_file(geometry, 'plate.txt', 'nothing');
    expect(dom.container.querySelector('.notice--error')?.textContent).toContain('Choose an .svg or .dxf document');
    expect(text_area('SVG or DXF source content').value).toBe('');
    await choose_file(geometry, 'PLATE.DXF', '0\nSECTION\n');
    expect(label_input('Format').value).toBe('dxf_lw_polyline');
    expect(text_area('SVG or DXF source content').value).toBe('0\nSECTION\n');
    expect(notice()).toContain('PLATE.DXF loaded; confirm the exact coordinate scale, then review');
    await choose_file(geometry, 'big.svg', '', 8388609);
    expect(dom.container.querySelector('.notice--error')?.textContent).toContain('Geometry documents are limited to 8 MB');

    await enter(label_input('Scale numerator'), '254');
    // a scale entry is kept as typed and named; no review is asked for meanwhile
    await enter(label_input('Scale denominator'), '2.5');
    expect(label_input('Scale denominator').value).toBe('2.5');
    expect(dom.container.querySelector('.polygon-tool .sidebar-validation')?.textContent).toBe('Scale denominator must be a whole number above 0');
    expect(button(dom.container, 'Review geometry')!.disabled).toBe(true);
    await enter(label_input('Scale denominator'), '');
    expect(label_input('Scale denominator').value).toBe('');
    expect(button(dom.container, 'Review geometry')!.disabled).toBe(true);
    await enter(label_input('Scale denominator'), '10');
    expect(dom.container.querySelector('.polygon-tool .sidebar-validation')).toBeNull();
    await act(async () => button(dom.container, 'Review geometry')!.click());
    await flush();
    expect(calls.find(([n]) => n === 'reviewIrregularImport')?.[1][0]).toEqual({ format: 'dxf_lw_polyline', content: '0\nSECTION\n', coordinate_scale: { numerator: 254, denominator: 10 } });
    expect(notice()).toContain('3 contours normalized by geometry service');
    const panel = dom.container.querySelector('.import-review') as HTMLElement;
    expect(panel.querySelector('.import-review__summary')?.textContent).toBe('3 normalized contoursin detected source unit254/10 exact target scale');
    // a reviewed contour is drawn in the frame its document wrote it in, never mirrored
    const figure = panel.querySelector('svg polygon') as SVGPolygonElement;
    expect(figure.getAttribute('points')).toBe(ring.map((p) => `${p.x},${p.y}`).join(' '));
    expect(panel.querySelectorAll('svg [transform]').length).toBe(0);
    const boxes = [...panel.querySelectorAll('input[type="checkbox"]')] as HTMLInputElement[];
    expect(boxes.every((b) => b.checked)).toBe(true);
    await act(async () => boxes[1].click());
    expect(panel.querySelectorAll('li.rejected').length).toBe(1);
    await act(async () => button(panel, 'Add 2 accepted')!.click());
    await flush();
    expect(notice()).toContain('2 reviewed contours added to the project');
    const doc = JSON.parse(text_area('Irregular project JSON').value);
    expect(doc.parts.map((p: any) => p.id)).toEqual(['l-profile', 'bracket', 'plate']);
    expect(doc.imports).toEqual([record]);
    expect(dom.container.querySelector('.import-review')).toBeNull();
    expect(text_area('SVG or DXF source content').value).toBe('');
    // provenance and the warning count of the summary
    expect(dom.container.querySelector('.import-provenance')?.textContent).toContain('scale 254/10 · source in');
    expect(dom.container.querySelector('.import-provenance li')?.textContent).toBe('bracket: closing vertex removed');
    expect([...dom.container.querySelectorAll('.polygon-review-summary .summary-tile strong')].map((s) => s.textContent)[4]).toBe('1');
  });

  it('edits orientations, quantities and clearances through the order, and saves the document as typed', async () => {
    const { transport, calls } = service();
    await show(polygon(transport));
    await flush();
    const editor = dom.container.querySelector('.polygon-part-editor') as HTMLElement;
    expect(editor.querySelector('.polygon-part-editor__caption')?.textContent).toBe('l-profile 6 vertices · 180 × 150 mm');
    for (const angle of ['0°', '90°', '180°', '270°']) {
      const box = [...dom.container.querySelectorAll('.polygon-part-editor label')].find((l) => l.textContent === angle)!.querySelector('input') as HTMLInputElement;
      await act(async () => box.click());
    }
    expect(dom.container.querySelector('.sidebar-validation')?.textContent).toBe('Part l-profile needs at least one allowed orientation');
    const zero = [...dom.container.querySelectorAll('.polygon-part-editor label')].find((l) => l.textContent === '180°')!.querySelector('input') as HTMLInputElement;
    await act(async () => zero.click());
    expect(JSON.parse(text_area('Irregular project JSON').value).parts[0].allowed_orientations).toEqual([{ id: 0, angle_mdeg: 180000 }]);

    // TreePacker, then a kerf change: the algorithm returns to refined
    const algorithm = dom.container.querySelector('select[aria-label="Algorithm"]') as HTMLSelectElement;
    await act(async () => {
      algorithm.value = 'tree_packer';
      algorithm.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(algorithm.value).toBe('tree_packer');
    await enter(label_input('Kerf (mm)'), '3');
    expect(algorithm.value).toBe('refined');
    // a clearance is kept as typed and named until mended; nothing is saved meanwhile
    await enter(label_input('Part to part (mm)'), '-4');
    expect(label_input('Part to part (mm)').value).toBe('-4');
    expect(JSON.parse(text_area('Irregular project JSON').value).item_item_clearance).toBe(-4);
    expect(dom.container.querySelector('.sidebar-validation')?.textContent).toBe('Part to part clearance must be a whole number, 0 or more');
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(dom.container.querySelector('.notice--error')?.textContent).toContain('Part to part clearance must be a whole number, 0 or more');
    expect(calls.some(([n]) => n === 'saveIrregularProject')).toBe(false);
    await enter(label_input('Part to part (mm)'), '2');

    // a document edited but not applied is what Save stores; a stored minimum offcut reads 0
    const edited = JSON.parse(text_area('Irregular project JSON').value);
    edited.id = 'edited-order';
    edited.minimum_reusable_width = 50;
    await type_text(text_area('Irregular project JSON'), JSON.stringify(edited));
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    const saved = calls.find(([n]) => n === 'saveIrregularProject')?.[1][0] as any;
    expect(saved.id).toBe('edited-order');
    expect(saved.minimum_reusable_width).toBe(0);
    expect(saved.kerf).toBe(3);
    expect(notice()).toContain('Polygon project edited-order saved');
    expect(dom.container.querySelector('.project-reference')?.textContent).toBe('edited-order');
    expect(calls.find(([n]) => n === 'updateProjectMetadata')?.[1]).toEqual(['polygons', 'edited-order', { name: 'edited-order' }]);
  });

  // A clearance typed as an English thousands group stays refused, in the order and its document, on
  // the Slovak page too; a save sends nothing.
  it('names a thousands group of a clearance, and keeps it refused in the order and its document in a new language', async () => {
    const { transport, calls } = service();
    await show(polygon(transport));
    await flush();
    const [kerf, document_area] = [label_input('Kerf (mm)'), text_area('Irregular project JSON')];
    const check_line = () => dom.container.querySelector('.dataset-check')?.textContent;
    await enter(kerf, '1,000');
    expect(kerf.value).toBe('1,000');
    expect(check_line()).toBe('Kerf: 1,000 is ambiguous; write 1000 without a separator');
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(true);
    expect(JSON.parse(text_area('Irregular project JSON').value).kerf).toEqual({ typed: '1,000', places: 0 });
    await act(async () => set_language('sk'));
    try {
      await flush();
      expect(kerf.value).toBe('1,000');
      expect(JSON.parse(document_area.value).kerf).toEqual({ typed: '1,000', places: 0 });
      expect(check_line()).toBe('Šírka rezu: zápis 1,000 je nejednoznačný; napíšte 1000 bez oddeľovača');
      await act(async () => button(dom.container, 'Uložiť')!.click());
      await flush();
      expect(calls.some(([n]) => n === 'saveIrregularProject')).toBe(false);
    } finally {
      await act(async () => set_language('en'));
    }
  });

  it('checks a document with edits of its own as its save reads it, in either language', async () => {
    const { transport, calls } = service();
    await show(polygon(transport));
    await flush();
    const check_line = () => dom.container.querySelector('.dataset-check')?.textContent;
    await enter(label_input('Kerf (mm)'), '1,000');
    // edits of its own: the person's line break after the document
    await type_text(text_area('Irregular project JSON'), `${text_area('Irregular project JSON').value}\n`);
    try {
      await act(async () => set_language('sk'));
      await flush();
      expect(check_line()).toBe('Šírka rezu: zápis 1,000 je nejednoznačný; napíšte 1000 bez oddeľovača');
      await act(async () => set_language('en'));
      await flush();
      expect(check_line()).toBe('Kerf: 1,000 is ambiguous; write 1000 without a separator');
      expect(button(dom.container, 'Start optimization')!.disabled).toBe(true);
      await act(async () => button(dom.container, 'Save')!.click());
      await flush();
      expect(calls.some(([n]) => n === 'saveIrregularProject')).toBe(false);
    } finally {
      await act(async () => set_language('en'));
    }
  });

  it('restores a draft kept with a thousands group refused in another language, its document as kept', async () => {
    const { transport, calls } = service();
    await show(polygon(transport));
    await flush();
    await enter(label_input('Kerf (mm)'), '1,000');
    await act(async () => new Promise((r) => setTimeout(r, 300)));
    expect(JSON.parse(JSON.parse(localStorage.getItem('brivane.draft.v1.polygons')!).document).kerf).toEqual({ typed: '1,000', places: 0 });
    await act(async () => dom.root.unmount());
    const { createRoot } = await import('react-dom/client');
    dom.root = createRoot(dom.container);
    try {
      await act(async () => set_language('sk'));
      await show(polygon(transport));
      await flush();
      await act(async () => button(dom.container, 'Obnoviť koncept')!.click());
      await flush();
      expect(label_input('Šírka rezu (mm)').value).toBe('1,000');
      expect(JSON.parse(text_area('JSON nepravidelného projektu').value).kerf).toEqual({ typed: '1,000', places: 0 });
      expect(dom.container.querySelector('.dataset-check')?.textContent).toBe('Šírka rezu: zápis 1,000 je nejednoznačný; napíšte 1000 bez oddeľovača');
      await act(async () => set_language('en'));
      await flush();
      expect(dom.container.querySelector('.dataset-check')?.textContent).toBe('Kerf: 1,000 is ambiguous; write 1000 without a separator');
      await act(async () => button(dom.container, 'Save')!.click());
      await flush();
      expect(calls.some(([n]) => n === 'saveIrregularProject')).toBe(false);
    } finally {
      await act(async () => set_language('en'));
    }
  });

  // A notice belongs to the edit that raised it: once the order changes it goes, so a refused save
  // mended brings no earlier notice back as if it were current.
  it('drops a notice once the order is edited, so a mended refusal shows no earlier notice', async () => {
    const { transport } = service();
    await show(polygon(transport));
    await flush();
    const line = () => dom.container.querySelector('.notice')?.textContent ?? null;
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(notice()).toContain('Polygon project sample-irregular-order saved');
    await enter(label_input('Kerf (mm)'), '99999999999');
    expect(line()).toBeNull();
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(dom.container.querySelector('.notice--error')?.textContent).toContain('Kerf must be at most 1000000000');
    await enter(label_input('Kerf (mm)'), '3');
    expect(line()).toBeNull();
    // a second save says so again, and its notice stands while the order stays as saved
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(notice()).toContain('Polygon project sample-irregular-order saved');
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(notice()).toContain('Polygon project sample-irregular-order saved');
  });

  // The overview reads what the save checks: a document typed but not applied is what Save sends.
  it('reads the typed document in the overview, so it never reads ready for a document the save refuses', async () => {
    const { transport, calls } = service();
    await show(polygon(transport));
    await flush();
    const summary = dom.container.querySelector('.polygon-review-summary') as HTMLElement;
    const edited = JSON.parse(text_area('Irregular project JSON').value);
    edited.kerf = 99999999999;
    await type_text(text_area('Irregular project JSON'), JSON.stringify(edited));
    expect(summary.querySelector('.status-pill')?.textContent).toBe('Needs attention');
    expect(summary.querySelector('.dataset-check')?.textContent).toBe('Kerf must be at most 1000000000');
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(true);
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(dom.container.querySelector('.notice--error')?.textContent).toContain('Kerf must be at most 1000000000');
    await type_text(text_area('Irregular project JSON'), '{ "id": ');
    expect(summary.querySelector('.dataset-check')?.textContent).toBe('The project document is not valid JSON');
    edited.kerf = 3;
    await type_text(text_area('Irregular project JSON'), JSON.stringify(edited));
    expect(summary.querySelector('.status-pill')?.textContent).toBe('Ready to nest');
    expect(calls.some(([n]) => n === 'saveIrregularProject')).toBe(false);
  });

  it('refuses a JSON file above 2 MB and applies the typed document', async () => {
    const { transport } = service();
    await show(polygon(transport));
    await flush();
    (window as any).confirm = () => true;
    const json = [...dom.container.querySelectorAll('input[type="file"]')].find((f) => f.getAttribute('accept') === 'application/json,.json' && f.closest('.polygon-tool')) as HTMLInputElement;
    await choose_file(json, 'big.json', '{}', 2000001);
    expect(dom.container.querySelector('.notice--error')?.textContent).toContain('Project JSON is limited to 2 MB');
    const other = normalize_polygon_project(default_polygon_order);
    other.id = 'from-file';
    await choose_file(json, 'order.json', JSON.stringify(other));
    expect(notice()).toContain('order.json loaded for review');
    expect(dom.container.querySelector('.project-reference')?.textContent).toBe('from-file');
    await type_text(text_area('Irregular project JSON'), '{ "id": ');
    await act(async () => button(dom.container, 'Apply JSON')!.click());
    expect(dom.container.querySelector('.notice--error')).not.toBeNull();
    expect(dom.container.querySelector('.project-reference')?.textContent).toBe('from-file');
  });
});

describe('a polygon calculation', () => {
  it('shows a layout short of stock as a validated partial layout and announces it as incomplete', async () => {
    let handlers: any = null;
    const partial = {
      ...layout('irregular_contact_v1'),
      validation: { valid: false, errors: ['part instance l-profile#3 is missing', 'part instance l-profile#3 is reported as unplaced'] },
    };
    const { transport } = service({
      submitIrregularJob: () => snapshot('queued'),
      watchIrregularJob: (_id: string, h: unknown) => {
        handlers = h;
        return () => {};
      },
      getIrregularJob: () => snapshot('completed'),
      getIrregularResult: () => ({ ...job_result, refined: partial }),
    });
    await show(polygon(transport));
    await flush();
    await act(async () => button(dom.container, 'Start optimization')!.click());
    await flush();
    await act(async () => handlers.onEvent({ job_id: 'job-1', status: 'completed', decoder_evaluations: 41, feasible_evaluations: 0 }));
    await flush();
    expect(notice()).toContain('Optimization finished with an incomplete layout: 2 of 3 parts placed.');
    const card = dom.container.querySelector('.polygon-result') as HTMLElement;
    const pill = card.querySelector('.validation-pill') as HTMLElement;
    expect(pill.textContent).toBe('Validated partial layout');
    expect(pill.classList.contains('partial')).toBe(true);
    expect(pill.classList.contains('validation-pill--invalid')).toBe(false);
    const tiles = [...card.querySelectorAll('.polygon-run-metrics .metric-tile')].map((t) => t.textContent);
    expect(tiles).toContain('Parts placed2 / 3');
  });

  it('announces a first layout the time limit cut short with the remark of its job, as a warning and in Slovak', async () => {
    const cut = 'the time limit ended the first layout after 2 of 3 parts';
    const partial = {
      ...layout('irregular_contact_v1'),
      validation: { valid: false, errors: ['part instance l-profile#3 is missing', 'part instance l-profile#3 is reported as unplaced'] },
    };
    // A job stored before snapshots carried `remark` said it as the `error` of a completed job.
    const remarked = { remark: cut, error: null };
    const stored_before = { error: cut };
    for (const row of [
      { name: 'refined', algorithm: 'refined', word: remarked, shown: 'The time limit ended the first layout after 2 of 3 parts' },
      { name: 'refined, stored before the remark', algorithm: 'refined', word: stored_before, shown: 'The time limit ended the first layout after 2 of 3 parts' },
      { name: 'selected baseline, in Slovak', algorithm: 'baseline', word: remarked, language: 'sk' as const, shown: 'Časový limit ukončil prvé rozloženie po umiestnení 2 z 3 dielcov' },
      { name: 'selected baseline stored before the remark, in Slovak', algorithm: 'baseline', word: stored_before, language: 'sk' as const, shown: 'Časový limit ukončil prvé rozloženie po umiestnení 2 z 3 dielcov' },
    ]) {
      let handlers: any = null;
      const id = row.algorithm === 'refined' ? 'job-1' : 'selected-7';
      const run = { family: 'polygons', profile: 'quick', seed: 2026, algorithm: 'baseline', project: normalize_polygon_project(default_polygon_order), solution: partial, analysis, runtime_ms: 5, decoder_evaluations: 1, external: null };
      const watch = (_id: string, h: unknown) => {
        handlers = h;
        return () => {};
      };
      const { transport } = service({
        submitIrregularJob: () => snapshot('queued', id),
        submitSelectedJob: () => snapshot('queued', id),
        watchIrregularJob: watch,
        watchSelectedJob: watch,
        getIrregularJob: () => ({ ...snapshot('completed', id), ...row.word }),
        getSelectedJob: () => ({ ...snapshot('completed', id), ...row.word }),
        getIrregularResult: () => ({ ...job_result, refined: partial }),
        getSelectedResult: () => run,
      });
      await show(polygon(transport));
      await flush();
      if (row.algorithm !== 'refined') {
        const algorithm = dom.container.querySelector('select[aria-label="Algorithm"]') as HTMLSelectElement;
        await act(async () => {
          algorithm.value = row.algorithm;
          algorithm.dispatchEvent(new Event('change', { bubbles: true }));
        });
      }
      await act(async () => button(dom.container, 'Start optimization')!.click());
      await flush();
      if (row.language) await act(async () => set_language(row.language));
      await act(async () => handlers.onEvent({ job_id: id, status: 'completed', decoder_evaluations: 1, feasible_evaluations: 0 }));
      await flush();
      // Said as the layout's notice, marked as one that leaves parts out, and never as a failure.
      const shown = dom.container.querySelector('.notice[role="status"]') as HTMLElement;
      expect(shown.textContent, row.name).toContain(row.shown);
      expect(shown.classList.contains('notice--warning'), row.name).toBe(true);
      expect(dom.container.querySelector('.notice--error'), row.name).toBeNull();
      expect(dom.container.querySelector('.polygon-result, .selected-run'), row.name).not.toBeNull();
      set_language('en');
    }
  });

  it('saves, submits the refined job, follows it and draws the result in the order frame', async () => {
    const { transport, calls, watch } = refined_job_service({
      getIrregularResult: () => job_result,
      resultDocument: () => new Blob(['{}'], { type: 'application/json' }),
    });
    const downloads: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      downloads.push(this.download);
    });
    (URL as any).createObjectURL ??= () => 'blob:x';
    (URL as any).revokeObjectURL ??= () => {};
    await show(polygon(transport));
    await flush();
    await act(async () => button(dom.container, 'Start optimization')!.click());
    await flush();
    expect(calls.find(([n]) => n === 'submitIrregularJob')?.[1]).toEqual(['sample-irregular-order', 'quick', 2026, 0]);
    expect(notice()).toContain('Brivane Refined queued');
    expect(button(dom.container, 'Stop')).toBeDefined();
    await act(async () => watch().onEvent({ job_id: 'job-1', status: 'running', decoder_evaluations: 40, feasible_evaluations: 30 }));
    expect(dom.container.querySelector('.solve-progress__evaluations')?.textContent).toBe('Evaluations: 40 · Feasible: 30');
    await act(async () => watch().onEvent({ job_id: 'job-1', status: 'completed', decoder_evaluations: 41, feasible_evaluations: 31 }));
    await flush();
    expect(calls.filter(([n]) => n === 'getIrregularResult').map(([, a]) => a[0])).toEqual(['job-1']);
    expect(notice()).toContain('Optimization complete. Your layout is ready.');
    const card = dom.container.querySelector('.polygon-result') as HTMLElement;
    expect(card.querySelector('.result-toolbar .eyebrow')?.textContent).toBe('Validated Brivane Refined result');
    expect(card.querySelector('.validation-pill')?.textContent).toBe('Independent validator passed');
    const tiles = [...card.querySelectorAll('.polygon-run-metrics .metric-tile')].map((t) => t.textContent);
    expect(tiles).toContain('Parts placed2 / 3');
    expect(tiles).toContain('Reusable area (mm²)187200.5');
    expect(tiles).toContain('Fragmented waste (mm²)9223372036854775807.5');
    expect(tiles).toContain('Search statusBest known · budget');
    expect(tiles).toContain('Geometry time3 ms');
    expect(tiles).toContain('Equivalent skipped12,345');

    const drawing = card.querySelector('svg.polygon-sheet') as SVGSVGElement;
    expect(drawing.getAttribute('aria-label')).toBe('Polygon sheet 1');
    expect(drawing.getAttribute('viewBox')).toBe('0 0 800 500');
    // drawn in the sheet's own frame: y grows from the top edge, so nothing mirrors it
    expect(drawing.querySelector('.polygon-sheet__frame')?.hasAttribute('transform')).toBe(false);
    expect(drawing.querySelectorAll('[transform]').length).toBe(0);
    const paths = [...drawing.querySelectorAll('.polygon-sheet__frame g[role="button"] path')];
    expect(paths[0].getAttribute('d')).toBe('M 150 0 L 150 180 L 100 180 L 100 70 L 0 70 L 0 0 Z');
    expect(paths.map((p) => p.getAttribute('fill'))).toEqual(['#39d7a5', '#f1a33c']);
    expect(drawing.querySelector('.usable-outline')?.getAttribute('width')).toBe('780');
    expect(drawing.querySelector('.reusable-offcut rect')?.getAttribute('x')).toBe('400');

    // the inspector of a chosen part
    const second = drawing.querySelectorAll('g[role="button"]')[1] as SVGGElement;
    await act(async () => void second.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(second.getAttribute('aria-pressed')).toBe('true');
    expect(card.querySelector('.part-inspector')?.textContent).toBe('Selected partl-profile#2Typel-profileOrientation0°Translation200, 10OrderA-7');

    // zoom: four presses reach 200 %, "+" stops at 300 %
    const zoomIn = card.querySelector('button[aria-label="Zoom in"]') as HTMLButtonElement;
    for (let i = 0; i < 4; i += 1) await act(async () => zoomIn.click());
    expect(card.querySelector('button[aria-label="Reset zoom"]')?.textContent).toBe('200%');
    for (let i = 0; i < 4; i += 1) await act(async () => zoomIn.click());
    expect(card.querySelector('button[aria-label="Reset zoom"]')?.textContent).toBe('300%');
    expect(zoomIn.disabled).toBe(true);

    await act(async () => button(card, 'Export JSON')!.click());
    await flush();
    expect(calls.filter(([n]) => n === 'resultDocument').map(([, a]) => a[0])).toEqual(['get_irregular_result']);
    await act(async () => button(card, 'Export SVG')!.click());
    expect(downloads).toEqual(['sample-irregular-order-quick-2026.json', 'sample-irregular-order-contact_pair_blocks-sheet-1.svg']);
  });

  it('submits other algorithms as selected jobs and shows a cancelled run with its layout', async () => {
    let handlers: any = null;
    const run = { family: 'polygons', profile: 'quick', seed: 2026, algorithm: 'tree_packer', project: normalize_polygon_project(default_polygon_order), solution: layout('tree_packer'), analysis, runtime_ms: 5, decoder_evaluations: 0, external: null };
    const { transport, calls } = service({
      submitSelectedJob: () => snapshot('queued', 'selected-4'),
      watchSelectedJob: (_id: string, h: unknown) => {
        handlers = h;
        return () => {};
      },
      getSelectedResult: () => run,
    });
    await show(polygon(transport));
    await flush();
    const algorithm = dom.container.querySelector('select[aria-label="Algorithm"]') as HTMLSelectElement;
    await act(async () => {
      algorithm.value = 'tree_packer';
      algorithm.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await act(async () => button(dom.container, 'Start optimization')!.click());
    await flush();
    expect(calls.find(([n]) => n === 'submitSelectedJob')?.[1][0]).toEqual({ family: 'polygons', algorithm: 'tree_packer', project_id: 'sample-irregular-order', profile: 'quick', seed: 2026, time_limit_seconds: 0 });
    expect(calls.some(([n]) => n === 'submitIrregularJob')).toBe(false);
    await act(async () => handlers.onSnapshot(snapshot('cancelled', 'selected-4')));
    await flush();
    expect(calls.filter(([n]) => n === 'getSelectedResult').map(([, a]) => a[0])).toEqual(['selected-4']);
    expect(calls.some(([n]) => n === 'getIrregularResult')).toBe(false);
    expect(notice()).toContain('Optimization stopped. The best available layout is shown.');
    const view = dom.container.querySelector('.selected-run') as HTMLElement;
    expect(view.querySelectorAll('svg.polygon-sheet g[role="button"]').length).toBe(2);
  });

  it('shows a failed job with its own text and never submits an order the check refuses', async () => {
    const { transport, calls, watch } = refined_job_service({ getIrregularJob: () => ({ ...snapshot('failed'), error: null }) });
    await show(polygon(transport));
    await flush();
    await act(async () => button(dom.container, 'Start optimization')!.click());
    await flush();
    await act(async () => watch().onEvent({ job_id: 'job-1', status: 'failed', decoder_evaluations: 0, feasible_evaluations: 0 }));
    await flush();
    expect(dom.container.querySelector('.notice--error')?.textContent).toContain('Optimization failed without a valid result.');
    // a document that fails the check is refused at save
    const doc = JSON.parse(text_area('Irregular project JSON').value);
    doc.parts[0].quantity = 0;
    await act(async () => button(dom.container, '01 Order')?.click());
    await type_text(text_area('Irregular project JSON'), JSON.stringify(doc));
    const before = calls.filter(([n]) => n === 'saveIrregularProject').length;
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(dom.container.querySelector('.notice--error')?.textContent).toContain('Part l-profile quantity must be a whole number above 0');
    expect(calls.filter(([n]) => n === 'saveIrregularProject').length).toBe(before);
  });
});

describe('saving and reopening', () => {
  it('asks before a save replaces another stored project, and sends nothing when refused', async () => {
    const asked: string[] = [];
    (window as any).confirm = (text: string) => {
      asked.push(text);
      return false;
    };
    const { transport, calls } = service({ projectMetadata: (_f: string, id: string) => ({ id, name: id }) });
    await show(polygon(transport));
    await flush();
    const doc = JSON.parse(text_area('Irregular project JSON').value);
    doc.id = 'taken';
    await type_text(text_area('Irregular project JSON'), JSON.stringify(doc));
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(asked).toEqual(['Project taken already exists. Replace its saved data?']);
    expect(dom.container.querySelector('.notice--error')?.textContent).toContain('Save cancelled; the existing project was kept.');
    expect(calls.some(([n]) => n === 'saveIrregularProject')).toBe(false);
  });

  it('keeps unapplied JSON edits in the draft and restores them', async () => {
    const { transport } = service();
    await show(polygon(transport));
    await flush();
    const typed = text_area('Irregular project JSON').value.replace('"kerf": 2', '"kerf": 9');
    await type_text(text_area('Irregular project JSON'), typed);
    await act(async () => new Promise((r) => setTimeout(r, 300)));
    const stored = JSON.parse(localStorage.getItem('brivane.draft.v1.polygons')!);
    expect(stored.document).toBe(typed);
    expect(stored.project.kerf).toBe(2);
    await act(async () => dom.root.unmount());
    const { createRoot } = await import('react-dom/client');
    dom.root = createRoot(dom.container);
    await show(polygon(transport));
    await flush();
    await act(async () => button(dom.container, 'Restore draft')!.click());
    await flush();
    expect(text_area('Irregular project JSON').value).toBe(typed);
  });

  it('reopens the last followed run with its input copy and result', async () => {
    localStorage.setItem('brivane.last-run.polygons', 'job-7');
    const stored = normalize_polygon_project(default_polygon_order);
    const { transport, calls } = service({
      getIrregularJob: () => snapshot('completed', 'job-7'),
      runContext: () => ({ family: 'polygons', algorithm: 'baseline', project: stored, time_limit_seconds: 0 }),
      getIrregularResult: () => job_result,
    });
    await show(polygon(transport));
    await flush(12);
    expect(calls.filter(([n]) => n === 'runContext').map(([, a]) => a)).toEqual([['polygons', 'job-7']]);
    expect(calls.filter(([n]) => n === 'getIrregularResult').map(([, a]) => a[0])).toEqual(['job-7']);
    const card = dom.container.querySelector('.polygon-result') as HTMLElement;
    // the run's algorithm picks the baseline layout and its figures
    expect(card.querySelector('.result-toolbar .eyebrow')?.textContent).toBe('Validated Deterministic baseline result');
    const tiles = [...card.querySelectorAll('.metric-tile')].map((t) => t.textContent);
    expect(tiles).toContain('Search statusDeterministic seed');
    expect(tiles).toContain('DecoderContact baseline');
    expect(tiles.some((t) => t?.startsWith('Geometry time'))).toBe(false);
  });
});

describe('the root and the polygon workspace', () => {
  it('mounts the polygon workspace when first chosen and keeps it while hidden', async () => {
    (window as any).confirm = () => true;
    const { transport } = service({ listRemnants: () => [] });
    vi.spyOn(await import('../src/lib/transport'), 'select_transport').mockReturnValue(transport);
    await show(
      <ThemeProvider>
        <AppRoot />
      </ThemeProvider>,
    );
    await flush();
    expect(dom.container.querySelector('#irregular-workspace')).toBeNull();
    const polygons = [...dom.container.querySelectorAll('.geometry-mode-picker button')].find((b) => b.textContent === 'Polygons') as HTMLButtonElement;
    expect(polygons.disabled).toBe(false);
    await act(async () => polygons.click());
    await flush();
    expect(localStorage.getItem('brivane.workspace-mode')).toBe('irregular');
    const main = dom.container.querySelector('#irregular-workspace') as HTMLElement;
    expect(main.closest('[hidden]')).toBeNull();
    await enter(label_input('Kerf (mm)'), '7');
    const back = [...main.parentElement!.querySelectorAll('.geometry-mode-picker button')].find((b) => b.textContent === 'Rectangles') as HTMLButtonElement;
    await act(async () => back.click());
    expect(main.closest('[hidden]')).not.toBeNull();
    expect(JSON.parse(text_area('Irregular project JSON').value).kerf).toBe(7);
    // every workspace is built, so the top bar names none as missing
    expect(dom.container.querySelector('.topbar-note')).toBeNull();
  });
});


// The service of a refined job that the workspace follows through its watch, and its handlers.
function refined_job_service(extra: Record<string, (...args: any[]) => unknown>) {
  let handlers: any = null;
  const { transport, calls } = service({
    submitIrregularJob: () => snapshot('queued'),
    watchIrregularJob: (_id: string, h: unknown) => {
      handlers = h;
      return () => {};
    },
    getIrregularJob: () => snapshot('completed'),
    ...extra,
  });
  return { transport, calls, watch: () => handlers };
}

// A refined job started from the workspace and finished at once, its result read by `result`.
async function finished_refined_job(result: (...args: any[]) => unknown) {
  const { transport, calls, watch } = refined_job_service({ getIrregularResult: result });
  await show(polygon(transport));
  await flush();
  await act(async () => button(dom.container, 'Start optimization')!.click());
  await flush();
  await act(async () => watch().onSnapshot(snapshot('completed')));
  await flush();
  return calls;
}

describe('a stored polygon result read with the drawing of one layout', () => {
  it('streams the reply, draws what it drew before, and reads the result again for the TreePacker layout once it is chosen', async () => {
    const { KeepingBuilder, pour_json, byte_stream } = await import('../src/lib/json_stream');
    const { job_result_plan } = await import('../src/lib/result_plans');
    const with_tree_packer = { ...job_result, tree_packer: { result: layout('tree_packer'), analysis, runtime_ms: 4, time_limit_seconds: 0, snapped_coordinate_count: 0 } };
    const reply = new TextEncoder().encode(JSON.stringify(with_tree_packer));
    // each read, spread over the page's turns, as the flow awaits it: the test waits for its end,
    // however many turns it takes
    const pending: Promise<unknown>[] = [];
    const read = (_id: string, drawn: string) => {
      const builder = new KeepingBuilder(job_result_plan('polygons', drawn));
      const done = pour_json(byte_stream(reply, 13), builder).then(() => builder.value);
      pending.push(done);
      return done;
    };
    const read_in = async () => {
      await act(async () => {
        await pending[pending.length - 1];
      });
      // what the flow does with the value, after the read itself ended
      await flush(1);
    };
    const calls = await finished_refined_job(read);
    await read_in();
    const reads = () => calls.filter(([n]) => n === 'getIrregularResult').map(([, a]) => a.slice(0, 2));
    const parts = () => [...dom.container.querySelectorAll('.polygon-result g.polygon-placement')].map((g) => g.getAttribute('aria-label'));
    const card = () => dom.container.querySelector('.polygon-result') as HTMLElement;
    expect(reads()).toEqual([['job-1', 'refined']]);
    // what the view showed of the whole reply
    expect(parts()).toEqual(['l-profile#1', 'l-profile#2']);
    expect([...card().querySelectorAll('.polygon-run-metrics .metric-tile')].map((t) => t.textContent)).toContain('Parts placed2 / 3');
    const select = dom.container.querySelector('select[aria-label="Algorithm"]') as HTMLSelectElement;
    await act(async () => {
      select.value = 'tree_packer';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(reads()).toEqual([['job-1', 'refined'], ['job-1', 'tree_packer']]);
    await read_in();
    expect(card().querySelector('.result-toolbar .eyebrow')?.textContent).toBe('Validated TreePacker (external) result');
    expect(parts()).toEqual(['l-profile#1', 'l-profile#2']);
  });
});

describe('a stored result the page cannot read', () => {
  it('says so in the page own words, in English and in Slovak', async () => {
    const { unreadable_reply_text } = await import('../src/lib/json_stream');
    await finished_refined_job(() => Promise.reject(unreadable_reply_text));
    const error = () => dom.container.querySelector('.notice--error')?.textContent ?? '';
    expect(error()).toContain('The reply could not be read. Try again; a very large result may need more memory than the page has.');
    await act(async () => set_language('sk'));
    try {
      expect(error()).toContain('Odpoveď sa nepodarilo prečítať. Skúste to znova; veľmi veľký výsledok môže potrebovať viac pamäte, než má stránka.');
    } finally {
      await act(async () => set_language('en'));
    }
  });
});
