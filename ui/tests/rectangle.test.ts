import { describe, expect, it } from 'vitest';
import { set_language, translate_native_message } from '../src/lib/i18n';
import { default_rectangle_order } from '../src/lib/project';
import { checked_order } from '../src/lib/order_numbers';
import {
  check_rectangle_order,
  choose_rectangle_algorithm,
  clamp_time_limit,
  rectangle_shown_solution,
  rectangle_start_refusal,
  submit_rectangle_calculation,
  unplaced_list_text,
  waste_objective_for_profile,
} from '../src/lib/rectangle';

const rect = (): any => JSON.parse(JSON.stringify(default_rectangle_order));

// A kept thousands group is named by its field on either page, never read as the other
// language's decimal, and no save sends it.
describe('a kept thousands group in the order check', () => {
  const kept = (typed: string, places = 0) => ({ typed, places });
  const with_entry = (set: (p: any) => void) => () => {
    const p = rect();
    set(p);
    return p;
  };
  // [field, the order, its refusal on the English page, on the Slovak page]: the same refusal, its
  // decimal in the page's notation, whichever language the group was typed in
  it.each([
    ['kerf', with_entry((p) => (p.kerf = kept('1,000'))), 'Kerf: 1,000 is ambiguous; write 1000 without a separator', null],
    ['stock width', with_entry((p) => (p.stock[0].width = kept('2,440'))), 'Stock sheet-2440x1220 width: 2,440 is ambiguous; write 2440 without a separator', null],
    ['stock cost', with_entry((p) => (p.stock[0].cost_micros = kept('1,250', 6))), 'Stock sheet-2440x1220 cost: 1,250 is ambiguous; write 1250 without a separator, or 1.25', 'Stock sheet-2440x1220 cost: 1,250 is ambiguous; write 1250 without a separator, or 1,25'],
    ['Slovak stock cost', with_entry((p) => (p.stock[0].cost_micros = kept('1.250', 6))), 'Stock sheet-2440x1220 cost: 1.250 is ambiguous; write 1250 without a separator, or 1.25', 'Stock sheet-2440x1220 cost: 1.250 is ambiguous; write 1250 without a separator, or 1,25'],
    ['part quantity', with_entry((p) => (p.parts[0].quantity = kept('1.000'))), 'Part side-panel quantity: 1.000 is ambiguous; write 1000 without a separator', null],
    ['cut speed', with_entry((p) => (p.machine.cut_speed_units_per_minute = kept('-1,000'))), 'Cut speed: -1,000 is ambiguous; write -1000 without a separator', null],
  ] as const)('%s', (_name, make, english, slovak) => {
    for (const [language, text] of [['en', english], ['sk', slovak ?? english]] as const) {
      set_language(language);
      try {
        expect(check_rectangle_order(make()), language).toBe(text);
        expect(() => checked_order(make(), check_rectangle_order), language).toThrow(text);
      } finally {
        set_language('en');
      }
    }
  });
});

describe('check_rectangle_order', () => {
  it.each([
    ['the example', () => rect(), null],
    ['blank id', () => ({ ...rect(), id: '  \t ' }), 'Project ID is required'],
    ['no stock and no parts', () => ({ ...rect(), stock: [], parts: [] }), 'Add at least one stock sheet'],
    ['no parts', () => ({ ...rect(), parts: [] }), 'Add at least one part'],
    ['stock without id', () => { const p = rect(); p.stock[0].id = ' '; return p; }, 'Every stock sheet needs an ID and positive dimensions'],
    ['stock of width 0', () => { const p = rect(); p.stock[0].width = 0; return p; }, 'Every stock sheet needs an ID and positive dimensions'],
    ['part of quantity 0', () => { const p = rect(); p.parts[2].quantity = 0; return p; }, 'Every part needs an ID, positive dimensions, and quantity'],
    ['part of negative height', () => { const p = rect(); p.parts[0].height = -1; return p; }, 'Every part needs an ID, positive dimensions, and quantity'],
    // ids become display names; the name rule would refuse these and leave the order unsaveable
    ['id of 97 bytes', () => ({ ...rect(), id: 'a'.repeat(97) }), 'Enter a project ID of 1–96 bytes.'],
    ['id of 33 three-byte characters', () => ({ ...rect(), id: '€'.repeat(33) }), 'Enter a project ID of 1–96 bytes.'],
    ['id of 32 three-byte characters', () => ({ ...rect(), id: '€'.repeat(32) }), null],
    ['id with a tab', () => ({ ...rect(), id: 'a\tb' }), 'Enter a project ID of 1–96 bytes.'],
    ['id with U+0085', () => ({ ...rect(), id: 'a\u0085b' }), 'Enter a project ID of 1–96 bytes.'],
    ['id of no-break spaces only', () => ({ ...rect(), id: '\u00a0\u3000' }), 'Project ID is required'],
  ])('%s', (_name, make, expected) => {
    expect(check_rectangle_order(make())).toBe(expected);
  });
});

describe('the order check of entries kept as typed', () => {
  // An editor field left without a number holds ''; fractions and negatives stay as typed.
  const with_change = (change: (p: any) => void) => {
    const p = rect();
    change(p);
    return p;
  };
  it.each([
    ['an emptied part width', (p: any) => (p.parts[0].width = ''), 'Part side-panel width must be a whole number above 0'],
    ['a fractional part width', (p: any) => (p.parts[0].width = 720.5), 'Part side-panel width must be a whole number above 0'],
    ['an emptied part height', (p: any) => (p.parts[1].height = ''), 'Part shelf height must be a whole number above 0'],
    ['a fractional part quantity', (p: any) => (p.parts[2].quantity = 1.5), 'Part brace quantity must be a whole number above 0'],
    // beyond what the order holds: 10^6 part instances, u32 stock counts, safe-integer lengths and costs
    ['an unsafe part quantity', (p: any) => (p.parts[2].quantity = 2 ** 53), 'Part brace quantity must be at most 1000000'],
    ['a part quantity one above the instance limit', (p: any) => (p.parts[2].quantity = 1000001), 'Part brace quantity must be at most 1000000'],
    ['quantities that add up past the instance limit', (p: any) => ((p.parts[0].quantity = 600000), (p.parts[1].quantity = 400001)), 'Part shelf quantity takes the order beyond 1000000 part instances'],
    ['quantities that add up to the instance limit', (p: any) => ((p.parts[0].quantity = 600000), (p.parts[1].quantity = 399992)), null],
    ['a stock quantity beyond u32', (p: any) => (p.stock[0].available_quantity = 99999999999), 'Stock sheet-2440x1220 quantity must be at most 4294967295'],
    ['a stock quantity of u32 at most', (p: any) => (p.stock[0].available_quantity = 4294967295), null],
    ['a cost of 99999999999 units', (p: any) => (p.stock[0].cost_micros = 99999999999 * 1000000), 'Stock sheet-2440x1220 cost must be at most 9007199254.74'],
    ['a part width beyond safe integers', (p: any) => (p.parts[0].width = 2 ** 53 + 2), 'Part side-panel width must be at most 9007199254740991'],
    ['a pierce time beyond safe integers', (p: any) => (p.machine.pierce_time_ms = 1e16), 'Pierce time must be at most 9007199254740991'],
    ['a stock quantity of -1', (p: any) => (p.stock[0].available_quantity = -1), 'Stock sheet-2440x1220 quantity must be a whole number, 0 or more'],
    ['an emptied stock quantity', (p: any) => (p.stock[0].available_quantity = ''), 'Stock sheet-2440x1220 quantity must be a whole number, 0 or more'],
    ['a fractional stock width', (p: any) => (p.stock[0].width = 2440.5), 'Stock sheet-2440x1220 width must be a whole number above 0'],
    ['an emptied stock height', (p: any) => (p.stock[0].height = ''), 'Stock sheet-2440x1220 height must be a whole number above 0'],
    ['a cost of -3', (p: any) => (p.stock[0].cost_micros = -3000000), 'Stock sheet-2440x1220 cost must be a number, 0 or more'],
    ['an emptied cost', (p: any) => (p.stock[0].cost_micros = ''), 'Stock sheet-2440x1220 cost must be a number, 0 or more'],
    ['a horizontal margin of -5', (p: any) => (p.stock[0].margins = { left: -5, right: -5, top: 8, bottom: 8 }), 'Stock sheet-2440x1220 horizontal margin must be a whole number, 0 or more'],
    ['a fractional right margin', (p: any) => (p.stock[0].margins.right = 0.5), 'Stock sheet-2440x1220 horizontal margin must be a whole number, 0 or more'],
    ['an emptied vertical margin', (p: any) => (p.stock[0].margins = { left: 8, right: 8, top: '', bottom: '' }), 'Stock sheet-2440x1220 vertical margin must be a whole number, 0 or more'],
    ['an emptied kerf', (p: any) => (p.kerf = ''), 'Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers'],
    ['an emptied cut speed', (p: any) => (p.machine.cut_speed_units_per_minute = ''), 'Cut speed must be a whole number, 0 or more'],
    ['a fractional cut speed', (p: any) => (p.machine.cut_speed_units_per_minute = 10.5), 'Cut speed must be a whole number, 0 or more'],
    ['a pierce time of -5', (p: any) => (p.machine.pierce_time_ms = -5), 'Pierce time must be a whole number, 0 or more'],
    // what was valid stays valid
    ['an unlimited stock quantity and a cut speed not set', (p: any) => ((p.stock[0].available_quantity = null), (p.machine.cut_speed_units_per_minute = null)), null],
    ['margins, cost and pierce time of 0', (p: any) => ((p.stock[0].margins = { left: 0, right: 0, top: 0, bottom: 0 }), (p.stock[0].cost_micros = 0), (p.machine.pierce_time_ms = 0)), null],
    // the general rules keep their texts and come first
    ['a part width of -5', (p: any) => (p.parts[0].width = -5), 'Every part needs an ID, positive dimensions, and quantity'],
    ['a blank part id beside an emptied width', (p: any) => ((p.parts[0].id = ' '), (p.parts[1].width = '')), 'Every part needs an ID, positive dimensions, and quantity'],
    ['a stock width of 0 beside an emptied margin', (p: any) => ((p.stock[0].width = 0), (p.stock[0].margins.left = '')), 'Every stock sheet needs an ID and positive dimensions'],
    ['a stock fault before a part fault', (p: any) => ((p.parts[0].width = ''), (p.stock[0].cost_micros = -1)), 'Stock sheet-2440x1220 cost must be a number, 0 or more'],
  ])('%s', (_name, change, expected) => {
    expect(check_rectangle_order(with_change(change))).toBe(expected);
  });

  it('names the field in Slovak', () => {
    set_language('sk');
    try {
      expect(translate_native_message('Stock sheet-2440x1220 horizontal margin must be a whole number, 0 or more')).toBe('Vodorovný okraj materiálu sheet-2440x1220 musí byť celé číslo, 0 alebo viac');
      expect(translate_native_message('Part side-panel width must be a whole number above 0')).toBe('Šírka dielca side-panel musí byť celé číslo väčšie ako 0');
      expect(translate_native_message('Pierce time must be a whole number, 0 or more')).toBe('Čas prepichnutia musí byť celé číslo, 0 alebo viac');
      expect(translate_native_message('Stock sheet-2440x1220 quantity must be at most 4294967295')).toBe('Množstvo materiálu sheet-2440x1220 môže byť najviac 4294967295');
      expect(translate_native_message('Part shelf quantity takes the order beyond 1000000 part instances')).toBe('Množstvo dielca shelf zvyšuje objednávku nad 1000000 inštancií dielcov');
    } finally {
      set_language('en');
    }
  });
});

// What the service's save refuses beyond the numbers: the check names it first, so the overview
// never reads ready for an order the save then refuses.
describe('the order check reads what the save refuses', () => {
  const with_change = (change: (p: any) => void) => {
    const p = rect();
    change(p);
    return p;
  };
  it.each([
    ['a stock id used twice', (p: any) => p.stock.push({ ...p.stock[0] }), 'Stock ID sheet-2440x1220 is used twice'],
    ['a part id used twice', (p: any) => p.parts.push({ ...p.parts[2] }), 'Part ID brace is used twice'],
    ['margins that leave no width', (p: any) => ((p.stock[0].margins.left = 1220), (p.stock[0].margins.right = 1220)), 'Stock sheet-2440x1220 margins leave no usable area'],
    ['margins that leave no height', (p: any) => (p.stock[0].margins.top = 1220), 'Stock sheet-2440x1220 margins leave no usable area'],
    ['a part wider than any sheet', (p: any) => (p.parts[0].width = 99999999999), 'Part side-panel size fits no available stock sheet of its material and grain'],
    ['a part that fits only turned, not allowed to turn', (p: any) => ((p.parts[2].width = 1200), (p.parts[2].height = 2400), (p.parts[2].rotation_allowed = false)), 'Part brace size fits no available stock sheet of its material and grain'],
    ['a part that fits only turned, allowed to', (p: any) => ((p.parts[2].width = 1200), (p.parts[2].height = 2400)), null],
    ['a part of another material', (p: any) => (p.parts[1].material_id = 'oak-22mm'), 'Part shelf size fits no available stock sheet of its material and grain'],
    ['a part of no material', (p: any) => (p.parts[1].material_id = null), null],
    ['a part whose grain only fits turned against it', (p: any) => ((p.stock[0].grain_direction = 'along_height'), (p.parts[1].rotation_allowed = false)), 'Part shelf size fits no available stock sheet of its material and grain'],
    ['a label with a control character', (p: any) => (p.parts[0].label = 'Side\u0001panel'), 'Part side-panel label holds a character that cannot be saved'],
    ['a label with a tab', (p: any) => (p.parts[0].label = 'Side\tpanel'), null],
    // the service keeps a kerf of any size it can count
    ['a kerf of 99999999999', (p: any) => (p.kerf = 99999999999), null],
  ])('%s', (_name, change, expected) => {
    expect(check_rectangle_order(with_change(change))).toBe(expected);
  });
});

// The 1,000,000-instance limit names the part whose quantity the last edit raised past it, not the
// part at which the running total happens to pass; without an earlier order, that part.
describe('the instance limit names the part that crosses it', () => {
  const quantities = (side: number, shelf: number, brace: number) => {
    const p = rect();
    [p.parts[0].quantity, p.parts[1].quantity, p.parts[2].quantity] = [side, shelf, brace];
    return p;
  };
  it.each([
    ['Side panel raised', quantities(4, 6, 8), quantities(999999, 6, 8), 'side-panel'],
    ['Brace raised, Side panel near the limit', quantities(999980, 6, 8), quantities(999980, 6, 20), 'brace'],
    ['Shelf raised most of two', quantities(4, 6, 8), quantities(4, 900000, 200000), 'shelf'],
    ['a new part past it', quantities(4, 6, 8), (() => { const p = quantities(4, 6, 8); p.parts.push({ ...p.parts[2], id: 'leg', quantity: 999999 }); return p; })(), 'leg'],
    ['no earlier order', null, quantities(999999, 6, 8), 'shelf'],
  ])('%s', (_name, before, order, named) => {
    expect(check_rectangle_order(order, before)).toBe(`Part ${named} quantity takes the order beyond 1000000 part instances`);
  });
});

describe('algorithm routing and start refusals', () => {
  const two_stock = () => { const p = rect(); p.stock.push({ ...p.stock[0], id: 'second' }); return p; };
  const grainless = () => { const p = rect(); for (const part of p.parts) part.grain_direction = 'none'; return p; };

  it.each([
    ['one stock type', rect(), 'refined', [], 'refined'],
    ['two stock types', two_stock(), 'refined', [], 'tree_packer'],
    ['a ticked remnant', rect(), 'refined', ['r1'], 'tree_packer'],
    ['a chosen baseline', two_stock(), 'maxrects_bssf', [], 'maxrects_bssf'],
  ])('%s', (_name, project, algorithm, ticked, expected) => {
    expect(choose_rectangle_algorithm(project, algorithm, ticked)).toBe(expected);
  });

  it.each([
    ['refined with one ticked remnant', rect(), 'refined', true, ['r1'], 'TreePacker cannot reserve selected inventory remnants. Deselect inventory remnants to start this order.'],
    ['a baseline with a ticked remnant', rect(), 'maxrects_bssf', true, ['r1'], 'Inventory remnant reservations currently require Refined. Deselect inventory remnants before running a standalone algorithm.'],
    ['TreePacker unavailable', grainless(), 'tree_packer', false, [], 'TreePacker is unavailable. This order cannot be started with the selected solver.'],
    ['grain with TreePacker', rect(), 'tree_packer', true, [], 'TreePacker does not support grain constraints. This order cannot be started with TreePacker.'],
    ['guillotine wins over grain', { ...rect(), machine: { ...rect().machine, require_guillotine: true } }, 'tree_packer', true, [], 'TreePacker does not support required guillotine cuts. This order cannot be started with TreePacker.'],
    ['a plain TreePacker order', grainless(), 'tree_packer', true, [], null],
    ['refined alone', rect(), 'refined', false, [], null],
  ])('%s', (_name, project, algorithm, available, ticked, expected) => {
    expect(rectangle_start_refusal(project, algorithm, available, ticked)).toBe(expected);
  });

  it('sends refined to submit_job and other algorithms to submit_selected_job', async () => {
    const calls: [string, unknown[]][] = [];
    const transport: any = {
      submitJob: (...a: unknown[]) => { calls.push(['submit_job', a]); return Promise.resolve({ id: 'job-1' }); },
      submitSelectedJob: (...a: unknown[]) => { calls.push(['submit_selected_job', a]); return Promise.resolve({ id: 'selected-1' }); },
    };
    await submit_rectangle_calculation(transport, rect(), 'refined', 'standard', 7, [], 30, false);
    const p = two_stock();
    for (const part of p.parts) part.grain_direction = 'none';
    await submit_rectangle_calculation(transport, p, 'refined', 'quick', 2026, [], 0, true);
    expect(calls).toEqual([
      ['submit_job', ['sample-order', 'standard', 7, [], { objective: 'reusable_remnant', minimum_reusable_width: 0, minimum_reusable_height: 0 }, 30]],
      ['submit_selected_job', [{ family: 'rectangles', algorithm: 'tree_packer', project_id: 'sample-order', profile: 'quick', seed: 2026, time_limit_seconds: 0 }]],
    ]);
    await expect(submit_rectangle_calculation(transport, rect(), 'refined', 'quick', 1, ['r'], 0, true)).rejects.toThrow(/cannot reserve/);
    expect(calls.length).toBe(2);
  });

  it('picks the waste objective by profile', () => {
    expect(waste_objective_for_profile('quick').objective).toBe('minimum_material');
    expect(waste_objective_for_profile('standard').objective).toBe('reusable_remnant');
    expect(waste_objective_for_profile('strong').objective).toBe('reusable_remnant');
  });

  it.each([[12.7, 12], [-5, 0], [100000, 86400], ['', 0], ['abc', 0], [Infinity, 0], ['30', 30]])('clamp_time_limit(%j) = %d', (v, e) => {
    expect(clamp_time_limit(v)).toBe(e);
  });
});

describe('rectangle_shown_solution', () => {
  const solution = (decoder: string, sheets: number): any => ({ decoder, sheets: [], cut_plans: [], metrics: { used_sheet_count: sheets }, validation: { valid: true, errors: [] } });
  const result: any = { baselines: [solution('maxrects_bssf', 3), solution('skyline_bottom_left', 4)], refined: solution('refined', 2) };
  const run = (family: string): any => ({ family, algorithm: 'guillotine_bssf', solution: solution('guillotine_bssf', 5) });
  it.each([
    ['nothing held, idle', null, null, 'refined', 'refined', false, null, true, 'Brivane Refined'],
    ['nothing held, two stock types route to TreePacker', null, null, 'refined', 'tree_packer', false, null, true, 'TreePacker'],
    ['nothing held, running', null, null, 'maxrects_bssf', 'maxrects_bssf', true, null, true, 'MaxRects BSSF'],
    ['refined chosen', result, null, 'refined', 'refined', false, 2, true, 'Brivane Refined'],
    ['a baseline of the result', result, null, 'skyline_bottom_left', 'skyline_bottom_left', false, 4, false, 'Skyline Bottom Left'],
    ['a decoder without a baseline falls back to refined', result, null, 'guillotine_bssf', 'guillotine_bssf', false, 2, true, 'Brivane Refined'],
    ['a rectangle selected run', null, run('rectangles'), 'guillotine_bssf', 'guillotine_bssf', false, 5, false, 'Guillotine BSSF'],
    ['a selected run of another family is not drawn here', null, run('boxes'), 'refined', 'refined', false, null, false, 'Brivane Refined'],
  ])('%s', (_name, res, selected, chosen, effective, running, sheets, refined, label) => {
    const shown = rectangle_shown_solution(res as any, selected as any, chosen as string, effective as string, running as boolean);
    expect(shown.solution?.metrics.used_sheet_count ?? null).toBe(sheets);
    expect(shown.refined).toBe(refined);
    expect(shown.label).toBe(label);
  });
});

// The parts a layout leaves out are counted by type at any count, in the page's number format.
describe('unplaced_list_text', () => {
  it.each([
    { language: 'en' as const, text: 'Side panel × 2, Shelf × 1,008' },
    { language: 'sk' as const, text: 'Side panel × 2, Shelf × 1\u00a0008' },
  ])('$language', ({ language, text }) => {
    set_language(language);
    try {
      expect(unplaced_list_text([{ id: 'side-panel', label: 'Side panel', count: 2 }, { id: 'shelf', label: 'Shelf', count: 1008 }])).toBe(text);
    } finally {
      set_language('en');
    }
  });
});
