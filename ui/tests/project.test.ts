import { describe, expect, it } from 'vitest';
import { set_language, translate_native_message } from '../src/lib/i18n';
import {
  convert_project_unit,
  copy_project,
  default_polygon_order,
  default_rectangle_order,
  new_project,
  parse_project_document,
  random_uuid,
} from '../src/lib/project';

const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));
const rect = () => clone(default_rectangle_order) as any;
const poly = () => clone(default_polygon_order) as any;
const failure = (f: () => unknown): string => {
  try {
    f();
  } catch (e) {
    return (e as Error).message;
  }
  return 'no failure';
};
const field = (path: string, expected: string) => `Invalid project field ${path}: expected ${expected}.`;

describe('parse_project_document', () => {
  it.each([
    ['a list as root', () => [], field('project', 'an object')],
    ['no machine', () => { const p = rect(); delete p.machine; return p; }, field('machine', 'an object')],
    ['fractional kerf', () => ({ ...rect(), kerf: 1.5 }), field('kerf', 'a safe integer')],
    ['unknown unit', () => ({ ...rect(), unit: 'cm' }), field('unit', 'mm, um or in-1000')],
    ['text width', () => { const p = rect(); p.stock[0].width = '5'; return p; }, field('stock[0].width', 'a safe integer')],
    ['numeric grain', () => { const p = rect(); p.stock[0].grain_direction = 3; return p; }, field('stock[0].grain_direction', 'text')],
    ['bad margin', () => { const p = rect(); p.stock[0].margins.bottom = null; return p; }, field('stock[0].margins.bottom', 'a safe integer')],
    ['rotation as text', () => { const p = rect(); p.parts[1].rotation_allowed = 'yes'; return p; }, field('parts[1].rotation_allowed', 'true or false')],
    ['unsafe quantity', () => { const p = rect(); p.parts[0].quantity = 2 ** 53; return p; }, field('parts[0].quantity', 'a safe integer')],
    ['polygon schema after part checks', () => ({ ...poly(), schema_version: 1 }), field('schema', 'sheet_2d / irregular / version 2')],
    ['polygon point', () => { const p = poly(); p.parts[0].geometry.outer[2].y = 1.5; return p; }, field('parts[0].geometry.outer[2].y', 'a safe integer')],
    ['polygon kind', () => { const p = poly(); p.parts[0].geometry.kind = 'circle'; return p; }, field('parts[0].geometry.kind', 'polygon')],
    ['hole point list', () => { const p = poly(); p.parts[0].geometry.holes = [[{ x: 1, y: 1 }], [{ x: 1, y: 1 }, 7]]; return p; }, field('parts[0].geometry.holes[1][1]', 'an object')],
    ['warning not an object', () => { const p = poly(); p.imports = [{ format: 'svg_polygon', geometry_version: 1, coordinate_scale: { numerator: 1, denominator: 1 }, source_unit: null, source_identifiers: [], polygon_warnings: [{ source_id: 'a', warnings: [] }, 4], svg_view_box: null }]; return p; }, field('imports[0].polygon_warnings[1]', 'an object')],
    ['warning without source', () => { const p = poly(); p.imports = [{ format: 'svg_polygon', geometry_version: 1, coordinate_scale: { numerator: 1, denominator: 1 }, source_identifiers: [], polygon_warnings: [{ source_id: 'a', warnings: [] }, { warnings: [] }], svg_view_box: null }]; return p; }, field('imports[0].polygon_warnings[1].source_id', 'text')],
    ['clearance', () => ({ ...poly(), item_item_clearance: 'x' }), field('project.item_item_clearance', 'a safe integer')],
  ])('fails for %s', (_name, make, expected) => {
    expect(failure(() => parse_project_document(make().geometry_mode === 'irregular' ? 'polygons' : 'rectangles', make()))).toBe(expected);
    // told wholly in Slovak, the field's path aside
    set_language('sk');
    try {
      const shown = translate_native_message(expected);
      expect(shown.startsWith('Neplatné pole projektu ') && !/expected|integer|array|object|true or/.test(shown), shown).toBe(true);
    } finally {
      set_language('en');
    }
  });

  // A draft keeps what the editors' number fields hold as typed; a project file does not.
  const held_rows: Array<[string, 'rectangles' | 'polygons', (p: any) => any, string, string]> = [
    ['part width', 'rectangles', (p) => p.parts[0], 'width', 'parts[0].width'],
    ['part quantity', 'rectangles', (p) => p.parts[1], 'quantity', 'parts[1].quantity'],
    ['kerf', 'rectangles', (p) => p, 'kerf', 'kerf'],
    ['pierce time', 'rectangles', (p) => p.machine, 'pierce_time_ms', 'machine.pierce_time_ms'],
    ['cut speed', 'rectangles', (p) => p.machine, 'cut_speed_units_per_minute', 'machine.cut_speed_units_per_minute'],
    ['stock margin', 'rectangles', (p) => p.stock[0].margins, 'left', 'stock[0].margins.left'],
    ['stock quantity', 'rectangles', (p) => p.stock[0], 'available_quantity', 'stock[0].available_quantity'],
    ['polygon stock width', 'polygons', (p) => p.stock[0], 'width', 'stock[0].width'],
    ['polygon stock margin', 'polygons', (p) => p.stock[0].margins, 'bottom', 'stock[0].margins.bottom'],
    ['polygon stock cost', 'polygons', (p) => p.stock[0], 'cost_micros', 'stock[0].cost_micros'],
    ['polygon part quantity', 'polygons', (p) => p.parts[0], 'quantity', 'parts[0].quantity'],
    ['polygon kerf', 'polygons', (p) => p, 'kerf', 'kerf'],
    ['polygon clearance', 'polygons', (p) => p, 'item_item_clearance', 'project.item_item_clearance'],
  ];
  it.each(held_rows)('a draft keeps a %s held as typed, and a file import refuses it', (_name, family, at, key, path) => {
    const made = (entry: unknown) => {
      const p = family === 'rectangles' ? rect() : poly();
      at(p)[key] = entry;
      return p;
    };
    for (const entry of ['', 720.5, -5]) {
      expect(at(parse_project_document(family, made(entry), 'draft'))[key]).toBe(entry);
      expect(at(parse_project_document(family, JSON.stringify(made(entry)), 'draft'))[key]).toBe(entry);
    }
    // A negative is a safe integer, which a file may hold; the order check refuses it there.
    for (const entry of ['', 720.5]) {
      expect(failure(() => parse_project_document(family, made(entry)))).toBe(field(path, 'a safe integer'));
      expect(failure(() => parse_project_document(family, JSON.stringify(made(entry)), 'file'))).toBe(field(path, 'a safe integer'));
    }
    // Text a number field cannot hold is refused in a draft too.
    expect(failure(() => parse_project_document(family, made('abc'), 'draft'))).toBe(field(path, 'a safe integer'));
  });

  it.each([
    ['a polygon point', () => { const p = poly(); p.parts[0].geometry.outer[2].y = 1.5; return p; }, field('parts[0].geometry.outer[2].y', 'a safe integer')],
    ['a polygon pierce time', () => { const p = poly(); p.machine.pierce_time_ms = ''; return p; }, field('machine.pierce_time_ms', 'a safe integer')],
    ['a reusable-offcut width', () => ({ ...poly(), minimum_reusable_width: 0.5 }), field('project.minimum_reusable_width', 'a safe integer')],
  ])('a draft still refuses %s, which no editor field keeps as typed', (_name, make, expected) => {
    expect(failure(() => parse_project_document('polygons', make(), 'draft'))).toBe(expected);
  });

  it('checks the polygon schema only after the stock and part checks', () => {
    const p = { ...poly(), schema_version: 1 };
    p.stock[0].width = 'wide';
    expect(failure(() => parse_project_document('polygons', p))).toBe(field('stock[0].width', 'a safe integer'));
  });

  it('passes signs, null quantities and 5.0 / 5e0 integers, and fills defaults', () => {
    const p = rect();
    p.kerf = -3;
    p.stock[0].available_quantity = null;
    delete p.stock[0].grain_direction;
    delete p.parts[0].material_id;
    const text = JSON.stringify(p).replace('"width":720', '"width":7.2e2');
    const parsed = parse_project_document('rectangles', text);
    expect(parsed.kerf).toBe(-3);
    expect(parsed.parts[0].width).toBe(720);
    expect(parsed.stock[0].grain_direction).toBe('none');
    expect(parsed.parts[0].material_id).toBeNull();
  });

  it('never changes the given value and keeps unknown fields', () => {
    const p = { ...poly(), minimum_reusable_width: 40, extra_field: { keep: true } };
    const before = JSON.stringify(p);
    const parsed = parse_project_document('polygons', p);
    expect(parsed.minimum_reusable_width).toBe(0);
    expect(parsed.extra_field).toEqual({ keep: true });
    expect(JSON.stringify(p)).toBe(before);
  });

  it('reports text that is not JSON with the reader message', () => {
    expect(failure(() => parse_project_document('rectangles', '{oops'))).toMatch(/JSON|property|token/i);
  });

  it('checks box documents for their lists', () => {
    expect(failure(() => parse_project_document('boxes', { id: 'b', unit: 'mm', items: {}, containers: [] }))).toBe(field('items', 'an array'));
    expect(parse_project_document('boxes', { schema_version: 1, problem_family: 'box_3d', id: 'b', unit: 'mm', items: [], containers: [] }).items).toEqual([]);
    expect(failure(() => parse_project_document('boxes', { id: 'b', unit: 'mm', items: [], containers: [] }))).toBe('Only box_3d schema 1 in millimetres is supported.');
  });
});

describe('convert_project_unit', () => {
  const base = () => ({
    id: 'c', unit: 'mm', kerf: 254,
    machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 450 },
    stock: [{ id: 's', material_id: null, width: 2540, height: 1270, available_quantity: 3, cost_micros: 777, margins: { left: 0, right: 0, top: 0, bottom: 0 }, grain_direction: 'none', source_remnant_id: null }],
    parts: [],
  });

  it('converts mm to mil exactly and keeps the other numbers', () => {
    const out = convert_project_unit(base(), 'in-1000', true);
    expect([out.unit, out.kerf, out.stock[0].width, out.stock[0].height]).toEqual(['in-1000', 10000, 100000, 50000]);
    expect([out.machine.cut_speed_units_per_minute, out.machine.pierce_time_ms, out.stock[0].cost_micros, out.stock[0].available_quantity]).toEqual([null, 450, 777, 3]);
  });

  it.each([
    ['kerf not a multiple of 127', { kerf: 1 }, 'in-1000', 'This conversion cannot preserve exact integer dimensions. Choose a finer unit or explicitly reinterpret the values.'],
    ['fractional kerf', { kerf: 1.5 }, 'um', 'Dimensions must be safe integers before changing units.'],
    ['unknown target', {}, 'cm', 'Unsupported measurement unit.'],
    ['overflowing result', { kerf: 2 ** 50 }, 'um', 'This conversion cannot preserve exact integer dimensions. Choose a finer unit or explicitly reinterpret the values.'],
  ])('fails for %s and leaves the project alone', (_name, change, target, message) => {
    const project = { ...base(), ...change };
    const before = JSON.stringify(project);
    expect(failure(() => convert_project_unit(project, target, true))).toBe(message);
    expect(JSON.stringify(project)).toBe(before);
  });

  it('cannot convert the example order to mil, but reinterprets it', () => {
    expect(failure(() => convert_project_unit(rect(), 'in-1000', true))).toMatch(/cannot preserve/);
    const out = convert_project_unit({ ...base(), kerf: 1000 }, 'um', false);
    expect([out.unit, out.kerf]).toEqual(['um', 1000]);
  });

  it('converts mm to um and back, and polygon points with clearances', () => {
    const um = convert_project_unit(rect(), 'um', true);
    expect(um.parts[0].width).toBe(720000);
    expect(um.machine.cut_speed_units_per_minute).toBe(6000000);
    expect(convert_project_unit(um, 'mm', true)).toEqual({ ...rect(), unit: 'mm' });
    const p = convert_project_unit(poly(), 'um', true);
    expect(p.parts[0].geometry.outer[1]).toEqual({ x: 180000, y: 0 });
    expect([p.item_item_clearance, p.item_boundary_clearance, p.stock[0].margins.left]).toEqual([2000, 5000, 10000]);
    const bad = poly();
    bad.parts[0].geometry.kind = 'circle';
    expect(failure(() => convert_project_unit(bad, 'um', true))).toBe('Expected polygon geometry.');
  });

  it('rescales the import records of an exact conversion and drops those it cannot keep exact', () => {
    const record = (numerator: number, denominator: number, x: number) => ({
      geometry_version: 1, format: 'svg_polygon', coordinate_scale: { numerator, denominator }, source_unit: 'mm', svg_view_box: null,
      source_identifiers: ['a'], polygon_warnings: [{ source_id: 'a', warnings: [{ kind: 'winding_reversed' }, { kind: 'origin_translated', translation: { x, y: 0 } }] }],
    });
    const order = { ...poly(), imports: [record(1, 1, -40), record(3, 2, -5)] };
    const um = convert_project_unit(order, 'um', true);
    expect(um.imports.map((r: any) => r.coordinate_scale)).toEqual([{ numerator: 1000, denominator: 1 }, { numerator: 1500, denominator: 1 }]);
    expect(um.imports[0].polygon_warnings[0].warnings[1].translation).toEqual({ x: -40000, y: 0 });
    expect(um.imports[0].polygon_warnings[0].warnings[0]).toEqual({ kind: 'winding_reversed' });
    // Back to mm: the scales reduce again.
    expect(convert_project_unit(um, 'mm', true).imports).toEqual(order.imports);
    // A translation that is no whole unit after the conversion takes its record away.
    const odd = { ...convert_project_unit(poly(), 'um', true), imports: [record(1, 1000, -7)] };
    expect(convert_project_unit(odd, 'mm', true).imports).toEqual([]);
    // Reinterpreting keeps the numbers and with them the records.
    expect(convert_project_unit(order, 'um', false).imports).toEqual(order.imports);
  });
});

describe('new and copied projects', () => {
  it('makes ids from the family and a version-4 UUID and empties the lists unless asked', () => {
    const a = new_project('rectangles');
    const b = new_project('rectangles', true);
    expect(a.id).toMatch(/^rectangles-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a.id).not.toBe(b.id);
    expect([a.parts.length, a.stock.length, a.kerf]).toEqual([0, 0, 1]);
    expect(b.parts.length).toBe(3);
    const box = new_project('boxes');
    expect([box.items.length, box.containers.length, box.entrance]).toEqual([0, 0, 'x_max']);
  });

  it('makes a UUID without randomUUID from the random bytes', () => {
    const original = globalThis.crypto.randomUUID;
    Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      expect(random_uuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    } finally {
      Object.defineProperty(globalThis.crypto, 'randomUUID', { value: original, configurable: true });
    }
  });

  it('copies with the first 60 characters of the id and a time stamp', () => {
    const id = 'x'.repeat(70);
    expect(copy_project({ id }, 1700000000000).id).toBe(`${'x'.repeat(60)}-copy-1700000000000`);
  });
});
