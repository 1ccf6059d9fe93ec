// The polygon order's checks, its shape-import additions and the geometry of its result drawing.
// Orders are plain JSON values here as everywhere in the page; every function copies before it
// changes anything.
import { escape_svg_text } from './drawing';
import { number_locale } from './i18n';
import { entry_total, first_fault, fits_some_sheet, geometry_limit, margin_fault, number_fault, polygon_rules, repeated_id, stock_entry_fault } from './order_numbers';
import { deep_copy } from './project';

import type {
  GeometryImportReview,
  IrregularPackingAnalysis,
  IrregularPartType,
  IrregularSheetLayout,
  IrregularSolveJobResult,
  IrregularSolveResult,
  PolygonPlacement,
  PolygonPoint,
  PolygonDraft,
} from './polygon_records';

export type { PolygonPoint } from './polygon_records';

// What the drawing reads of a part type: its outline and its orientations.
export type PartShape = Pick<IrregularPartType, 'geometry' | 'allowed_orientations'>;

export interface RingBounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
  width: number;
  height: number;
}

const safe = (v: unknown): boolean => typeof v === 'number' && Number.isSafeInteger(v);
const blank = (v: unknown): boolean => typeof v !== 'string' || v.trim() === '';
// eslint-disable-next-line no-control-regex
const control = /[\u0000-\u001f\u007f-\u009f]/u;

// A project saved without a typed name is named by its id, and a name is at most 120 characters
// without control characters: an id outside that rule could never be saved or started.
export const max_project_id_characters = 120;

export function check_polygon_order(project: PolygonDraft): string | null {
  if (blank(project?.id)) return 'Project ID is required';
  if (control.test(project.id) || [...project.id].length > max_project_id_characters) {
    return 'Project ID must be at most 120 characters without control characters';
  }
  // The clearance fields keep what was typed and are named; the reusable-offcut sizes are no
  // field of this workspace.
  const clearances = first_fault([
    [project.kerf, polygon_rules.kerf],
    [project.item_item_clearance, polygon_rules.item_item_clearance],
    [project.item_boundary_clearance, polygon_rules.item_boundary_clearance],
  ]);
  if (clearances) return clearances;
  if ([project.minimum_reusable_width, project.minimum_reusable_height].some((v) => !safe(v) || (v as number) < 0)) {
    return 'Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers';
  }
  const reusable = first_fault([
    [project.minimum_reusable_width, polygon_rules.minimum_reusable_width],
    [project.minimum_reusable_height, polygon_rules.minimum_reusable_height],
  ]);
  if (reusable) return reusable;
  if (project.machine?.require_guillotine === true || project.machine?.allow_common_line === true) {
    return 'Guillotine and common-line policies are not supported for irregular projects';
  }
  const stock = Array.isArray(project.stock) ? project.stock : [];
  // A sheet's sizes are named by their own rule: 0 and negatives included.
  if (stock.length === 0 || stock.some((s) => blank(s?.id))) {
    return 'Add at least one stock rectangle with an ID and positive integer dimensions';
  }
  const stock_fault = stock_entry_fault(stock, geometry_limit);
  if (stock_fault) return stock_fault;
  const stock_twice = repeated_id(stock);
  if (stock_twice !== null) return `Stock ID ${stock_twice} is used twice`;
  const bare = margin_fault(stock);
  if (bare) return bare;
  const parts = Array.isArray(project.parts) ? project.parts : [];
  if (parts.length === 0) return 'Add at least one polygon part';
  for (const part of parts) {
    if (blank(part?.id)) return 'Every part needs an ID and positive integer quantity';
    const quantity = number_fault(part.quantity, polygon_rules.quantity, part.id);
    if (quantity) return quantity;
    const geometry = part.geometry;
    const outer = geometry?.kind === 'polygon' ? geometry.outer : undefined;
    if (geometry?.kind !== 'polygon' || !Array.isArray(outer) || outer.length < 3) return `Part ${part.id} needs a polygon with at least three vertices`;
    if (Array.isArray(geometry.holes) && geometry.holes.length > 0) {
      return `Part ${part.id} contains holes, which are retained by the schema but not supported by this solver slice`;
    }
    if (!Array.isArray(part.allowed_orientations) || part.allowed_orientations.length === 0) return `Part ${part.id} needs at least one allowed orientation`;
    if (outer.some((p) => !safe(p?.x) || !safe(p?.y))) return `Part ${part.id} coordinates must be safe integers`;
    if (outer.some((p) => Math.abs(p.x) > geometry_limit || Math.abs(p.y) > geometry_limit)) return `Part ${part.id} coordinates must be at most ${geometry_limit} from 0`;
  }
  const part_twice = repeated_id(parts);
  if (part_twice !== null) return `Part ID ${part_twice} is used twice`;
  // The outline's box in each allowed quarter turn, inside some sheet's margins less the clearance
  // to its edges, as the service checks it.
  for (const part of parts) {
    if (part.allowed_orientations.some((o) => !quarter_turn_angles.includes(o?.angle_mdeg))) continue;
    const outer = (part.geometry as { outer: PolygonPoint[] }).outer;
    const box = ring_bounds(outer);
    const turns = part.allowed_orientations.map((o) => o.angle_mdeg / 90000);
    const sized = { width: box.width, height: box.height, material_id: part.material_id, grain_direction: part.grain_direction };
    if (!fits_some_sheet(sized, turns, stock, project.item_boundary_clearance)) return `Part ${part.id} size fits no available stock sheet of its material and grain`;
  }
  return null;
}

// The order's part count, or null while a quantity is not a count the order holds.
export function total_parts(project: PolygonDraft): number | null {
  return entry_total((project.parts ?? []).map((p) => p?.quantity), polygon_rules.quantity);
}

export function import_warning_count(project: PolygonDraft): number {
  let n = 0;
  for (const record of project.imports ?? []) for (const entry of record?.polygon_warnings ?? []) n += (entry?.warnings ?? []).length;
  return n;
}

// --- shape import ----------------------------------------------------------------------------

export type ImportFormat = 'svg_polygon' | 'dxf_lw_polyline';

export const max_geometry_bytes = 8388608;
export const max_project_json_bytes = 2000000;

export function geometry_file_format(name: string): ImportFormat {
  const lower = name.toLowerCase();
  if (lower.endsWith('.dxf')) return 'dxf_lw_polyline';
  if (lower.endsWith('.svg')) return 'svg_polygon';
  throw new Error('Choose an .svg or .dxf document');
}

// The fault of the scale entries of a review request, or null; the review is not asked for
// while one holds no positive whole number.
export function scale_entry_fault(numerator: unknown, denominator: unknown): string | null {
  return first_fault([
    [numerator, polygon_rules.scale_numerator],
    [denominator, polygon_rules.scale_denominator],
  ]);
}

export function imported_part_id(source_id: string, used: ReadonlySet<string>): string {
  const base = source_id.trim().replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '') || 'imported-contour';
  if (!used.has(base)) return base;
  for (let n = 2; ; n += 1) {
    const candidate = `${base}-${n}`;
    if (!used.has(candidate)) return candidate;
  }
}

export const quarter_turn_angles: ReadonlyArray<number> = [0, 90000, 180000, 270000];

export function quarter_turn_orientations(): { id: number; angle_mdeg: number }[] {
  return quarter_turn_angles.map((angle_mdeg, id) => ({ id, angle_mdeg }));
}

// The orientation list after one angle is ticked or cleared: quarter turns only, renumbered.
export function toggle_orientation(list: ReadonlyArray<{ angle_mdeg: number }>, angle: number, on: boolean): { id: number; angle_mdeg: number }[] {
  const checked = new Set(list.map((o) => o.angle_mdeg));
  if (on) checked.add(angle);
  else checked.delete(angle);
  return quarter_turn_angles.filter((a) => checked.has(a)).map((angle_mdeg, id) => ({ id, angle_mdeg }));
}

// The accepted contours of a review as new part types, and the review's record in `imports`.
export function add_accepted_contours<P extends PolygonDraft>(project: P, review: GeometryImportReview, accepted: ReadonlySet<number>): P {
  const copy = deep_copy(project);
  copy.parts = Array.isArray(copy.parts) ? copy.parts : [];
  const used = new Set<string>(copy.parts.map((p) => p.id));
  (review.contours ?? []).forEach((contour, index) => {
    if (!accepted.has(index)) return;
    const id = imported_part_id(contour.source_id ?? '', used);
    used.add(id);
    copy.parts.push({
      id,
      material_id: null,
      label: contour.source_id === '' || contour.source_id === undefined ? id : contour.source_id,
      geometry: { kind: 'polygon', outer: deep_copy(contour.outer), holes: [] },
      allowed_orientations: quarter_turn_orientations(),
      quantity: 1,
      grain_direction: 'none',
      order_id: null,
    });
  });
  copy.imports = [...(Array.isArray(copy.imports) ? copy.imports : []), deep_copy(review.record)];
  return copy;
}

export function warning_label(warning: unknown): string {
  if (typeof warning === 'string') return warning.replace(/_/g, ' ');
  if (warning && typeof warning === 'object' && 'kind' in warning) return String((warning as { kind: unknown }).kind).replace(/_/g, ' ');
  return JSON.stringify(warning);
}

export function ring_bounds(ring: ReadonlyArray<PolygonPoint>): RingBounds {
  if (ring.length === 0) return { minX: 0, minY: 0, maxX: 1, maxY: 1, width: 1, height: 1 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of ring) {
    minX = Math.min(minX, p.x);
    minY = Math.min(minY, p.y);
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  return { minX, minY, maxX, maxY, width: maxX - minX, height: maxY - minY };
}

export function polygon_points_text(ring: ReadonlyArray<PolygonPoint>): string {
  return ring.map((p) => `${p.x},${p.y}`).join(' ');
}

// --- result drawing ----------------------------------------------------------------------------

export function clean_ring(ring: ReadonlyArray<PolygonPoint>): PolygonPoint[] {
  const out: PolygonPoint[] = [];
  for (const p of ring) {
    const last = out[out.length - 1];
    if (last && last.x === p.x && last.y === p.y) continue;
    out.push({ x: p.x, y: p.y });
  }
  if (out.length > 1 && out[0].x === out[out.length - 1].x && out[0].y === out[out.length - 1].y) out.pop();
  return out;
}

export function local_part_rings(part: PartShape | undefined): PolygonPoint[][] {
  if (part?.geometry?.kind !== 'polygon') return [];
  const geometry = part.geometry;
  const outer = clean_ring(geometry.outer ?? []);
  const b = ring_bounds(outer);
  const shift = (ring: PolygonPoint[]) => ring.map((p) => ({ x: p.x - b.minX, y: p.y - b.minY }));
  return [shift(outer), ...(geometry.holes ?? []).map((h) => shift(clean_ring(h)))];
}

export function orientation_angle(part: PartShape | undefined, orientation_id: number): number {
  const entry = (part?.allowed_orientations ?? []).find((o) => o.id === orientation_id);
  return entry ? Number(entry.angle_mdeg) : 0;
}

export function rotate_quarter_turns(p: PolygonPoint, angle: number): PolygonPoint {
  // 0 - v, not -v: a turned zero stays 0 rather than -0
  if (angle === 90000) return { x: 0 - p.y, y: p.x };
  if (angle === 180000) return { x: 0 - p.x, y: 0 - p.y };
  if (angle === 270000) return { x: p.y, y: 0 - p.x };
  return { x: p.x, y: p.y };
}

// The placed shape as the solver places it: the outline moved to the origin, turned about the
// origin and then moved by the translation (not moved back to the origin in between).
export function placed_part_rings(part: PartShape, placement: PolygonPlacement): PolygonPoint[][] {
  const angle = orientation_angle(part, placement.orientation_id);
  const tx = Number(placement.translation?.x ?? 0);
  const ty = Number(placement.translation?.y ?? 0);
  return local_part_rings(part).map((ring) =>
    ring.map((p) => {
      const r = rotate_quarter_turns(p, angle);
      return { x: r.x + tx, y: r.y + ty };
    }),
  );
}


export function placement_path(part: PartShape, placement: PolygonPlacement): string {
  return placed_part_rings(part, placement)
    .map((ring) => (ring.length === 0 ? '' : `M ${ring.map((p) => `${p.x} ${p.y}`).join(' L ')} Z`))
    .join(' ');
}

export const placement_palette: ReadonlyArray<string> = ['#39d7a5', '#f1a33c', '#60a5fa', '#f472b6', '#a78bfa', '#facc15', '#fb7185', '#2dd4bf'];

export function placement_colour(position: number): string {
  return placement_palette[((position % 8) + 8) % 8];
}

export function part_index(project: PolygonDraft | undefined): Map<string, PolygonDraft['parts'][number]> {
  const map = new Map<string, PolygonDraft['parts'][number]>();
  for (const part of project?.parts ?? []) if (!map.has(part.id)) map.set(part.id, part);
  return map;
}

// Doubled areas arrive as digit texts so that 128-bit values stay exact; halved digit by digit.
export function halve_decimal_text(value: unknown): string {
  if (typeof value !== 'string' || !/^[0-9]+$/.test(value)) return typeof value === 'string' ? value : String(value);
  let out = '';
  let r = 0;
  for (const ch of value) {
    const v = 10 * r + Number(ch);
    const d = Math.floor(v / 2);
    if (!(out === '' && v < 2)) out += String(d);
    r = v % 2;
  }
  return (out === '' ? '0' : out) + (r === 1 ? '.5' : '');
}

// --- counters ------------------------------------------------------------------------------------

// A 64-bit counter as an exact integer: digit texts and big integers stay exact; a number is
// taken as the whole number it holds (never written in exponent form).
export function counter_value(value: unknown): bigint {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'string' && /^-?[0-9]+$/.test(value.trim())) return BigInt(value.trim());
  if (typeof value === 'number' && Number.isFinite(value)) return BigInt(Math.trunc(value));
  return 0n;
}

// Grouped for the language, digit for digit.
export function counter_text(value: unknown): string {
  return new Intl.NumberFormat(number_locale()).format(counter_value(value));
}

// The four geometry timers of a refined run, in whole milliseconds (halves upwards).
export function geometry_time_ms(diagnostics: IrregularSolveJobResult['search_diagnostics']): bigint {
  const d = diagnostics ?? {};
  const ns = counter_value(d.candidate_generation_ns) + counter_value(d.containment_ns) + counter_value(d.collision_ns) + counter_value(d.scoring_ns);
  return (ns + 500000n) / 1000000n;
}

// --- what a job result shows ---------------------------------------------------------------------

export interface PolygonShownLayout {
  layout: IrregularSolveResult | null;
  analysis: IrregularPackingAnalysis | null;
}

export function polygon_shown_layout(result: IrregularSolveJobResult | null, algorithm: string): PolygonShownLayout {
  if (!result) return { layout: null, analysis: null };
  if (algorithm === 'refined') return { layout: result.refined ?? null, analysis: result.refined_analysis ?? null };
  if (algorithm === 'tree_packer') return { layout: result.tree_packer?.result ?? null, analysis: result.tree_packer?.analysis ?? null };
  return { layout: result.baseline ?? null, analysis: result.baseline_analysis ?? null };
}

export function polygon_search_status(result: IrregularSolveJobResult, algorithm: string): string {
  if (algorithm === 'baseline') return 'Deterministic seed';
  if (algorithm === 'tree_packer' && result?.tree_packer) {
    const cap = Number(result.tree_packer.time_limit_seconds ?? 0);
    return cap > 0 ? `External · ${cap}s cap` : 'External · profile budget';
  }
  if (result?.search_status === 'certified_primary_and_waste') return 'Certified waste optimum';
  if (result?.search_diagnostics?.waste_polish_budget_exhausted) return 'Primary certified · polished';
  if (result?.search_diagnostics?.search_budget_exhausted) return 'Best known · budget';
  return 'Best known';
}

// --- downloads -----------------------------------------------------------------------------------

// A name part made from outside text (a project id, a decoder name): no path separators, no
// control characters, no leading dots, so the file lands under the name shown and nowhere else.
export function download_name_part(text: unknown): string {
  const cleaned = String(text ?? '')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f]/gu, '')
    .replace(/[/\\:*?"<>|]+/g, '-')
    .replace(/\.{2,}/g, '')
    .replace(/-{2,}/g, '-')
    .replace(/^[.\s-]+/, '')
    .trim();
  return [...cleaned].slice(0, 120).join('') || 'project';
}

export function polygon_result_file_name(result: IrregularSolveJobResult): string {
  return `${download_name_part(result?.project_id)}-${download_name_part(result?.profile)}-${counter_value(result?.seed)}.json`;
}

export function polygon_sheet_file_name(layout: IrregularSolveResult, sheet: IrregularSheetLayout): string {
  return `${download_name_part(layout?.project_id)}-${download_name_part(layout?.decoder)}-sheet-${counter_value(sheet?.sheet_index) + 1n}.svg`;
}

export function polygon_selected_svg_name(project_id: unknown): string {
  return download_name_part(project_id);
}

// The standalone drawing of one sheet, in the order's own coordinates: x to the right, y downwards.
export function polygon_sheet_svg(project: PolygonDraft, layout: IrregularSolveResult, sheet: IrregularSheetLayout, analysis: IrregularPackingAnalysis | null): string {
  const w = counter_value(sheet.width).toString();
  const h = counter_value(sheet.height).toString();
  const n = counter_value(sheet.sheet_index) + 1n;
  const parts = part_index(project);
  const waste = analysis?.waste;
  const offcut =
    waste && waste.largest_reusable_rect_sheet_index !== null && waste.largest_reusable_rect_sheet_index !== undefined && Number(waste.largest_reusable_rect_sheet_index) === Number(sheet.sheet_index)
      ? `<rect x="${waste.largest_reusable_rect_x}" y="${waste.largest_reusable_rect_y}" width="${waste.largest_reusable_rect_width}" height="${waste.largest_reusable_rect_height}" fill="#39d7a5" fill-opacity="0.08" stroke="#39d7a5" stroke-width="2" stroke-dasharray="8 6" />`
      : '';
  const paths = (sheet.placements ?? []).map((p, i) => {
    const part = parts.get(p.part_type_id);
    if (!part) return '';
    return `<path data-part-instance="${escape_svg_text(String(p.part_instance_id))}" d="${placement_path(part, p)}" fill="${placement_colour(i)}" fill-opacity="0.8" fill-rule="evenodd" stroke="#07100e" stroke-width="1" />`;
  });
  const lines = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}" width="${w}" height="${h}">`,
    `  <title>${escape_svg_text(`${layout.decoder}, sheet ${n}`)}</title>`,
    `  <rect width="${w}" height="${h}" fill="#121d1a" stroke="#70817b" stroke-width="2" />`,
    `  ${offcut}`,
    `  ${paths.join('\n  ')}`,
    '</svg>',
  ];
  return `${lines.join('\n')}\n`;
}
