import type { Family } from './format';
import type { IrregularNestingProject } from './polygon_records';
import type { NestingProjectWire, Remnant } from './records';
import { check_box_project, default_box_project as box_example, type BoxProject } from './box';
import { is_number_text } from './number_text';

// Orders are plain JSON values; edits replace them whole. A document as read, before its checks
// (or of a family these helpers serve alike), is unchecked: each field is looked at before use.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Unchecked = any;

export class ProjectDocumentError extends Error {}

function deep_copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}
export { deep_copy };

export const default_rectangle_order: NestingProjectWire = Object.freeze({
  id: 'sample-order',
  unit: 'mm',
  kerf: 1,
  machine: { require_guillotine: false, allow_common_line: true, cut_speed_units_per_minute: 6000, pierce_time_ms: 450 },
  stock: [
    {
      id: 'sheet-2440x1220',
      material_id: 'birch-18mm',
      width: 2440,
      height: 1220,
      available_quantity: 12,
      cost_micros: 4800000,
      margins: { left: 8, right: 8, top: 8, bottom: 8 },
      grain_direction: 'along_width',
      source_remnant_id: null,
    },
  ],
  parts: [
    { id: 'side-panel', label: 'Side panel', material_id: 'birch-18mm', width: 720, height: 540, quantity: 4, rotation_allowed: true, grain_direction: 'along_width' },
    { id: 'shelf', label: 'Shelf', material_id: 'birch-18mm', width: 820, height: 320, quantity: 6, rotation_allowed: true, grain_direction: 'along_width' },
    { id: 'brace', label: 'Brace', material_id: 'birch-18mm', width: 480, height: 180, quantity: 8, rotation_allowed: true, grain_direction: 'none' },
  ],
}) as NestingProjectWire;

export const default_polygon_order: IrregularNestingProject = Object.freeze({
  schema_version: 2,
  problem_family: 'sheet_2d',
  geometry_mode: 'irregular',
  geometry_version: 1,
  id: 'sample-irregular-order',
  unit: 'mm',
  kerf: 2,
  item_item_clearance: 2,
  item_boundary_clearance: 5,
  minimum_reusable_width: 0,
  minimum_reusable_height: 0,
  machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
  imports: [],
  random_factory: null,
  stock: [
    {
      id: 'polygon-sheet',
      material_id: null,
      width: 800,
      height: 500,
      available_quantity: 4,
      cost_micros: 1000000,
      margins: { left: 10, right: 10, top: 10, bottom: 10 },
      grain_direction: 'none',
      source_remnant_id: null,
    },
  ],
  parts: [
    {
      id: 'l-profile',
      material_id: null,
      label: 'L profile',
      geometry: {
        kind: 'polygon' as const,
        outer: [
          { x: 0, y: 0 },
          { x: 180, y: 0 },
          { x: 180, y: 50 },
          { x: 70, y: 50 },
          { x: 70, y: 150 },
          { x: 0, y: 150 },
        ],
        holes: [],
      },
      allowed_orientations: [
        { id: 0, angle_mdeg: 0 },
        { id: 1, angle_mdeg: 90000 },
        { id: 2, angle_mdeg: 180000 },
        { id: 3, angle_mdeg: 270000 },
      ],
      quantity: 3,
      grain_direction: 'none',
      order_id: null,
    },
  ],
});

// The box family's example is the box workspace's sample order.
export const default_box_project: BoxProject = box_example;

// crypto.randomUUID exists only in secure contexts; a loopback page over plain HTTP may lack it.
export function random_uuid(): string {
  const c: Crypto | undefined = typeof globalThis !== 'undefined' ? globalThis.crypto : undefined;
  if (c && typeof c.randomUUID === 'function') {
    try {
      return c.randomUUID();
    } catch {
      // fall through to the byte form
    }
  }
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function new_project(family: Family, example = false): Unchecked {
  const base = family === 'rectangles' ? default_rectangle_order : family === 'polygons' ? default_polygon_order : default_box_project;
  const project: Unchecked = deep_copy(base);
  project.id = `${family}-${random_uuid()}`;
  if (!example) {
    if (family === 'boxes') {
      project.items = [];
      project.containers = [];
    } else {
      project.parts = [];
      project.stock = [];
    }
  }
  return project;
}

export function copy_project<T extends { id: string }>(project: T, now: number = Date.now()): T {
  const copy = deep_copy(project);
  copy.id = `${[...project.id].slice(0, 60).join('')}-copy-${now}`;
  return copy;
}

export function normalize_rectangle_project(project: Unchecked): NestingProjectWire {
  const copy = deep_copy(project);
  if (copy.machine === undefined) {
    copy.machine = { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 };
  }
  for (const stock of Array.isArray(copy.stock) ? copy.stock : []) {
    if (stock.material_id === undefined) stock.material_id = null;
    if (stock.source_remnant_id === undefined) stock.source_remnant_id = null;
    if (stock.grain_direction === undefined) stock.grain_direction = 'none';
  }
  for (const part of Array.isArray(copy.parts) ? copy.parts : []) {
    if (part.material_id === undefined) part.material_id = null;
    if (part.grain_direction === undefined) part.grain_direction = 'none';
  }
  return copy;
}

export function normalize_polygon_project(project: Unchecked): IrregularNestingProject {
  const copy = deep_copy(project);
  copy.minimum_reusable_width = 0;
  copy.minimum_reusable_height = 0;
  if (copy.imports === undefined) copy.imports = [];
  if (copy.random_factory === undefined) copy.random_factory = null;
  return copy;
}

export function normalize_remnant(remnant: Unchecked): Remnant {
  const copy = deep_copy(remnant);
  if (copy.grain_direction === undefined) copy.grain_direction = 'none';
  return copy;
}

function fail(path: string, expected: string): never {
  throw new ProjectDocumentError(`Invalid project field ${path}: expected ${expected}.`);
}

const is_object = (v: unknown): boolean => typeof v === 'object' && v !== null && !Array.isArray(v);
const is_safe = (v: unknown): boolean => typeof v === 'number' && Number.isSafeInteger(v);

function object(v: unknown, path: string): void {
  if (!is_object(v)) fail(path, 'an object');
}
function text(v: unknown, path: string): void {
  if (typeof v !== 'string') fail(path, 'text');
}
function optional_text(v: unknown, path: string): void {
  if (v !== undefined && v !== null && typeof v !== 'string') fail(path, 'text');
}
function safe(v: unknown, path: string): void {
  if (!is_safe(v)) fail(path, 'a safe integer');
}
function optional_safe(v: unknown, path: string): void {
  if (v !== undefined && v !== null && !is_safe(v)) fail(path, 'a safe integer');
}

// How a document is read. A project file takes safe integers only; a draft, and the order an
// editor holds (the polygon workspace's document when it is applied, saved or copied), also hold
// what the number fields keep as typed ('' for an entry without a number, a fraction, a negative
// or a number too large as typed, the text of a thousands group), which the order check names
// before anything is saved.
export type DocumentReading = 'file' | 'draft';
type Whole = (v: unknown, path: string) => void;
const is_held = (v: unknown): boolean => v === '' || (typeof v === 'number' && Number.isFinite(v)) || is_number_text(v);
function held(v: unknown, path: string): void {
  if (!is_held(v)) fail(path, 'a safe integer');
}
function optional_held(v: unknown, path: string): void {
  if (v !== undefined && v !== null && !is_held(v)) fail(path, 'a safe integer');
}
function boolean(v: unknown, path: string): void {
  if (v !== true && v !== false) fail(path, 'true or false');
}
function list(v: unknown, path: string): void {
  if (!Array.isArray(v)) fail(path, 'an array');
}
function points(v: unknown, path: string): void {
  list(v, path);
  (v as unknown[]).forEach((p, i) => {
    object(p, `${path}[${i}]`);
    safe((p as Unchecked).x, `${path}[${i}].x`);
    safe((p as Unchecked).y, `${path}[${i}].y`);
  });
}

function check_common(doc: Unchecked, family: Family, reading: DocumentReading): void {
  // The fields the editors keep as typed: the stock section, the kerf and the part quantities in
  // both families, and the machine and the part sizes of the rectangle editor.
  const draft = reading === 'draft';
  const entry: Whole = draft ? held : safe;
  const optional_entry: Whole = draft ? optional_held : optional_safe;
  const rectangle_entry: Whole = draft && family === 'rectangles' ? held : safe;
  const optional_rectangle_entry: Whole = draft && family === 'rectangles' ? optional_held : optional_safe;
  if (!['mm', 'um', 'in-1000'].includes(doc.unit)) fail('unit', 'mm, um or in-1000');
  entry(doc.kerf, 'kerf');
  object(doc.machine, 'machine');
  boolean(doc.machine.require_guillotine, 'machine.require_guillotine');
  boolean(doc.machine.allow_common_line, 'machine.allow_common_line');
  optional_rectangle_entry(doc.machine.cut_speed_units_per_minute, 'machine.cut_speed_units_per_minute');
  rectangle_entry(doc.machine.pierce_time_ms, 'machine.pierce_time_ms');
  list(doc.stock, 'stock');
  doc.stock.forEach((s: Unchecked, i: number) => {
    const p = `stock[${i}]`;
    object(s, p);
    text(s.id, `${p}.id`);
    entry(s.width, `${p}.width`);
    entry(s.height, `${p}.height`);
    entry(s.cost_micros, `${p}.cost_micros`);
    optional_entry(s.available_quantity, `${p}.available_quantity`);
    object(s.margins, `${p}.margins`);
    for (const side of ['left', 'right', 'top', 'bottom']) entry(s.margins[side], `${p}.margins.${side}`);
    optional_text(s.material_id, `${p}.material_id`);
    optional_text(s.source_remnant_id, `${p}.source_remnant_id`);
    optional_text(s.grain_direction, `${p}.grain_direction`);
  });
  list(doc.parts, 'parts');
  doc.parts.forEach((part: Unchecked, i: number) => {
    const p = `parts[${i}]`;
    object(part, p);
    text(part.id, `${p}.id`);
    text(part.label, `${p}.label`);
    entry(part.quantity, `${p}.quantity`);
    optional_text(part.material_id, `${p}.material_id`);
    optional_text(part.grain_direction, `${p}.grain_direction`);
    optional_text(part.order_id, `${p}.order_id`);
    if (family === 'rectangles') {
      rectangle_entry(part.width, `${p}.width`);
      rectangle_entry(part.height, `${p}.height`);
      boolean(part.rotation_allowed, `${p}.rotation_allowed`);
    } else {
      object(part.geometry, `${p}.geometry`);
      if (part.geometry.kind !== 'polygon') fail(`${p}.geometry.kind`, 'polygon');
      points(part.geometry.outer, `${p}.geometry.outer`);
      list(part.geometry.holes, `${p}.geometry.holes`);
      part.geometry.holes.forEach((hole: unknown, k: number) => points(hole, `${p}.geometry.holes[${k}]`));
      list(part.allowed_orientations, `${p}.allowed_orientations`);
      part.allowed_orientations.forEach((o: Unchecked, k: number) => {
        const q = `${p}.allowed_orientations[${k}]`;
        object(o, q);
        safe(o.id, `${q}.id`);
        safe(o.angle_mdeg, `${q}.angle_mdeg`);
      });
    }
  });
}

function check_polygon_extra(doc: Unchecked, reading: DocumentReading): void {
  if (doc.schema_version !== 2 || doc.problem_family !== 'sheet_2d' || doc.geometry_mode !== 'irregular') {
    fail('schema', 'sheet_2d / irregular / version 2');
  }
  // the clearance fields keep what was typed, as the kerf does
  const entry: Whole = reading === 'draft' ? held : safe;
  for (const key of ['item_item_clearance', 'item_boundary_clearance']) entry(doc[key], `project.${key}`);
  for (const key of ['geometry_version', 'minimum_reusable_width', 'minimum_reusable_height']) safe(doc[key], `project.${key}`);
  list(doc.imports, 'imports');
  doc.imports.forEach((entry: Unchecked, i: number) => {
    const p = `imports[${i}]`;
    object(entry, p);
    text(entry.format, `${p}.format`);
    safe(entry.geometry_version, `${p}.geometry_version`);
    object(entry.coordinate_scale, `${p}.coordinate_scale`);
    safe(entry.coordinate_scale.numerator, `${p}.coordinate_scale.numerator`);
    safe(entry.coordinate_scale.denominator, `${p}.coordinate_scale.denominator`);
    optional_text(entry.source_unit, `${p}.source_unit`);
    list(entry.source_identifiers, `${p}.source_identifiers`);
    entry.source_identifiers.forEach((s: unknown, j: number) => text(s, `${p}.source_identifiers[${j}]`));
    list(entry.polygon_warnings, `${p}.polygon_warnings`);
    entry.polygon_warnings.forEach((w: Unchecked, j: number) => {
      const q = `${p}.polygon_warnings[${j}]`;
      object(w, q);
      text(w.source_id, `${q}.source_id`);
      list(w.warnings, `${q}.warnings`);
    });
    if (entry.svg_view_box !== null && entry.svg_view_box !== undefined) {
      const q = `${p}.svg_view_box`;
      object(entry.svg_view_box, q);
      for (const key of ['min_x', 'min_y', 'width', 'height']) safe(entry.svg_view_box[key], `${q}.${key}`);
    }
  });
  const factory = doc.random_factory;
  if (factory !== null && factory !== undefined) {
    object(factory, 'random_factory');
    text(factory.preset, 'random_factory.preset');
    for (const key of ['seed', 'part_type_count', 'quantity_min', 'quantity_max', 'concave_percent', 'minimum_part_size', 'maximum_part_size']) {
      safe(factory[key], `random_factory.${key}`);
    }
  }
}

// A box draft holds the number cells as the tables keep them: each entry the fields can leave
// ('', any number, a kept text) stands in as a valid value, so the structure is checked here and
// the entries are left to the order check, which names them.
function box_entries_stood_in(doc: Unchecked): Unchecked {
  const stand = (v: unknown, valid: number): unknown => (is_held(v) ? valid : v);
  const sizes = (d: Unchecked): Unchecked => (is_object(d) ? Object.fromEntries(Object.entries(d).map(([k, v]) => [k, stand(v, 1)])) : d);
  const row = (r: Unchecked, numbers: Record<string, number>): Unchecked => {
    if (!is_object(r)) return r;
    const out: Unchecked = { ...r, dimensions: sizes(r.dimensions) };
    for (const [key, valid] of Object.entries(numbers)) if (key in r) out[key] = stand(r[key], valid);
    return out;
  };
  const support = doc.support;
  const percent = is_object(support) && support.mode === 'partial_base' && 'minimum_area_percent' in support;
  return {
    ...doc,
    ...(percent ? { support: { ...support, minimum_area_percent: stand(support.minimum_area_percent, 80) } } : {}),
    items: doc.items.map((r: Unchecked) => row(r, { quantity: 1, weight_grams: 0 })),
    containers: doc.containers.map((r: Unchecked) => row(r, { quantity: 1, cost_micros: 1, max_weight_grams: 0 })),
  };
}

export function parse_project_document(family: 'polygons', source: unknown, reading?: DocumentReading): IrregularNestingProject;
export function parse_project_document(family: Family, source: unknown, reading?: DocumentReading): Unchecked;
export function parse_project_document(family: Family, source: unknown, reading: DocumentReading = 'file'): Unchecked {
  let doc: Unchecked;
  if (typeof source === 'string') {
    try {
      doc = JSON.parse(source);
    } catch {
      // the reader's own words are the browser's, in no language of the page
      throw new ProjectDocumentError('The project document is not valid JSON');
    }
  } else {
    doc = deep_copy(source);
  }
  object(doc, 'project');
  text(doc.id, 'id');
  text(doc.unit, 'unit');
  if (family === 'boxes') {
    list(doc.items, 'items');
    list(doc.containers, 'containers');
    // Empty lists are a draft still to be filled, not a broken order: the example stands in.
    let probe = { ...doc, items: doc.items.length === 0 ? box_example.items : doc.items, containers: doc.containers.length === 0 ? box_example.containers : doc.containers };
    if (reading === 'draft') probe = box_entries_stood_in(probe);
    const problem = check_box_project(probe);
    if (problem !== null) throw new ProjectDocumentError(problem);
    return doc;
  }
  check_common(doc, family, reading);
  if (family === 'rectangles') return normalize_rectangle_project(doc);
  check_polygon_extra(doc, reading);
  return normalize_polygon_project(doc);
}

export const nanometres_per_unit: Readonly<Record<string, number>> = { mm: 1000000, um: 1000, 'in-1000': 25400 };

export const unit_labels: Readonly<Record<string, string>> = { mm: 'mm', um: 'µm', 'in-1000': 'mil' };

function gcd(a: number, b: number): number {
  while (b !== 0) [a, b] = [b, a % b];
  return a;
}

// The import records after an exact conversion that multiplied every coordinate by m / d: each
// scale becomes numerator × m / (denominator × d), reduced, and each warning's translation is
// converted, so a record still says how the order's coordinates came from its document. A record
// that cannot say so exactly any more (a figure beyond safe integers, a translation that is no
// whole unit) is dropped rather than kept stale.
function rescaled_imports(imports: unknown, m: number, d: number): Unchecked[] {
  if (!Array.isArray(imports)) return [];
  const out: Unchecked[] = [];
  for (const record of imports) {
    const scale = record?.coordinate_scale;
    if (!scale || !is_safe(scale.numerator) || !is_safe(scale.denominator)) continue;
    const numerator = scale.numerator * m;
    const denominator = scale.denominator * d;
    if (!Number.isSafeInteger(numerator) || !Number.isSafeInteger(denominator) || denominator === 0) continue;
    const g = gcd(numerator, denominator) || 1;
    let exact = true;
    const move = (v: unknown): number => {
      const n = v as number;
      if (!is_safe(v) || n % d !== 0 || !Number.isSafeInteger((n / d) * m)) {
        exact = false;
        return n;
      }
      return (n / d) * m;
    };
    const next = deep_copy(record);
    next.coordinate_scale = { numerator: numerator / g, denominator: denominator / g };
    for (const polygon of next.polygon_warnings ?? []) {
      for (const warning of polygon?.warnings ?? []) {
        if (warning?.translation) warning.translation = { x: move(warning.translation.x), y: move(warning.translation.y) };
      }
    }
    if (exact) out.push(next);
  }
  return out;
}

export function convert_project_unit(project: Unchecked, target: string, exact: boolean): Unchecked {
  const a = Object.prototype.hasOwnProperty.call(nanometres_per_unit, project.unit) ? nanometres_per_unit[project.unit] : undefined;
  const b = Object.prototype.hasOwnProperty.call(nanometres_per_unit, target) ? nanometres_per_unit[target] : undefined;
  if (a === undefined || b === undefined) throw new ProjectDocumentError('Unsupported measurement unit.');
  const copy = deep_copy(project);
  if (!exact || a === b) {
    copy.unit = target;
    return copy;
  }
  const g = gcd(a, b);
  const m = a / g;
  const d = b / g;
  const convert = (v: unknown): number => {
    if (!is_safe(v)) throw new ProjectDocumentError('Dimensions must be safe integers before changing units.');
    const n = v as number;
    const result = (n / d) * m;
    if (n % d !== 0 || !Number.isSafeInteger(result)) {
      throw new ProjectDocumentError('This conversion cannot preserve exact integer dimensions. Choose a finer unit or explicitly reinterpret the values.');
    }
    return result;
  };
  copy.kerf = convert(copy.kerf);
  if (copy.machine && copy.machine.cut_speed_units_per_minute !== null && copy.machine.cut_speed_units_per_minute !== undefined) {
    copy.machine.cut_speed_units_per_minute = convert(copy.machine.cut_speed_units_per_minute);
  }
  for (const stock of copy.stock ?? []) {
    stock.width = convert(stock.width);
    stock.height = convert(stock.height);
    for (const side of ['left', 'right', 'top', 'bottom']) stock.margins[side] = convert(stock.margins[side]);
  }
  if (copy.geometry_mode === 'irregular') {
    for (const key of ['item_item_clearance', 'item_boundary_clearance', 'minimum_reusable_width', 'minimum_reusable_height']) {
      copy[key] = convert(copy[key]);
    }
    for (const part of copy.parts ?? []) {
      if (part?.geometry?.kind !== 'polygon') throw new ProjectDocumentError('Expected polygon geometry.');
      for (const ring of [part.geometry.outer, ...(part.geometry.holes ?? [])]) {
        for (const point of ring) {
          point.x = convert(point.x);
          point.y = convert(point.y);
        }
      }
    }
    copy.imports = rescaled_imports(copy.imports, m, d);
  } else {
    for (const part of copy.parts ?? []) {
      part.width = convert(part.width);
      part.height = convert(part.height);
    }
  }
  copy.unit = target;
  return copy;
}
