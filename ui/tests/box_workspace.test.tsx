// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { default_box_project, type BoxJobResult, type BoxResult } from '../src/lib/box';
import { PackingWorkspace } from '../src/ui/box_workspace';
import { ThemeProvider } from '../src/ui/theme';
import { button, dom, enter, fake_transport, flush, show, type_only, use_dom_root } from './dom';
import { set_language } from '../src/lib/i18n';
import { write_draft } from '../src/lib/draft';

vi.setConfig({ testTimeout: 30000 });
use_dom_root();

const sample = () => JSON.parse(JSON.stringify(default_box_project));

const snapshot = (id: string, status: string, over: Record<string, unknown> = {}) => ({
  id,
  project_id: 'packing-demo',
  status,
  profile: 'quick',
  seed: 2026,
  submitted_at_ms: 1,
  started_at_ms: 2,
  finished_at_ms: null,
  decoder_evaluations: 11,
  feasible_evaluations: 5,
  result_available: status === 'completed' || status === 'cancelled',
  error: null,
  ...over,
});

const result = (over: Partial<BoxResult> = {}): BoxResult => ({
  algorithm: 'refined',
  complete: true,
  containers: [
    {
      container_id: 'crate',
      copy_index: 0,
      placements: [
        { item: { item_id: 'large', copy_index: 0 }, orientation: 'xyz', origin: { x: 0, y: 0, z: 0 } },
        { item: { item_id: 'medium', copy_index: 0 }, orientation: 'xyz', origin: { x: 0, y: 0, z: 400 } },
      ],
    },
  ],
  unplaced: [],
  metrics: { packed_items: 2, requested_items: 2, used_containers: 1, cost_micros: 25000000, utilization_ppm: 123456, unused_volume: 900000000, guaranteed_free_volume: 1, entrance_free_volume: 480000000 },
  validation: { valid: true, errors: [] },
  ...over,
});

const job_result = (refined: BoxResult, over: Record<string, unknown> = {}): BoxJobResult => ({
  output: {
    project: { ...sample(), id: 'run-input' },
    refined,
    baseline: result(),
    progress: { decoder_evaluations: 42 },
    runtime_ms: 900,
    primary_objective_certified: false,
    cancelled: false,
    ...over,
  },
  tree_packer: null,
  tree_packer_error: null,
});

function service(extra: Record<string, (...args: any[]) => unknown> = {}) {
  return fake_transport({
    health: () => ({ status: 'ok', solver_workers: 2, box_solver_workers: 1, tree_packer_box_available: true }),
    projectPage: () => ({ items: [], total: 0 }),
    runHistory: () => ({ items: [], total: 0 }),
    projectMetadata: (_f: string, id: string) => {
      throw new Error(`project not found: ${id}`);
    },
    saveBoxProject: (p: unknown) => p,
    updateProjectMetadata: (_f: string, id: string) => ({ id, name: id }),
    watchBoxJob: () => () => {},
    ...extra,
  });
}

const mount = async (transport: unknown) => {
  await show(
    <ThemeProvider>
      <PackingWorkspace transport={transport as never} onUseNesting={() => {}} />
    </ThemeProvider>,
  );
  await flush();
};

const text = () => dom.container.textContent ?? '';
const wait = async (ms: number) => act(async () => new Promise((r) => setTimeout(r, ms)));
const labelled = (name: string) => document.querySelector(`[aria-label="${name}"]`) as HTMLInputElement;

describe('the packing workspace', () => {
  it('saves with an entrance, submits the refined job, follows it by polling and shows the result', async () => {
    let state = snapshot('box-1', 'queued');
    let polls = 0;
    let open = 0;
    let most = 0;
    const { transport, calls } = service({
      submitBoxJob: () => state,
      getBoxJob: async () => {
        polls += 1;
        open += 1;
        most = Math.max(most, open);
        await new Promise((r) => setTimeout(r, 20));
        open -= 1;
        return state;
      },
      getBoxResult: () => job_result(result()),
      resultDocument: () => new Blob(['{}'], { type: 'application/json' }),
    });
    await mount(transport);
    const start = button(dom.container, 'Start optimization')!;
    expect(start.disabled).toBe(false);
    await act(async () => void start.click());
    await flush();
    const saved = calls.find(([name]) => name === 'saveBoxProject')![1][0] as any;
    expect(saved.entrance).toBe('x_max');
    expect(calls.find(([name]) => name === 'submitBoxJob')![1]).toEqual(['packing-demo', 'quick', 2026, false, 0]);
    state = snapshot('box-1', 'running');
    await wait(450);
    expect(polls).toBeGreaterThanOrEqual(2);
    expect(button(dom.container, 'Cancel safely')!.disabled).toBe(false);
    state = snapshot('box-1', 'completed', { finished_at_ms: 3 });
    await wait(450);
    await flush();
    expect(most).toBe(1);
    expect(text()).toContain('All boxes packed. Inspect the arrangement and each layer.');
    expect(text()).toContain('Validated · all boxes packed');
    expect(text()).toContain('0.480 m³');
    expect(text()).toContain('12.3%');
    expect(document.querySelector('svg.packing-scene')?.getAttribute('aria-label')).toBe('Container 1, 2 boxes, isometric view');
    // following ended: no more polls
    const after = polls;
    await wait(450);
    expect(polls).toBe(after);

    // the JSON export is named after the run's own project
    const names: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    (URL as any).createObjectURL = () => 'blob:x';
    (URL as any).revokeObjectURL = () => {};
    await act(async () => void button(dom.container, 'Export result')!.click());
    await flush();
    expect(names).toEqual(['run-input-packing.json']);
    // written from the stored result as the service gives it, not from the view's copy
    expect(calls.filter(([name]) => name === 'resultDocument').map(([, a]) => a)).toEqual([['get_box_result', 'box-1']]);

    // inspecting a box on the floor, then one resting on it
    const inspect = labelled('Inspect packed box') as unknown as HTMLSelectElement;
    await act(async () => {
      inspect.value = 'large:0';
      inspect.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(text()).toContain('large · origin X 0, Y 0, Z 0 mm · orientation XYZ · base supported 100.0% · on floor · passes selected support rule');
    const face = document.querySelector('[data-box-id="medium:0"]')!;
    await act(async () => void face.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(text()).toContain('medium · origin X 0, Y 0, Z 400 mm · orientation XYZ · base supported 100.0% · center inside support polygon · passes selected support rule');
  });

  it('says that a job failed without an error text instead of showing the idle panel', async () => {
    let state = snapshot('box-2', 'running');
    const { transport } = service({ submitBoxJob: () => state, getBoxJob: () => state });
    await mount(transport);
    await act(async () => void button(dom.container, 'Start optimization')!.click());
    await flush();
    state = snapshot('box-2', 'failed', { error: null, result_available: false });
    await wait(450);
    await flush();
    expect(text()).toContain('Calculation failed');
    expect(text()).not.toContain('Ready when you are');
  });

  it('shows an invalid layout as an inspection and keeps its plan export disabled', async () => {
    const bad = result({ algorithm: 'treepacker_box', complete: false, unplaced: [{ item_id: 'small', copy_index: 2 }], validation: { valid: false, errors: ['overlap', 'overlap', 'floating'] } });
    bad.metrics.entrance_free_volume = null;
    const state = snapshot('box-3', 'completed');
    const { transport, calls } = service({ submitBoxJob: () => state, getBoxJob: () => state, getBoxResult: () => job_result(bad, { cancelled: true }) });
    await mount(transport);
    await act(async () => void button(dom.container, 'Start optimization')!.click());
    await flush();
    expect(text()).toContain('Stopped. The best available packing is shown.');
    expect(text()).toContain('Native inspection · validation failed');
    expect(text()).toContain('3 validation checks failed.');
    expect([...document.querySelectorAll('.packing-message--error li')].map((li) => li.textContent)).toEqual(['overlap', 'floating']);
    expect(text()).toContain('Legacy boundary space*');
    expect(text()).toContain('Unplaced boxes: small #3. This is not proof that the order is impossible.');
    expect(button(dom.container, 'Export plan SVG')!.disabled).toBe(true);
    expect(calls.some(([name]) => name === 'exportBoxSvg')).toBe(false);
  });

  it('refuses a seed outside its range by name: Start is disabled, and Optimize sends nothing', async () => {
    const { transport, calls } = service();
    await mount(transport);
    await enter(labelled('Packing seed'), '4294967296');
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(true);
    expect(dom.container.querySelector('.sidebar-actions .sidebar-validation')?.textContent).toBe('Seed must be an integer from 0 to 4294967295.');
    expect(button(dom.container, 'Optimize')!.disabled).toBe(false);
    await act(async () => void button(dom.container, 'Optimize')!.click());
    await flush();
    expect(calls.some(([name]) => name === 'saveBoxProject' || name === 'submitBoxJob' || name === 'submitSelectedJob')).toBe(false);
    expect(text()).toContain('Seed must be an integer from 0 to 4294967295.');
    await enter(labelled('Packing seed'), '4294967295');
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(false);
    expect(button(dom.container, 'Optimize')!.disabled).toBe(false);
  });

  // A text is read in the language it was typed in: English groups, left or still typed when the
  // page turns Slovak, stay refused there in Slovak words, and a Slovak decimal still typed when the
  // page turns English is the number typed.
  it('refuses a thousands group by name and keeps it refused, left or still typed, when the language changes', async () => {
    const { transport, calls } = service();
    await mount(transport);
    const [cost, weight, quantity] = [labelled('Container 1 cost'), labelled('Box 1 weight kg'), labelled('Box 1 quantity')];
    const problem = () => dom.container.querySelector('.dataset-validation')?.textContent;
    const saves = () => calls.filter(([name]) => name === 'saveBoxProject').length;
    // [cell, typed, the English page's refusal]
    for (const [cell, typed, refusal] of [
      [quantity, '1,000', 'Box large quantity: 1,000 is ambiguous; write 1000 without a separator'],
      [weight, '-1,000', 'Box large weight: -1,000 is ambiguous; write -1000 without a separator, or -1'],
      [cost, '1,000e3', 'Container crate cost: 1,000e3 is ambiguous; write 1000e3 without a separator, or 1e3'],
      [cost, '1,250', 'Container crate cost: 1,250 is ambiguous; write 1250 without a separator, or 1.25'],
    ] as const) {
      await enter(cell, typed);
      expect(cell.value, typed).toBe(typed);
      expect(problem(), typed).toBe(refusal);
      expect(button(dom.container, 'Start optimization')!.disabled, typed).toBe(true);
      if (cell !== cost) await enter(cell, cell === quantity ? '4' : '8');
    }
    await act(async () => void button(dom.container, 'Save')!.click());
    await flush();
    expect(saves()).toBe(0);
    // the cost left as "1,250", the weight still being typed as "2,500", when the page turns Slovak
    await type_only(weight, '2,500');
    await act(async () => set_language('sk'));
    try {
      await act(async () => void weight.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
      await flush();
      expect([cost.value, weight.value]).toEqual(['1,250', '2,500']);
      expect(problem()).toBe('Hmotnosť krabice large: zápis 2,500 je nejednoznačný; napíšte 2500 bez oddeľovača alebo 2,5');
      expect(button(dom.container, 'Spustiť optimalizáciu')!.disabled).toBe(true);
      await act(async () => void button(dom.container, 'Uložiť')!.click());
      await flush();
      expect(saves()).toBe(0);
      await enter(weight, '8');
      expect(problem()).toBe('Náklady kontajnera crate: zápis 1,250 je nejednoznačný; napíšte 1250 bez oddeľovača alebo 1,25');
      // typed over in Slovak (the field emptied first, then the keys), "1,250" is the Slovak
      // decimal; a Slovak page refuses its own group
      await type_only(cost, '');
      await enter(cost, '1,250');
      expect(problem()).toBe('Dáta sú platné a pripravené na optimalizáciu.');
      await enter(quantity, '1.000');
      expect(problem()).toBe('Množstvo krabice large: zápis 1.000 je nejednoznačný; napíšte 1000 bez oddeľovača');
      await enter(quantity, '4');
      // the Slovak decimal still typed when the page turns English
      await type_only(weight, '1,25');
      await act(async () => set_language('en'));
      await flush();
      expect([cost.value, weight.value, quantity.value]).toEqual(['1.25', '1.25', '4']);
      await act(async () => void button(dom.container, 'Save')!.click());
      await flush();
      const saved = calls.find(([name]) => name === 'saveBoxProject')![1][0] as any;
      expect([saved.containers[0].cost_micros, saved.items[0].weight_grams]).toEqual([1250000, 1250]);
    } finally {
      await act(async () => set_language('en'));
    }
  });

  // A draft kept the cells as typed: the restored cells show the kept groups as typed, named by the
  // order check in either language, and nothing is saved.
  it('restores a draft with its kept groups shown as typed and keeps them refused in a new language', async () => {
    const kept = sample();
    kept.items[0].weight_grams = { typed: '1,250', places: 3 };
    kept.containers[0].cost_micros = { typed: '2,500', places: 6 };
    write_draft('boxes', { project: kept, name: 'Held', saved_at: 1000 });
    const { transport, calls } = service();
    await mount(transport);
    await act(async () => void button(dom.container, 'Restore draft')!.click());
    await flush();
    const [weight, cost] = [labelled('Box 1 weight kg'), labelled('Container 1 cost')];
    const problem = () => dom.container.querySelector('.dataset-validation')?.textContent;
    expect([weight.value, cost.value]).toEqual(['1,250', '2,500']);
    expect(problem()).toBe('Box large weight: 1,250 is ambiguous; write 1250 without a separator, or 1.25');
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(true);
    await act(async () => set_language('sk'));
    try {
      await flush();
      expect([weight.value, cost.value]).toEqual(['1,250', '2,500']);
      expect(problem()).toBe('Hmotnosť krabice large: zápis 1,250 je nejednoznačný; napíšte 1250 bez oddeľovača alebo 1,25');
      await act(async () => void button(dom.container, 'Uložiť')!.click());
      await flush();
      expect(calls.some(([name]) => name === 'saveBoxProject')).toBe(false);
    } finally {
      await act(async () => set_language('en'));
    }
  });

  it('enables a cancel only while it can act', async () => {
    let state = snapshot('box-4', 'running');
    const { transport, calls } = service({
      submitBoxJob: () => state,
      getBoxJob: () => state,
      cancelBoxJob: () => {
        state = snapshot('box-4', 'cancel_requested');
        return state;
      },
    });
    await mount(transport);
    await act(async () => void button(dom.container, 'Start optimization')!.click());
    await flush();
    expect(button(dom.container, 'Cancel')!.disabled).toBe(false);
    await act(async () => void button(dom.container, 'Cancel safely')!.click());
    await flush();
    expect(calls.filter(([name]) => name === 'cancelBoxJob')).toHaveLength(1);
    expect(button(dom.container, 'Stopping…')!.disabled).toBe(true);
    expect(button(dom.container, 'Cancel')!.disabled).toBe(true);
  });

  it('reports an order problem at once and never sends a broken order', async () => {
    const { transport, calls } = service();
    await mount(transport);
    for (const code of ['xyz', 'yxz']) {
      const box = labelled(`Box 1 orientation ${code}`);
      await act(async () => void box.click());
    }
    expect(text()).toContain('Choose unique allowed orientations for large.');
    expect(text()).toContain('Needs attention');
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(true);
    await enter(labelled('Container 1 capacity kg'), '12.345');
    await act(async () => void labelled('Box 1 orientation zyx').click());
    expect(text()).toContain('Ready to pack');
    await act(async () => void button(dom.container, 'Start optimization')!.click());
    await flush();
    const saved = calls.find(([name]) => name === 'saveBoxProject')![1][0] as any;
    expect(saved.containers[0].max_weight_grams).toBe(12345);
    expect(saved.items[0].orientations).toEqual(['zyx']);
  });

  it('keeps an emptied cell empty, names it and counts nothing until it is mended', async () => {
    const { transport, calls } = service();
    await mount(transport);
    const instances = () => [...dom.container.querySelectorAll('.dataset-summary-grid .labelled-value')].find((v) => v.textContent?.startsWith('Box instances'))?.querySelector('strong')?.textContent;
    expect(instances()).toBe('18');
    const cases: [string, string, string][] = [
      ['Box 1 quantity', '', 'Box large quantity must be a whole number above 0'],
      ['Box 2 quantity', '2.5', 'Box medium quantity must be a whole number above 0'],
      ['Box 1 weight kg', '', 'Box large weight must be a number, 0 or more'],
      ['Container 1 capacity kg', '', 'Container crate capacity must be a number, 0 or more'],
      ['Container 1 cost', '0', 'Container crate cost must be a number above 0'],
    ];
    for (const [name, typed, problem] of cases) {
      const before = labelled(name).value;
      await enter(labelled(name), typed);
      expect(labelled(name).value, name).toBe(typed);
      expect(dom.container.querySelector('.dataset-validation')?.textContent, name).toBe(problem);
      expect(button(dom.container, 'Start optimization')!.disabled, name).toBe(true);
      // a count a quantity cannot give shows nothing
      if (name.endsWith('quantity')) expect(instances(), name).toBe('—');
      await act(async () => void button(dom.container, 'Save')!.click());
      await flush();
      expect(calls.some(([n]) => n === 'saveBoxProject'), name).toBe(false);
      await enter(labelled(name), before);
      expect(text(), name).toContain('Ready to pack');
    }
    expect(instances()).toBe('18');
  });

  it('reads a decimal comma in the box tables and saves the grams and micro-units typed', async () => {
    const { transport, calls } = service();
    await mount(transport);
    // [cell, typed, shown once left]
    const typed: [string, string, string][] = [
      ['Box 1 weight kg', '8,0005', '8.001'],
      ['Container 1 capacity kg', '2,50', '2.5'],
      ['Container 1 cost', '12,5', '12.5'],
    ];
    for (const [name, entry, shown] of typed) {
      await enter(labelled(name), entry);
      expect(labelled(name).value, name).toBe(shown);
    }
    // a quantity refuses "2,5" with the words of "2.5", and a thousands separator is not guessed
    for (const [entry, problem] of [
      ['2,5', 'Box large quantity must be a whole number above 0'],
      ['1,250.5', 'Box large quantity must be a whole number above 0'],
      ['1 250,5', 'Box large quantity must be a whole number above 0'],
    ]) {
      await enter(labelled('Box 1 quantity'), entry);
      expect(labelled('Box 1 quantity').value, entry).toBe(entry.replace('2,5', '2.5'));
      expect(dom.container.querySelector('.dataset-validation')?.textContent, entry).toBe(problem);
    }
    await enter(labelled('Box 1 quantity'), '4');
    expect(text()).toContain('Ready to pack');
    await act(async () => void button(dom.container, 'Save')!.click());
    await flush();
    const saved = calls.find(([name]) => name === 'saveBoxProject')![1][0] as any;
    expect([saved.items[0].weight_grams, saved.items[0].quantity, saved.containers[0].max_weight_grams, saved.containers[0].cost_micros]).toEqual([8001, 4, 2500, 12500000]);
  });

  it('adds and removes rows within their limits', async () => {
    const { transport } = service();
    await mount(transport);
    await act(async () => void button(dom.container, 'Add box')!.click());
    expect((labelled('Box 4 ID') as HTMLInputElement).value).toBe('box-4');
    await act(async () => void button(dom.container, 'Add container')!.click());
    expect((labelled('Container 2 ID') as HTMLInputElement).value).toBe('container-2');
    const remove = labelled('Remove container 2') as unknown as HTMLButtonElement;
    await act(async () => void remove.click());
    expect((labelled('Remove container 1') as unknown as HTMLButtonElement).disabled).toBe(true);
  });

  it('generates an order with the workspace support rule and the preset lowering the SKU count', async () => {
    (window as any).confirm = () => true;
    const generated = { ...sample(), id: 'generated', support: { mode: 'full_base' } };
    const { transport, calls } = service({ generateBoxRandomProject: () => generated });
    await mount(transport);
    const support = labelled('Packing base support') as unknown as HTMLSelectElement;
    await act(async () => {
      support.value = 'partial_base';
      support.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await enter(labelled('Minimum supported base area'), '70');
    await act(async () => void button(dom.container, 'Random Factory')!.click());
    // the counts keep what is typed; no order is generated from a count that is none
    for (const typed of ['', '2.5', '0']) {
      await enter(labelled('Random packing box count'), typed);
      expect((labelled('Random packing box count') as HTMLInputElement).value, typed).toBe(typed);
      expect(button(document.body, 'Generate new order')!.disabled, typed).toBe(true);
    }
    await enter(labelled('Random packing box count'), '128');
    await enter(labelled('Random packing SKU count'), '');
    expect(button(document.body, 'Generate new order')!.disabled).toBe(true);
    await enter(labelled('Random packing SKU count'), '100');
    const preset = labelled('Random packing size') as unknown as HTMLSelectElement;
    await act(async () => {
      preset.value = '64';
      preset.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect((labelled('Random packing SKU count') as HTMLInputElement).value).toBe('64');
    await act(async () => void button(document.body, 'Generate new order')!.click());
    await flush();
    expect(calls.find(([name]) => name === 'generateBoxRandomProject')![1][0]).toEqual({
      seed: 2026,
      item_count: 64,
      scenario: 'mixed',
      type_count: 64,
      entrance: 'x_max',
      container: { x: 1200, y: 800, z: 1000 },
    });
    expect(text()).toContain('Random order generated as an unsaved draft.');
    expect(document.querySelector('.project-reference')?.textContent).toBe('generated');
    await act(async () => void button(dom.container, 'Start optimization')!.click());
    await flush();
    const saved = calls.find(([name]) => name === 'saveBoxProject')?.[1][0] as any;
    expect(saved?.support).toEqual({ mode: 'partial_base', minimum_area_percent: 70 });
  });
  it('runs TreePacker as a selected job and names its plan after the run’s project', async () => {
    let state = snapshot('selected-7', 'running');
    const run = { family: 'boxes', profile: 'quick', seed: 2026, algorithm: 'tree_packer', project: { ...sample(), id: 'stored-run' }, solution: result({ algorithm: 'treepacker_box' }), analysis: null, runtime_ms: 5, decoder_evaluations: 3, external: null };
    const { transport, calls } = service({
      submitSelectedJob: () => state,
      watchSelectedJob: () => () => {},
      getSelectedJob: () => state,
      getSelectedResult: () => run,
      exportSelectedSvg: () => '<svg/>',
    });
    await mount(transport);
    const select = document.querySelector('select[aria-label="Algorithm"]') as HTMLSelectElement;
    await act(async () => {
      select.value = 'tree_packer';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(text()).toContain('Run the native TreePacker engine only.');
    await act(async () => void button(dom.container, 'Start optimization')!.click());
    await flush();
    expect(calls.find(([name]) => name === 'submitSelectedJob')![1][0]).toEqual({ family: 'boxes', algorithm: 'tree_packer', project_id: 'packing-demo', profile: 'quick', seed: 2026, time_limit_seconds: 0 });
    expect(calls.some(([name]) => name === 'submitBoxJob')).toBe(false);
    state = snapshot('selected-7', 'completed');
    await wait(450);
    await flush();
    expect(text()).toContain('Selected algorithm finished.');
    expect(calls.some(([name]) => name === 'getBoxJob' || name === 'watchBoxJob')).toBe(false);
    expect(document.querySelector('.selected-run .packing-viewer')).not.toBeNull();
    const names: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    (URL as any).createObjectURL = () => 'blob:x';
    (URL as any).revokeObjectURL = () => {};
    await act(async () => void button(dom.container, 'Export SVG')!.click());
    await flush();
    expect(names).toEqual(['stored-run-plan.svg']);
  });

  it('retries the start-up load after a failure and then shows the newest saved order', async () => {
    let failures = 1;
    const stored = { ...sample(), id: 'stored-order' };
    const { transport } = service({
      projectPage: () => {
        if (failures-- > 0) throw new Error('database is locked');
        return { items: [{ id: 'stored-order' }], total: 1 };
      },
      getBoxProject: () => stored,
    });
    await mount(transport);
    expect(text()).toContain('database is locked');
    await wait(800);
    await flush();
    expect(document.querySelector('.project-reference')?.textContent).toBe('stored-order');
  });
  it('takes a terminal event as a reason to poll, not as the end of the job', async () => {
    let state = snapshot('box-9', 'running');
    let handlers: any = null;
    let polls = 0;
    const { transport } = service({
      submitBoxJob: () => state,
      getBoxJob: () => {
        polls += 1;
        return state;
      },
      watchBoxJob: (_id: string, h: unknown) => {
        handlers = h;
        return () => {};
      },
      getBoxResult: () => job_result(result()),
    });
    await mount(transport);
    await act(async () => void button(dom.container, 'Start optimization')!.click());
    await flush();
    expect(handlers).not.toBeNull();
    // The service's snapshot follows its events, so a 400 ms poll landing here shows the same counts.
    state = { ...state, decoder_evaluations: 77, feasible_evaluations: 70 };
    await act(async () => handlers.onEvent({ job_id: 'box-9', status: 'running', decoder_evaluations: 77, feasible_evaluations: 70 }));
    expect(dom.container.querySelector('.sidebar-metrics')?.textContent).toContain('77');
    const before = polls;
    await act(async () => handlers.onEvent({ job_id: 'box-9', status: 'completed', decoder_evaluations: 80, feasible_evaluations: 71 }));
    await flush();
    expect(polls).toBeGreaterThan(before);
    // the service still says running: the job goes on
    expect(button(dom.container, 'Cancel safely')).toBeDefined();
    state = snapshot('box-9', 'completed');
    await act(async () => handlers.onEvent({ job_id: 'box-9', status: 'completed', decoder_evaluations: 80, feasible_evaluations: 71 }));
    await flush();
    expect(text()).toContain('All boxes packed. Inspect the arrangement and each layer.');
  });

  it('keeps one poll in flight when a terminal event arrives, and says nothing of a failed poll', async () => {
    const held: { settle: (reply: unknown) => void }[] = [];
    let open = 0;
    let most = 0;
    let handlers: any = null;
    const { transport } = service({
      submitBoxJob: () => snapshot('box-10', 'queued'),
      getBoxJob: () =>
        new Promise((resolve, reject) => {
          open += 1;
          most = Math.max(most, open);
          held.push({
            settle: (reply) => {
              open -= 1;
              if (reply instanceof Error) reject(reply);
              else resolve(reply);
            },
          });
        }),
      watchBoxJob: (_id: string, h: unknown) => {
        handlers = h;
        return () => {};
      },
    });
    await mount(transport);
    await act(async () => void button(dom.container, 'Start optimization')!.click());
    await flush();
    // the first poll is still on its way when the terminal event comes
    expect(held).toHaveLength(1);
    await act(async () => handlers.onEvent({ job_id: 'box-10', status: 'completed', decoder_evaluations: 9, feasible_evaluations: 4 }));
    await flush();
    expect(held).toHaveLength(1);
    await act(async () => held[0].settle(snapshot('box-10', 'running')));
    await flush();
    // with none in flight, a terminal event polls at once
    await act(async () => handlers.onEvent({ job_id: 'box-10', status: 'completed', decoder_evaluations: 9, feasible_evaluations: 4 }));
    await flush();
    expect(held).toHaveLength(2);
    await act(async () => held[1].settle(new Error('database is locked')));
    await flush();
    expect(most).toBe(1);
    expect(text()).not.toContain('database is locked');
    expect(document.querySelector('.packing-message--error')).toBeNull();
    expect(button(dom.container, 'Cancel safely')).toBeDefined();
  });

  it('announces a finished refined job only once its result is shown', async () => {
    let release: () => void = () => {};
    const { transport } = service({
      submitBoxJob: () => snapshot('box-11', 'queued'),
      getBoxJob: () => snapshot('box-11', 'completed', { finished_at_ms: 3 }),
      getBoxResult: () => new Promise((resolve) => (release = () => resolve(job_result(result())))),
    });
    await mount(transport);
    await act(async () => void button(dom.container, 'Start optimization')!.click());
    await flush();
    // the result is still on its way: no notice stands for it yet
    expect(document.querySelector('.packing-message[role="status"]')).toBeNull();
    expect(text()).not.toContain('Result available');
    await act(async () => release());
    await flush();
    expect(document.querySelector('.packing-message[role="status"]')?.textContent).toBe('All boxes packed. Inspect the arrangement and each layer.');
  });

  it('keeps the Random Factory closable while a reopened job runs, and says generating only while it generates', async () => {
    let reopen: (value: unknown) => void = () => {};
    const { transport } = service({
      runHistory: (_f: string, query: { active_only?: boolean }) =>
        query?.active_only ? new Promise((resolve) => (reopen = resolve)) : { items: [], total: 0 },
      getBoxJob: () => snapshot('box-5', 'running', { result_available: false }),
      runContext: () => ({ family: 'boxes', algorithm: 'refined', project: sample(), time_limit_seconds: 0 }),
    });
    await mount(transport);
    await act(async () => void button(dom.container, 'Random Factory')!.click());
    const dialog = () => document.querySelector('.random-factory-panel') as HTMLElement;
    expect(dialog()).not.toBeNull();
    // the run of the last session reopens under the open dialog
    await act(async () => reopen({ items: [{ snapshot: snapshot('box-5', 'running', { result_available: false }) }], total: 1 }));
    await flush();
    expect(button(dom.container, 'Cancel safely')).toBeDefined();
    const close = dialog().querySelector('[aria-label="Close Random Factory"]') as HTMLButtonElement;
    expect(close.disabled).toBe(false);
    expect(dialog().textContent).not.toContain('Generating…');
    expect((button(dialog(), 'Generate new order') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => close.click());
    expect(document.querySelector('.random-factory-panel')).toBeNull();
  });
});
