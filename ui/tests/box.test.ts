import { describe, expect, it } from 'vitest';
import {
  box_cancel_enabled,
  box_entrance_labels,
  box_finished_notice,
  box_instances,
  box_optimize_enabled,
  box_plan_file_name,
  box_random_options_valid,
  box_result_file_name,
  box_shown_result,
  box_start_enabled,
  box_terminal_error,
  box_validity_badge,
  check_box_project,
  default_box_project,
  distinct_texts,
  next_box_type,
  next_container_type,
  oriented_box_dimensions,
  random_options_for,
  seed_in_range,
  support_rule_caption,
  unplaced_boxes_text,
  with_current_support,
  with_entrance,
  type BoxJobResult,
  type BoxResult,
} from '../src/lib/box';
import { new_project, parse_project_document } from '../src/lib/project';
import { scaled_entry } from '../src/lib/order_numbers';
import { set_language } from '../src/lib/i18n';

const sample = () => JSON.parse(JSON.stringify(default_box_project));
const copies = (item_id: string, from: number, to: number) => Array.from({ length: to - from }, (_, i) => ({ item_id, copy_index: from + i }));
const with_ = (change: (p: any) => void) => {
  const p = sample();
  change(p);
  return p;
};

describe('box order check', () => {
  it('passes the sample order and refuses an empty new project', () => {
    expect(check_box_project(sample())).toBeNull();
    expect(check_box_project(new_project('boxes'))).toBe('Add 1–128 box types and 1–16 container types.');
  });

  const three_byte = '\u20ac';
  const cases: [string, unknown, string | null][] = [
    ['null', null, 'Expected a 3D packing project.'],
    ['a number', 3, 'Expected a 3D packing project.'],
    ['an array', [], 'Only box_3d schema 1 in millimetres is supported.'],
    ['schema 2', with_((p) => (p.schema_version = 2)), 'Only box_3d schema 1 in millimetres is supported.'],
    ['unit cm', with_((p) => (p.unit = 'cm')), 'Only box_3d schema 1 in millimetres is supported.'],
    ['an unknown key', with_((p) => (p.kerf = 1)), 'This project contains unsupported fields.'],
    ['entrance null', with_((p) => (p.entrance = null)), null],
    ['entrance absent', with_((p) => delete p.entrance), null],
    ['entrance top', with_((p) => (p.entrance = 'z_max')), 'Choose a horizontal entrance face.'],
    ['support null', with_((p) => (p.support = null)), 'Choose a valid base-support mode.'],
    ['support mode unknown', with_((p) => (p.support = { mode: 'glued' })), 'Choose a valid base-support mode.'],
    ['none with extra', with_((p) => (p.support = { mode: 'none', minimum_area_percent: 80 })), 'No-support mode does not accept extra parameters.'],
    ['full with extra', with_((p) => (p.support = { mode: 'full_base', minimum_area_percent: 80 })), 'Full-base support does not accept extra parameters.'],
    ['partial without percent', with_((p) => (p.support = { mode: 'partial_base' })), 'Minimum supported base area must be an integer from 50 to 100%.'],
    ['partial 49', with_((p) => (p.support = { mode: 'partial_base', minimum_area_percent: 49 })), 'Minimum supported base area must be an integer from 50 to 100%.'],
    ['partial 80.5', with_((p) => (p.support = { mode: 'partial_base', minimum_area_percent: 80.5 })), 'Minimum supported base area must be an integer from 50 to 100%.'],
    ['partial 100', with_((p) => (p.support = { mode: 'partial_base', minimum_area_percent: 100 })), null],
    ['id of 96 bytes', with_((p) => (p.id = three_byte.repeat(32))), null],
    ['id of 99 bytes', with_((p) => (p.id = three_byte.repeat(33))), 'Enter a project ID of 1–96 bytes.'],
    ['id of spaces', with_((p) => (p.id = ' \u00a0\u3000')), 'Enter a project ID of 1–96 bytes.'],
    ['empty id', with_((p) => (p.id = '')), 'Enter a project ID of 1–96 bytes.'],
    ['id with a tab', with_((p) => (p.id = 'a\tb')), 'Enter a project ID of 1–96 bytes.'],
    ['129 box types', with_((p) => (p.items = Array.from({ length: 129 }, (_, i) => ({ ...p.items[0], id: `b${i}` })))), 'Add 1–128 box types and 1–16 container types.'],
    ['17 containers', with_((p) => (p.containers = Array.from({ length: 17 }, (_, i) => ({ ...p.containers[0], id: `c${i}` })))), 'Add 1–128 box types and 1–16 container types.'],
    ['empty label', with_((p) => (p.items[0].label = '')), null],
    ['label of 256 bytes', with_((p) => (p.items[0].label = 'é'.repeat(128))), null],
    ['label of 257 bytes', with_((p) => (p.items[0].label = 'é'.repeat(128) + 'a')), 'Box IDs must be unique; labels must be printable and at most 256 bytes.'],
    ['label with U+FFFE', with_((p) => (p.items[0].label = 'a\ufffe')), 'Box IDs must be unique; labels must be printable and at most 256 bytes.'],
    ['duplicate box id', with_((p) => (p.items[1].id = 'large')), 'Box IDs must be unique; labels must be printable and at most 256 bytes.'],
    ['null box', with_((p) => (p.items[1] = null)), 'Box IDs must be unique; labels must be printable and at most 256 bytes.'],
    ['stack strength', with_((p) => (p.items[0].stack_strength = 5)), 'Unsupported box constraints. Stack strength and unloading are not available in this mode.'],
    ['box side 20001', with_((p) => (p.items[1].dimensions.z = 20001)), 'Box medium height Z must be at most 20000'],
    ['box dimensions with a fourth key', with_((p) => (p.items[1].dimensions.w = 1)), 'Check dimensions, quantity and weight for medium.'],
    ['quantity 0', with_((p) => (p.items[0].quantity = 0)), 'Box large quantity must be a whole number above 0'],
    // the tables keep what was typed: '' for an entry without a number, fractions and negatives as typed
    ['an emptied box width', with_((p) => (p.items[0].dimensions.y = '')), 'Box large width Y must be a whole number above 0'],
    ['a fractional box length', with_((p) => (p.items[2].dimensions.x = 2.5)), 'Box small length X must be a whole number above 0'],
    ['a box quantity of -5', with_((p) => (p.items[1].quantity = -5)), 'Box medium quantity must be a whole number above 0'],
    ['an emptied box quantity', with_((p) => (p.items[1].quantity = '')), 'Box medium quantity must be a whole number above 0'],
    ['a box quantity beyond safe integers', with_((p) => (p.items[1].quantity = 2 ** 53)), 'Box medium quantity must be at most 9007199254740991'],
    ['an emptied weight', with_((p) => (p.items[0].weight_grams = '')), 'Box large weight must be a number, 0 or more'],
    ['a weight of -5 kg', with_((p) => (p.items[0].weight_grams = -5000)), 'Box large weight must be a number, 0 or more'],
    ['a weight beyond 10^6 kg', with_((p) => (p.items[0].weight_grams = 1000000001)), 'Box large weight must be at most 1000000 kg'],
    ['an emptied container height', with_((p) => (p.containers[0].dimensions.z = '')), 'Container crate height Z must be a whole number above 0'],
    ['a container width of 0', with_((p) => (p.containers[0].dimensions.y = 0)), 'Container crate width Y must be a whole number above 0'],
    ['an emptied container quantity', with_((p) => (p.containers[0].quantity = '')), 'Container crate quantity must be a whole number above 0'],
    ['a container quantity beyond safe integers', with_((p) => (p.containers[0].quantity = 2 ** 53)), 'Container crate quantity must be at most 9007199254740991'],
    ['an emptied cost', with_((p) => (p.containers[0].cost_micros = '')), 'Container crate cost must be a number above 0'],
    ['a cost beyond 10^6 units', with_((p) => (p.containers[0].cost_micros = 1000000000001)), 'Container crate cost must be at most 1000000'],
    ['an emptied capacity', with_((p) => (p.containers[0].max_weight_grams = '')), 'Container crate capacity must be a number, 0 or more'],
    ['a capacity beyond 10^6 kg', with_((p) => (p.containers[0].max_weight_grams = 99999999999000)), 'Container crate capacity must be at most 1000000 kg'],
    ['a box quantity the containers cannot count', with_((p) => (p.items[1].quantity = 99999999999)), 'Box medium quantity takes the box count beyond what container crate can count.'],
    ['weight 0', with_((p) => (p.items[0].weight_grams = 0)), null],
    ['orientation twice', with_((p) => (p.items[2].orientations = ['xyz', 'xyz'])), 'Choose unique allowed orientations for small.'],
    ['orientation not a code', with_((p) => (p.items[2].orientations = ['xxy'])), 'Choose unique allowed orientations for small.'],
    ['no orientation', with_((p) => (p.items[2].orientations = [])), 'Choose unique allowed orientations for small.'],
    ['total quantity unsafe', with_((p) => {
      p.items[0].quantity = Number.MAX_SAFE_INTEGER;
      p.items[1].quantity = Number.MAX_SAFE_INTEGER;
      p.items[0].dimensions = { x: 1, y: 1, z: 1 };
      p.items[1].dimensions = { x: 1, y: 1, z: 1 };
    }), 'Box medium quantity takes the total box quantity beyond exact JSON integer representation.'],
    ['aggregate volume', with_((p) => (p.items[0].quantity = 2 ** 52)), 'Box large quantity takes the total box volume or weight beyond numeric representation.'],
    ['duplicate container', with_((p) => p.containers.push({ ...p.containers[0] })), 'Container IDs must be unique.'],
    ['container with extra key', with_((p) => (p.containers[0].axle_load = 1)), 'Unsupported container constraints.'],
    ['cost 0', with_((p) => (p.containers[0].cost_micros = 0)), 'Container crate cost must be a number above 0'],
    ['container dimensions with a fourth key', with_((p) => (p.containers[0].dimensions.w = 1)), 'Check dimensions, availability, cost and capacity for crate.'],
    ['cost 10^12', with_((p) => (p.containers[0].cost_micros = 1000000000000)), null],
    ['capacity 0', with_((p) => (p.containers[0].max_weight_grams = 0)), null],
    ['aggregate container metrics', with_((p) => {
      p.items = [{ ...p.items[0], dimensions: { x: 1, y: 1, z: 1 }, weight_grams: 0, quantity: 2 ** 40 }];
      p.containers[0].dimensions = { x: 20000, y: 20000, z: 20000 };
    }), 'Box large quantity takes the box count beyond what container crate can count.'],
    ['first failing box decides', with_((p) => {
      p.items[0].quantity = 0;
      p.items[1].orientations = [];
      p.containers[0].cost_micros = 0;
    }), 'Box large quantity must be a whole number above 0'],
  ];
  it.each(cases)('%s', (_name, value, expected) => {
    expect(check_box_project(value)).toBe(expected);
  });
});

// A total the boxes take past what the order counts names the box the last edit raised (else the
// one where the running total passes), and the counters show "—" for it instead of the count.
describe('box totals past what the order counts', () => {
  const quantities = (large: number, medium: number) => with_((p) => ((p.items[0].quantity = large), (p.items[1].quantity = medium)));
  const volume = 'quantity takes the total box volume or weight beyond numeric representation.';
  it.each([
    ['the large box raised', quantities(4, 6), quantities(2 ** 52, 6), `Box large ${volume}`],
    ['the medium box raised past it', quantities(2 ** 51, 6), quantities(2 ** 51, 2 ** 51), `Box medium ${volume}`],
    ['no earlier order', null, quantities(2 ** 51, 2 ** 51), `Box large ${volume}`],
    ['within the totals', quantities(4, 6), quantities(100, 6), null],
  ])('%s', (_name, before, order, expected) => {
    expect(check_box_project(order, before)).toBe(expected);
  });

  it.each([
    ['the sample', sample(), 18],
    ['a volume past what the order counts', quantities(100000000000, 6), null],
    ['a box count past what a container counts', with_((p) => {
      p.items = [{ ...p.items[0], dimensions: { x: 1, y: 1, z: 1 }, weight_grams: 0, quantity: 2 ** 40 }];
      p.containers[0].dimensions = { x: 20000, y: 20000, z: 20000 };
    }), null],
    ['a quantity the field cannot hold', quantities(-5, 6), null],
  ])('counts %s as %s', (_name, order, shown) => {
    expect(box_instances(order)).toBe(shown);
  });
});

describe('box order vocabulary and defaults', () => {
  it('labels entrances with the minus sign and orients boxes by their letters', () => {
    expect(Object.entries(box_entrance_labels)).toEqual([
      ['x_max', '+X'],
      ['x_min', '\u2212X'],
      ['y_max', '+Y'],
      ['y_min', '\u2212Y'],
    ]);
    const d = { x: 600, y: 400, z: 400 };
    expect(oriented_box_dimensions(d, 'yxz')).toEqual({ x: 400, y: 600, z: 400 });
    expect(oriented_box_dimensions(d, 'zyx')).toEqual({ x: 400, y: 400, z: 600 });
    expect(oriented_box_dimensions({ x: 1, y: 2, z: 3 }, 'zxy')).toEqual({ x: 3, y: 1, z: 2 });
  });

  it('numbers new rows after the free ids', () => {
    expect(next_box_type([{ id: 'a' }, { id: 'box-3' }])).toEqual({
      id: 'box-4',
      label: 'Box 4',
      dimensions: { x: 200, y: 200, z: 200 },
      quantity: 1,
      weight_grams: 1000,
      orientations: ['xyz', 'yxz', 'zyx', 'yzx', 'xzy', 'zxy'],
    });
    expect(next_box_type([{ id: 'a' }]).id).toBe('box-2');
    expect(next_container_type([{ id: 'container-2' }, { id: 'container-3' }]).id).toBe('container-4');
    expect(next_container_type([])).toEqual({ id: 'container-1', dimensions: { x: 1200, y: 800, z: 1000 }, quantity: 8, cost_micros: 25000000, max_weight_grams: 500000 });
  });

  it('stores decimal entries rounded half upward, and an entry without a number as none', () => {
    expect(scaled_entry(12.345, 1000)).toBe(12345);
    expect(scaled_entry(0.0004, 1000)).toBe(0);
    expect(scaled_entry(0.0005, 1000)).toBe(1);
    expect(scaled_entry(25.125, 1000000)).toBe(25125000);
    expect(scaled_entry(-5, 1000)).toBe(-5000);
    expect(scaled_entry('', 1000)).toBe('');
  });

  it('captions support rules and judges Random Factory options', () => {
    expect(support_rule_caption({})).toBe('Full-base support (100%)');
    expect(support_rule_caption({ support: { mode: 'none' } })).toBe('No base-support requirement (geometric packing only)');
    expect(support_rule_caption({ support: { mode: 'partial_base', minimum_area_percent: 70 } })).toBe('At least 70% base support + center inside support polygon');
    expect(box_random_options_valid(128, 32)).toBe(true);
    expect(box_random_options_valid(64, 65)).toBe(false);
    expect(box_random_options_valid(1000, 128)).toBe(true);
    expect(box_random_options_valid(1000, 129)).toBe(false);
    expect(box_random_options_valid(1.5, 1)).toBe(false);
    expect(box_random_options_valid(0, 0)).toBe(false);
    expect(box_random_options_valid(2 ** 53, 1)).toBe(false);
  });

  it('asks the generator with the first container and keeps the workspace support rule', () => {
    const p = sample();
    delete p.entrance;
    expect(random_options_for(p, 7, 64, 'repeated', 10)).toEqual({ seed: 7, item_count: 64, scenario: 'repeated', type_count: 10, entrance: 'x_max', container: { x: 1200, y: 800, z: 1000 } });
    expect(random_options_for({ ...p, containers: [] }, 7, 64, 'mixed', 10).container).toEqual({ x: 1200, y: 800, z: 1000 });
    const generated = { ...sample(), support: { mode: 'full_base' } };
    expect(with_current_support(generated, { ...p, support: { mode: 'partial_base', minimum_area_percent: 70 } }).support).toEqual({ mode: 'partial_base', minimum_area_percent: 70 });
    expect('support' in with_current_support(generated, p)).toBe(false);
    expect(with_entrance(p).entrance).toBe('x_max');
    expect(with_entrance({ ...p, entrance: 'y_min' }).entrance).toBe('y_min');
  });

  it('reads box documents through the order check with the example standing in for empty lists', () => {
    const empty = { ...sample(), items: [], containers: [] };
    expect(parse_project_document('boxes', JSON.stringify(empty))).toEqual(empty);
    expect(() => parse_project_document('boxes', { ...sample(), support: { mode: 'partial_base', minimum_area_percent: 20 } })).toThrow(
      'Minimum supported base area must be an integer from 50 to 100%.',
    );
    const fresh = new_project('boxes', true);
    expect(fresh.id).toMatch(/^boxes-[0-9a-f-]{36}$/);
    expect(fresh.items.map((i: { id: string }) => i.id)).toEqual(['large', 'medium', 'small']);
    expect(fresh.entrance).toBe('x_max');
  });
});

const result = (over: Partial<BoxResult> = {}): BoxResult => ({
  algorithm: 'refined',
  complete: true,
  containers: [],
  unplaced: [],
  metrics: { packed_items: 0, requested_items: 0, used_containers: 0, cost_micros: 0, utilization_ppm: 0, unused_volume: 0, guaranteed_free_volume: 0, entrance_free_volume: null },
  validation: { valid: true, errors: [] },
  ...over,
});

const job_result = (over: Partial<BoxJobResult['output']> = {}): BoxJobResult => ({
  output: { project: { ...sample(), id: 'run-input' }, refined: result(), baseline: result({ algorithm: 'baseline' }), progress: { decoder_evaluations: 5 }, runtime_ms: 10, primary_objective_certified: false, cancelled: false, ...over },
  tree_packer: null,
  tree_packer_error: null,
});

describe('box calculation rules', () => {
  it('keeps the seed within 0..4294967295 for starting, and a refused setting from both start buttons', () => {
    expect([0, 4294967295, 2026].map(seed_in_range)).toEqual([true, true, true]);
    expect([4294967296, -1, 1.5, Number.NaN, '5'].map(seed_in_range)).toEqual([false, false, false, false, false]);
    const gate = { busy: false, locked: false, problem: null, online: true, seed: 4294967296 };
    expect(box_start_enabled(gate)).toBe(false);
    // the run bar's Optimize is not held back by the seed; its start refuses the seed by name
    expect(box_optimize_enabled(gate)).toBe(true);
    expect(box_optimize_enabled({ ...gate, seed: 1 })).toBe(true);
    // a refused time limit holds both
    expect(box_start_enabled({ ...gate, seed: 1, settings: 'refused' })).toBe(false);
    expect(box_optimize_enabled({ ...gate, seed: 1, settings: 'refused' })).toBe(false);
    expect(box_optimize_enabled({ ...gate, seed: 1, locked: true })).toBe(false);
    expect(box_start_enabled({ ...gate, seed: 1, problem: 'x' })).toBe(false);
    expect(box_start_enabled({ ...gate, seed: 1, online: false })).toBe(false);
  });

  it('enables a cancel only while it can act', () => {
    expect(box_cancel_enabled(null, false)).toBe(false);
    expect(box_cancel_enabled({ status: 'running' }, false)).toBe(true);
    expect(box_cancel_enabled({ status: 'queued' }, false)).toBe(true);
    expect(box_cancel_enabled({ status: 'running' }, true)).toBe(false);
    expect(box_cancel_enabled({ status: 'cancel_requested' }, false)).toBe(false);
    for (const status of ['completed', 'cancelled', 'failed']) expect(box_cancel_enabled({ status }, false)).toBe(false);
  });

  it('names exports after the run’s own project, not the one being edited', () => {
    const r = job_result();
    expect(box_result_file_name(r)).toBe('run-input-packing.json');
    expect(box_plan_file_name(r)).toBe('run-input-plan.svg');
  });

  it('says a failed job failed even without an error text', () => {
    expect(box_terminal_error({ status: 'failed', error: null })).toBe('Calculation failed');
    expect(box_terminal_error({ status: 'failed', error: '' })).toBe('Calculation failed');
    expect(box_terminal_error({ status: 'failed', error: 'worker lost' })).toBe('worker lost');
    expect(box_terminal_error({ status: 'cancelled', error: null })).toBeNull();
    expect(box_terminal_error({ status: 'completed', error: null })).toBeNull();
  });

  it('shows the validation’s verdict, whoever produced the layout', () => {
    expect(box_validity_badge(result())).toEqual({ text: 'Validated · all boxes packed', partial: false });
    expect(box_validity_badge(result({ complete: false }))).toEqual({ text: 'Validated partial layout', partial: true });
    expect(box_validity_badge(result({ algorithm: 'treepacker_box', complete: true, validation: { valid: false, errors: ['x'] } }))).toEqual({
      text: 'Native inspection · validation failed',
      partial: true,
    });
  });

  it('picks the shown result and the finished notice', () => {
    const r = job_result();
    expect(box_shown_result(r, null, 'refined')).toBe(r.output.refined);
    expect(box_shown_result(r, null, 'tree_packer')).toBeNull();
    expect(box_shown_result(null, null, 'refined')).toBeNull();
    const run = { family: 'boxes', solution: result({ algorithm: 'treepacker_box' }) } as any;
    expect(box_shown_result(r, run, 'refined')).toBe(run.solution);
    expect(box_finished_notice(job_result({ cancelled: true }))).toBe('Stopped. The best available packing is shown.');
    expect(box_finished_notice(r)).toBe('All boxes packed. Inspect the arrangement and each layer.');
    expect(box_finished_notice(job_result({ refined: result({ complete: false }) }))).toBe('Some boxes remain unplaced. Review the result and available containers.');
  });

  it('lists unplaced copies from 1 and distinct errors once', () => {
    expect(unplaced_boxes_text([{ item_id: 'large', copy_index: 0 }, { item_id: 'small', copy_index: 7 }])).toBe('large #1, small #8');
    expect(distinct_texts(['b', 'a', 'b', 'c', 'a'])).toEqual(['b', 'a', 'c']);
  });

  // Up to 20 copies each is named; above, each box type is counted, in the order its first copy
  // comes, with the page's number format.
  it.each([
    { name: '20 copies, one by one', unplaced: [...copies('b1', 0, 10), ...copies('b0', 0, 10)], language: 'en' as const, text: [...copies('b1', 0, 10), ...copies('b0', 0, 10)].map((u) => `${u.item_id} #${u.copy_index + 1}`).join(', ') },
    { name: '21 copies, by type in the order of their first copy', unplaced: [...copies('b1', 0, 10), ...copies('b0', 0, 10), ...copies('b1', 10, 11)], language: 'en' as const, text: 'b1 × 11, b0 × 10' },
    { name: '2,016 copies', unplaced: [...copies('b0', 0, 1008), ...copies('b1', 0, 1008)], language: 'en' as const, text: 'b0 × 1,008, b1 × 1,008' },
    { name: '2,016 copies in Slovak', unplaced: [...copies('b0', 0, 1008), ...copies('b1', 0, 1008)], language: 'sk' as const, text: 'b0 × 1\u00a0008, b1 × 1\u00a0008' },
  ])('lists $name', ({ unplaced, language, text }) => {
    set_language(language);
    try {
      expect(unplaced_boxes_text(unplaced)).toBe(text);
    } finally {
      set_language('en');
    }
  });
});
