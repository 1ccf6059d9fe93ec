// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { generate_rectangle_order, random_factory_options } from '../src/lib/random_factory';
import { new_stock_row } from '../src/ui/dataset_editor';
import { button, dom, enter, fake_transport, flush, import_project, remount, show, use_dom_root, workspace } from './dom';

// a whole workspace renders here; give a loaded machine room
vi.setConfig({ testTimeout: 30000 });
use_dom_root();

describe('the rectangle workspace follows a selected-algorithm run', () => {
  it('submits two stock types to TreePacker, draws the selected run and exports its plan', async () => {
    const order = generate_rectangle_order(random_factory_options('small', undefined, 'rectangles'));
    order.stock.push(new_stock_row(1));
    const snapshot = (status: string) => ({
      id: 'selected-1',
      project_id: order.id,
      status,
      profile: 'quick',
      seed: 2026,
      submitted_at_ms: 1,
      started_at_ms: 2,
      finished_at_ms: status === 'completed' ? 3 : null,
      decoder_evaluations: 7,
      feasible_evaluations: 7,
      result_available: status === 'completed',
      error: null,
      message: '',
    });
    const sheet = { sheet_index: 0, stock_type_id: order.stock[0].id, width: 800, height: 500, placements: [{ part_instance_id: 'a#1', part_type_id: 'a', label: 'A', x: 0, y: 0, width: 100, height: 50, rotated: false }] };
    const run = {
      family: 'rectangles',
      profile: 'quick',
      seed: 2026,
      algorithm: 'tree_packer',
      project: { id: order.id, unit: 'mm' },
      solution: { project_id: order.id, decoder: 'tree_packer', sheets: [sheet], cut_plans: [], metrics: { used_sheet_count: 1, placed_part_count: 28, requested_part_count: 28, utilization_ppm: 612300, material_cost_micros: 0 }, validation: { valid: true, errors: [] } },
      analysis: null,
      runtime_ms: 12,
      decoder_evaluations: 7,
      external: { status: 'ok' },
    };
    let watchHandlers: any = null;
    const { transport, calls } = fake_transport({
      health: () => ({ status: 'ok', solver_workers: 2, tree_packer_rectangle_available: true }),
      projectPage: () => ({ items: [], total: 0 }),
      listRemnants: () => [],
      runHistory: () => ({ items: [], total: 0 }),
      projectMetadata: (_f: string, id: string) => {
        throw new Error(`project not found: ${id}`);
      },
      saveProject: (p: unknown) => p,
      updateProjectMetadata: (_f: string, id: string) => ({ id, name: id }),
      submitSelectedJob: () => snapshot('queued'),
      watchSelectedJob: (_id: string, handlers: unknown) => {
        watchHandlers = handlers;
        return () => {};
      },
      getSelectedResult: () => run,
      exportSelectedSvg: () => '<svg xmlns="http://www.w3.org/2000/svg"/>',
      runContext: () => ({ algorithm: 'tree_packer', project: order }),
    });
    const downloads: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      downloads.push(this.download);
    });
    (URL as any).createObjectURL ??= () => 'blob:x';
    (URL as any).revokeObjectURL ??= () => {};

    await show(workspace(transport));
    await flush();
    // the two-stock order comes in as an imported project file
    await import_project(order);
    expect(document.querySelector('.project-reference')?.textContent).toBe(order.id);
    expect((document.querySelector('select[aria-label="Algorithm"]') as HTMLSelectElement).value).toBe('tree_packer');

    const start = button(dom.container, 'Start optimization')!;
    expect(start.disabled).toBe(false);
    await act(async () => start.click());
    await flush();
    const submit = calls.find(([name]) => name === 'submitSelectedJob');
    expect(submit?.[1][0]).toEqual({ family: 'rectangles', algorithm: 'tree_packer', project_id: order.id, profile: 'quick', seed: 2026, time_limit_seconds: 0 });
    expect(calls.some(([name]) => name === 'submitJob')).toBe(false);

    await act(async () => watchHandlers.onSnapshot(snapshot('completed')));
    await flush();
    const view = document.querySelector('.selected-run') as HTMLElement;
    expect(view).not.toBeNull();
    expect(view.textContent).toContain('TreePacker result');
    expect(view.textContent).toContain('Validated layout');
    expect(view.textContent).toContain('28 / 28');
    expect(view.querySelectorAll('svg[role="img"] g.placement').length).toBe(1);
    // the held run is the shown solution: its sheets in the sidebar, its label in the run bar
    expect(document.querySelector('.sidebar-figures strong')?.textContent).toBe('1');
    expect(document.querySelector('.mobile-run-bar strong')?.textContent).toBe('TreePacker');
    expect(document.querySelector('.single-layout')).toBeNull();

    await act(async () => button(view, 'Export SVG')!.click());
    await flush();
    expect(calls.filter(([name]) => name === 'exportSelectedSvg').map(([, a]) => a[0])).toEqual(['selected-1']);
    expect(downloads).toContain(`${order.id}-plan.svg`);
  });
});

describe('a selected run reopened from the history', () => {
  it('opens the stored TreePacker run of another project and leaves the current project as it is', async () => {
    const order = generate_rectangle_order(random_factory_options('small', undefined, 'rectangles'));
    order.stock.push(new_stock_row(1));
    const snapshot = { id: 'selected-9', project_id: order.id, status: 'completed', profile: 'standard', seed: 5, submitted_at_ms: 1, started_at_ms: 2, finished_at_ms: 900, decoder_evaluations: 3, feasible_evaluations: 3, result_available: true, error: null, message: '' };
    const sheet = { sheet_index: 0, stock_type_id: order.stock[0].id, width: 800, height: 500, placements: [] };
    const run = {
      family: 'rectangles',
      profile: 'standard',
      seed: 5,
      algorithm: 'tree_packer',
      project: { id: order.id, unit: 'mm' },
      solution: { project_id: order.id, decoder: 'tree_packer', sheets: [sheet], cut_plans: [], metrics: { used_sheet_count: 1, placed_part_count: 20, requested_part_count: 28, utilization_ppm: 400000 }, validation: { valid: true, errors: [] } },
      analysis: null,
      runtime_ms: 40,
      decoder_evaluations: 3,
      external: null,
    };
    const { transport, calls } = fake_transport({
      health: () => ({ status: 'ok', solver_workers: 1, tree_packer_rectangle_available: true }),
      projectPage: () => ({ items: [], total: 0 }),
      listRemnants: () => [],
      runHistory: (_f: string, query: Record<string, unknown>) =>
        query.active_only ? { items: [], total: 0 } : { items: [{ snapshot, algorithm: 'tree_packer', time_limit_seconds: 0, stop_reason: 'profile_finished', input_available: true }], total: 1 },
      projectMetadata: (_f: string, id: string) => {
        throw new Error(`project not found: ${id}`);
      },
      runContext: () => ({ algorithm: 'tree_packer', project: order }),
      getSelectedJob: () => snapshot,
      getSelectedResult: () => run,
    });
    await show(workspace(transport));
    await flush();
    await act(async () => button(dom.container, 'Calculation history')!.click());
    await flush();
    const scope = document.querySelector('.run-history-panel select') as HTMLSelectElement;
    await act(async () => {
      scope.value = 'all';
      scope.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    const row = document.querySelector('tr[data-job-id="selected-9"]') as HTMLElement;
    expect(row.textContent).toContain('TreePacker');
    expect(row.textContent).toContain('No clock limit');
    await act(async () => button(row, 'Open result')!.click());
    await flush();
    expect(document.querySelector('.run-history-panel')).toBeNull();
    expect(calls.filter(([n]) => n === 'getSelectedResult').map(([, a]) => a[0])).toEqual(['selected-9']);
    const view = document.querySelector('.selected-run') as HTMLElement;
    expect(view.textContent).toContain('Validated partial layout');
    expect(view.textContent).toContain('The selected algorithm left 8 items unplaced.');
    expect(localStorage.getItem('brivane.last-run.rectangles')).toBe('selected-9');
    // the results name the run's project; the order behind it is still the example
    expect(document.querySelector('.workspace-heading .project-reference')?.textContent).toBe(order.id);
    await act(async () => button(dom.container, '01 Order')!.click());
    expect(document.querySelector('.workspace-heading .project-reference')?.textContent).toBe('sample-order');
  });
});

describe('the calculation history dialog', () => {
  const entry = (i: number, over: Record<string, unknown> = {}) => ({
    snapshot: { id: `job-${i}`, project_id: 'p', status: 'completed', profile: 'quick', seed: 1, submitted_at_ms: 1000 + i, started_at_ms: 1000, finished_at_ms: 3500, decoder_evaluations: 1, feasible_evaluations: 1, result_available: true, error: null, message: '' },
    algorithm: 'refined',
    time_limit_seconds: 30,
    stop_reason: 'profile_finished',
    input_available: true,
    ...over,
  });

  it('labels limits and elapsed time, pages by 25, and keeps other rows closed while a run is followed', async () => {
    const all = Array.from({ length: 26 }, (_, i) => entry(i));
    all[0] = entry(0, { time_limit_seconds: 0 });
    all[1] = entry(1, { time_limit_seconds: null, input_available: false });
    all[2] = entry(2, { snapshot: { ...entry(2).snapshot, id: 'running-1', status: 'running', finished_at_ms: null, result_available: false }, stop_reason: null });
    const { transport, calls } = fake_transport({
      runHistory: (_family: string, query: { offset: number; limit: number }) => ({ items: all.slice(query.offset, query.offset + query.limit), total: all.length }),
    });
    const { CalculationHistoryDialog } = await import('../src/ui/history');
    const followed = all[2].snapshot as any;
    await show(<CalculationHistoryDialog family="rectangles" transport={transport} projectId="p" disabled={false} followedJob={followed} onOpen={() => {}} />);
    await act(async () => button(dom.container, 'Calculation history')!.click());
    await flush();
    const rows = [...document.querySelectorAll('.run-history-table tbody tr')] as HTMLElement[];
    expect(rows.length).toBe(25);
    expect(calls[0]).toEqual(['runHistory', ['rectangles', { project_id: 'p', offset: 0, limit: 25 }]]);
    expect(rows[0].textContent).toContain('No clock limit');
    expect(rows[0].textContent).toContain('2.5 s');
    expect(rows[1].textContent).toContain('Not recorded');
    expect(rows[1].textContent).toContain('Input snapshot unavailable');
    expect(rows[3].textContent).toContain('30 s');
    expect(rows[2].textContent).toContain('In progress');
    expect(button(rows[2], 'Follow calculation')!.disabled).toBe(false);
    expect(button(rows[2], 'Stop')).toBeDefined();
    expect(button(rows[0], 'Open result')!.disabled).toBe(true);
    expect(document.body.textContent).toContain('Page 1 of 2');
    await act(async () => button(document.body, 'Next')!.click());
    await flush();
    expect(document.querySelectorAll('.run-history-table tbody tr').length).toBe(1);
    expect(button(document.body, 'Next')!.disabled).toBe(true);
    expect(document.body.textContent).toContain('Page 2 of 2');
  });

  it.each([
    ['rectangles', 'get_result', 'cancel_job'],
    ['polygons', 'get_irregular_result', 'cancel_irregular_job'],
    ['boxes', 'get_box_result', 'cancel_box_job'],
  ] as const)('exports and stops %s jobs with the family commands and selected jobs with the selected ones', async (family, result, cancel) => {
    const active = (id: string) => entry(0, { snapshot: { ...entry(0).snapshot, id, status: 'running', finished_at_ms: null, result_available: true }, stop_reason: null });
    const sent: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      const command = url.replace('/api/invoke/', '');
      sent.push(command);
      const body = command === 'run_history' ? { items: [active('job-1'), active('selected-2')], total: 2 } : { id: 'job', status: 'cancel_requested' };
      return new Response(JSON.stringify(body), { status: 200 });
    });
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    (URL as any).createObjectURL ??= () => 'blob:x';
    (URL as any).revokeObjectURL ??= () => {};
    try {
      const { CalculationHistoryDialog } = await import('../src/ui/history');
      const { NativeTransport } = await import('../src/lib/transport');
      await show(<CalculationHistoryDialog family={family} transport={new NativeTransport()} projectId="p" disabled={false} followedJob={null} onOpen={() => {}} />);
      await act(async () => button(dom.container, 'Calculation history')!.click());
      await flush();
      for (const id of ['job-1', 'selected-2']) {
        const row = () => document.querySelector(`tr[data-job-id="${id}"]`) as HTMLElement;
        await act(async () => button(row(), 'Export JSON')!.click());
        await flush();
        await act(async () => button(row(), 'Stop')!.click());
        await flush();
      }
      expect(document.querySelector('.project-library__error')).toBeNull();
      expect(sent.filter((c) => c !== 'run_history')).toEqual([result, cancel, 'get_selected_result', 'cancel_selected_job']);
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });
});

describe('the project card of the rectangle workspace', () => {
  const setup = async () => {
    const stored = new Map<string, { name: string }>();
    const { transport, calls } = fake_transport({
      health: () => ({ status: 'ok', solver_workers: 1 }),
      projectPage: () => ({ items: [], total: 0 }),
      listRemnants: () => [],
      runHistory: () => ({ items: [], total: 0 }),
      projectMetadata: (_f: string, id: string) => {
        const found = stored.get(id);
        if (!found) throw new Error(`project not found: ${id}`);
        return { id, name: found.name };
      },
      saveProject: (p: { id: string }) => {
        if (!stored.has(p.id)) stored.set(p.id, { name: p.id });
        return p;
      },
      updateProjectMetadata: (_f: string, id: string, change: { name: string }) => {
        stored.set(id, { name: change.name });
        return { id, name: change.name };
      },
    });
    await show(workspace(transport));
    await flush();
    return { calls };
  };
  const state = () => document.querySelector('.project-save-state')?.textContent;
  const nameField = () => document.querySelector('.project-card input[type="text"]') as HTMLInputElement;

  it('goes from unsaved draft to saved, stores the id as the empty name, and marks a typed name as unsaved', async () => {
    const { calls } = await setup();
    expect(state()).toBe('Unsaved draft');
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(calls.find(([n]) => n === 'updateProjectMetadata')?.[1]).toEqual(['rectangles', 'sample-order', { name: 'sample-order' }]);
    expect(state()).toBe('Saved');
    expect(nameField().value).toBe('sample-order');
    await enter(nameField(), 'sample-orderX');
    await flush(2);
    expect(state()).toBe('Unsaved changes');
    await act(async () => button(dom.container, 'Save')!.click());
    await flush();
    expect(state()).toBe('Saved');
  });

  it.each([
    [2097152, 'parsed'],
    [2097153, 'Project JSON exceeds 2 MiB.'],
  ])('an import of %i bytes is %s', async (size, outcome) => {
    await setup();
    (window as any).confirm = () => true;
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    let read = false;
    const file = { size, text: async () => ((read = true), '{"not": "a project"}') };
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
    await flush();
    const error = document.querySelector('.notice--error')?.textContent ?? '';
    expect(read).toBe(outcome === 'parsed');
    if (outcome !== 'parsed') expect(error).toContain(outcome);
    else expect(error).not.toContain('exceeds');
    expect(document.querySelector('.project-reference')?.textContent).toBe('sample-order');
  });
});

describe('the order check and the start block of the rectangle workspace', () => {
  const open_with = async (order: unknown, treePacker: boolean) => {
    const { transport } = fake_transport({
      health: () => ({ status: 'ok', solver_workers: 1, tree_packer_rectangle_available: treePacker }),
      projectPage: () => ({ items: [], total: 0 }),
      listRemnants: () => [],
      runHistory: () => ({ items: [], total: 0 }),
      projectMetadata: (_f: string, id: string) => {
        throw new Error(`project not found: ${id}`);
      },
    });
    await show(workspace(transport));
    await flush();
    await import_project(order);
  };
  const under_start = () => document.querySelector('.sidebar-action .sidebar-validation')?.textContent ?? null;

  it('an id of blanks fails the check, and both start buttons stay disabled with the text under them', async () => {
    const order = generate_rectangle_order(random_factory_options('small', undefined, 'rectangles'));
    await open_with({ ...order, id: '   ' }, true);
    expect(document.querySelector('.dataset-overview .status-pill')?.textContent).toBe('Needs attention');
    expect(document.querySelector('.dataset-check')?.textContent).toBe('Project ID is required');
    expect(under_start()).toBe('Project ID is required');
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(true);
    expect(button(dom.container, 'Optimize')!.disabled).toBe(true);
  });

  it('a save refused by the check leaves its error only until the field is mended, and the counts show nothing meanwhile', async () => {
    const order = generate_rectangle_order(random_factory_options('small', undefined, 'rectangles'));
    await open_with(order, true);
    const tile = (label: string) => [...document.querySelectorAll('.dataset-overview .summary-tile')].find((t) => t.querySelector('span')?.textContent === label)?.querySelector('strong')?.textContent;
    const badge = () => document.querySelector('[data-sidebar-section="dataset"] summary span')?.textContent;
    expect(tile('Part instances')).toBe('28');
    await act(async () => button(dom.container, 'Edit dataset')!.click());
    await act(async () => ([...document.querySelectorAll('.dataset-section-card')].find((c) => c.textContent?.startsWith('Parts')) as HTMLButtonElement).click());
    const quantity = document.querySelector('input[aria-label="Part 1 Qty"]') as HTMLInputElement;
    await enter(quantity, '-5');
    expect(quantity.value).toBe('-5');
    expect(tile('Part instances')).toBe('—');
    expect(badge()).toBe('— parts');
    await act(async () => button(document, 'Save project')!.click());
    await flush();
    const problem = 'Every part needs an ID, positive dimensions, and quantity';
    expect(document.querySelector('.notice--error')?.textContent).toContain(problem);
    await enter(quantity, '3');
    expect(document.querySelector('.notice--error')).toBeNull();
    expect(tile('Part instances')).toBe('28');
    expect(badge()).toBe('28 parts');
  });

  // The instance limit names the part raised past it, and goes on naming it while other fields are
  // edited; the counters show "—" while the order holds more than it can.
  it('names the part raised past the instance limit through later edits, and counts nothing meanwhile', async () => {
    const order = generate_rectangle_order(random_factory_options('small', undefined, 'rectangles'));
    await open_with(order, true);
    const tile = (label: string) => [...document.querySelectorAll('.dataset-overview .summary-tile')].find((t) => t.querySelector('span')?.textContent === label)?.querySelector('strong')?.textContent;
    await act(async () => button(dom.container, 'Edit dataset')!.click());
    await act(async () => ([...document.querySelectorAll('.dataset-section-card')].find((c) => c.textContent?.startsWith('Parts')) as HTMLButtonElement).click());
    const qty = (n: number) => document.querySelector(`input[aria-label="Part ${n} Qty"]`) as HTMLInputElement;
    const id = (n: number) => order.parts[n - 1].id;
    const limit = (n: number) => `Part ${id(n)} quantity takes the order beyond 1000000 part instances`;
    await enter(qty(1), '999999');
    expect(document.querySelector('.dataset-check')?.textContent).toBe(limit(1));
    expect(tile('Part instances')).toBe('—');
    // another part's quantity lowered, still past the limit: the raised part is still the one named
    await enter(qty(2), '1');
    expect(document.querySelector('.dataset-check')?.textContent).toBe(limit(1));
    await enter(qty(1), '3');
    expect(document.querySelector('.dataset-overview .status-pill')?.textContent).toBe('Ready to nest');
    await enter(qty(3), '999999');
    expect(document.querySelector('.dataset-check')?.textContent).toBe(limit(3));
  });

  it('two stock types and nothing run yet: TreePacker in the summary and the run bar, the pill still ready', async () => {
    const order = generate_rectangle_order(random_factory_options('small', undefined, 'rectangles'));
    order.stock.push(new_stock_row(1));
    await open_with(order, true);
    expect(document.querySelector('.mobile-controls-shell > summary')?.textContent).toContain('TreePacker · quick');
    expect(document.querySelector('.mobile-run-bar strong')?.textContent).toBe('TreePacker');
    expect(document.querySelector('.dataset-overview .status-pill')?.textContent).toBe('Ready to nest');
    expect(under_start()).toBeNull();
    // without the TreePacker executable the same order cannot start
    await remount(<></>);
    await open_with(order, false);
    expect(under_start()).toBe('TreePacker is unavailable. This order cannot be started with the selected solver.');
    expect(button(dom.container, 'Start optimization')!.disabled).toBe(true);
  });
});

describe('the project manager', () => {
  it('steps back a page when its last entry is archived, and keeps failed deletions ticked with one line each', async () => {
    const entries = Array.from({ length: 26 }, (_, i) => ({ id: `p-${String(i).padStart(2, '0')}`, name: `Project ${i}`, updated_at_ms: 1000, part_count: 3, archived: false }));
    const { transport, calls } = fake_transport({
      projectPage: (_f: string, q: { archived: boolean; offset: number; limit: number }) => {
        const shown = entries.filter((e) => e.archived === q.archived);
        return { items: shown.slice(q.offset, q.offset + q.limit), total: shown.length };
      },
      updateProjectMetadata: (_f: string, id: string, change: { archived: boolean }) => {
        entries.find((e) => e.id === id)!.archived = change.archived;
        return {};
      },
    });
    const deleted: string[] = [];
    const onDelete = async (id: string) => {
      if (id === 'p-01') throw new Error('Project p-01 has unfinished jobs. Wait for completion or stop them before deleting.');
      deleted.push(id);
      entries.splice(entries.findIndex((e) => e.id === id), 1);
    };
    const { ProjectManagerDialog } = await import('../src/ui/project_card');
    await show(
      <ProjectManagerDialog family="rectangles" transport={transport} projects={[]} currentId="p-00" dirty={false} disabled={false} onOpen={async () => true} onDelete={onDelete} />,
    );
    const wait_page = async () => {
      await act(async () => new Promise((r) => setTimeout(r, 200)));
      await flush();
    };
    await act(async () => button(dom.container, 'Manage projects')!.click());
    await wait_page();
    expect(document.body.textContent).toContain('Page 1 of 2');
    await act(async () => button(document.body, 'Next')!.click());
    await wait_page();
    expect(document.querySelectorAll('.project-library__list li').length).toBe(1);
    const last = document.querySelector('button[aria-label="Archive project p-25"]') as HTMLButtonElement;
    await act(async () => last.click());
    await wait_page();
    await wait_page();
    expect(document.body.textContent).toContain('Page 1 of 1');
    expect(document.querySelectorAll('.project-library__list li').length).toBe(25);
    expect(calls.at(-1)?.[1][1]).toMatchObject({ archived: false, offset: 0, limit: 25, sort: 'updated', search: '' });

    for (const id of ['p-01', 'p-02']) {
      const box = document.querySelector(`input[aria-label="Select project ${id}"]`) as HTMLInputElement;
      await act(async () => box.click());
    }
    expect(document.body.textContent).toContain('Selected: 2');
    await act(async () => button(document.body, 'Delete selected')!.click());
    expect(document.querySelector('.project-library__confirm')?.textContent).toContain('Project 1 (p-01)');
    await act(async () => button(document.body, 'Delete permanently')!.click());
    await wait_page();
    expect(deleted).toEqual(['p-02']);
    expect(document.querySelector('.project-library__error')?.textContent).toBe('Project 1: Project p-01 has unfinished jobs. Wait for completion or stop them before deleting.');
    const again = document.querySelector('.project-library__confirm');
    expect(again?.textContent).toContain('Project 1 (p-01)');
    expect(again?.textContent).not.toContain('p-02');
  });
});

describe('a refined run with used remnants', () => {
  it('follows progress to the result, and a reservation unticks the remnant it used up', async () => {
    const snapshot = (status: string, evaluations: number) => ({ id: 'job-1', project_id: 'sample-order', status, profile: 'quick', seed: 2026, submitted_at_ms: 1, started_at_ms: 2, finished_at_ms: status === 'completed' ? 9 : null, decoder_evaluations: evaluations, feasible_evaluations: evaluations, result_available: status === 'completed', error: null, message: '' });
    const solution = (decoder: string, sheets: number) => ({ project_id: 'sample-order', decoder, sheets: [], cut_plans: [], metrics: { used_sheet_count: sheets, placed_part_count: 18, requested_part_count: 18, utilization_ppm: 642000, material_cost_micros: 9600000, waste_area: 10 }, validation: { valid: true, errors: [] } });
    const result = (reserved: boolean) => ({
      project_id: 'sample-order',
      profile: 'quick',
      seed: 2026,
      baselines: [solution('maxrects_bssf', 3)],
      refined: solution('refined', 2),
      decoder_evaluations: 40,
      optimality: { primary_objective_certified: true, first_certified_adapter_evaluation: 12 },
      baseline_reusable_waste: null,
      refined_reusable_waste: null,
      consumed_remnants: [{ remnant_id: 'R-1', quantity: 1 }],
      inventory_reserved: reserved,
    });
    let remnants = [{ id: 'R-1', material_id: 'birch-18mm', width: 900, height: 500, quantity: 1, grain_direction: 'none', metadata: {} }];
    let handlers: any = null;
    const { transport, calls } = fake_transport({
      health: () => ({ status: 'ok', solver_workers: 1 }),
      projectPage: () => ({ items: [], total: 0 }),
      listRemnants: () => remnants,
      runHistory: () => ({ items: [], total: 0 }),
      projectMetadata: (_f: string, id: string) => {
        throw new Error(`project not found: ${id}`);
      },
      saveProject: (p: unknown) => p,
      updateProjectMetadata: (_f: string, id: string) => ({ id, name: id }),
      submitJob: () => snapshot('queued', 0),
      watchJob: (_id: string, h: unknown) => {
        handlers = h;
        return () => {};
      },
      getJob: () => snapshot('completed', 40),
      getResult: () => result(false),
      reserveInventory: () => {
        remnants = [];
        return result(true);
      },
    });
    await show(workspace(transport));
    await flush();
    await act(async () => button(dom.container, 'Start optimization')!.click());
    await flush();
    expect(calls.find(([n]) => n === 'submitJob')?.[1]).toEqual(['sample-order', 'quick', 2026, [], { objective: 'minimum_material', minimum_reusable_width: 0, minimum_reusable_height: 0 }, 0]);
    const evaluations = () => [...document.querySelectorAll('.sidebar-figures div')].find((d) => d.textContent?.startsWith('Evaluations'))?.querySelector('strong')?.textContent;
    await act(async () => handlers.onEvent({ job_id: 'job-1', sequence: 1, status: 'running', decoder_evaluations: 17, feasible_evaluations: 17 }));
    expect(evaluations()).toBe('17');
    // each event's counts are shown as they arrive, in the sidebar and the progress panel
    const panel = () => document.querySelector('.solve-progress__evaluations')?.textContent;
    expect(panel()).toBe('Evaluations: 17 · Feasible: 17');
    await act(async () => handlers.onEvent({ job_id: 'job-1', sequence: 2, status: 'running', decoder_evaluations: 1250, feasible_evaluations: 900 }));
    expect(evaluations()).toBe('1,250');
    expect(panel()).toBe('Evaluations: 1,250 · Feasible: 900');
    expect(button(dom.container, 'Stop')).toBeDefined();
    await act(async () => handlers.onEvent({ job_id: 'job-1', sequence: 3, status: 'completed', decoder_evaluations: 40, feasible_evaluations: 40 }));
    await flush();
    expect(document.querySelector('.solution-metrics .validation-pill')?.textContent).toBe('Primary optimum');
    expect(document.querySelector('.run-summary-card')?.textContent).toContain('Used R-1 × 1');
    expect(evaluations()).toBe('40');

    // tick the remnant in the inventory: the start is blocked while it is ticked
    await act(async () => button(dom.container, 'Manage material stock')!.click());
    const tick = document.querySelector('.inventory-select input') as HTMLInputElement;
    await act(async () => tick.click());
    await act(async () => button(document.body, 'Close')!.click());
    expect(document.querySelector('.sidebar-action .sidebar-validation')?.textContent).toContain('TreePacker cannot reserve selected inventory remnants.');
    await act(async () => button(dom.container, 'Reserve remnants')!.click());
    await flush();
    expect(calls.filter(([n]) => n === 'reserveInventory').map(([, a]) => a[0])).toEqual(['job-1']);
    expect(document.body.textContent).toContain('Used remnants reserved for this layout');
    expect(button(dom.container, 'Release remnants')).toBeDefined();
    expect(document.querySelector('.sidebar-action .sidebar-validation')).toBeNull();
  });
});
