import { algorithm_label, counted_list } from './format';
import { has_unwritable_character } from './drawing';
import { fits_some_sheet, group_refusal, kept_group, machine_entry_fault, margin_fault, number_not_above_zero, part_entry_fault, repeated_id, stock_entry_fault, type Draft } from './order_numbers';
import type { NestingProjectWire, SelectedRun, SolveJobResult, SolveResultWire } from './records';
import { family_jobs, type NativeTransport } from './transport';
import { storage_read, storage_write } from './storage';
import { read_number } from './number_text';
import { current_language } from './i18n';
import { short_of_parts_error, validation_error_count, type ValidationSummary } from './result_plans';

const blank = (text: unknown): boolean => typeof text !== 'string' || text.trim() === '';

// White space that a project id may not consist of alone (besides the control characters).
const white_space = /^[\s\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]*$/u;
// eslint-disable-next-line no-control-regex
const control = /[\u0000-\u001f\u007f-\u009f]/u;

// The id becomes the stored project's display name when none is typed; an id the name rule
// refuses would leave the project unsaveable, so the id is held to the same printable bound.
export function is_valid_project_id(id: unknown): boolean {
  if (typeof id !== 'string' || white_space.test(id) || control.test(id)) return false;
  return new TextEncoder().encode(id).length <= 96;
}

// The order check of the overview and the save alike: the fields as typed, then what the service's
// save refuses beyond them. `before` is the order as it last stood within the instance limit, so
// that the limit names the part raised past it.
export function check_rectangle_order(project: Draft<NestingProjectWire>, before?: Draft<NestingProjectWire> | null): string | null {
  if (blank(project.id)) return 'Project ID is required';
  if (!is_valid_project_id(project.id)) return 'Enter a project ID of 1–96 bytes.';
  if (!Array.isArray(project.stock) || project.stock.length === 0) return 'Add at least one stock sheet';
  if (!Array.isArray(project.parts) || project.parts.length === 0) return 'Add at least one part';
  if (project.stock.some((s) => blank(s.id) || number_not_above_zero(s.width) || number_not_above_zero(s.height))) {
    return 'Every stock sheet needs an ID and positive dimensions';
  }
  const stock = stock_entry_fault(project.stock);
  if (stock) return stock;
  const stock_twice = repeated_id(project.stock);
  if (stock_twice !== null) return `Stock ID ${stock_twice} is used twice`;
  const bare = margin_fault(project.stock);
  if (bare) return bare;
  if (project.parts.some((p) => blank(p.id) || number_not_above_zero(p.width) || number_not_above_zero(p.height) || number_not_above_zero(p.quantity))) {
    return 'Every part needs an ID, positive dimensions, and quantity';
  }
  const parts = part_entry_fault(project.parts, before?.parts);
  if (parts) return parts;
  const part_twice = repeated_id(project.parts);
  if (part_twice !== null) return `Part ID ${part_twice} is used twice`;
  for (const p of project.parts) {
    if (has_unwritable_character(p.label)) return `Part ${p.id} label holds a character that cannot be saved`;
    if (!fits_some_sheet(p, p.rotation_allowed ? [0, 1] : [0], project.stock)) return `Part ${p.id} size fits no available stock sheet of its material and grain`;
  }
  // The service stores the kerf as a non-negative integer; refused here, the text names the field.
  const kerf_group = kept_group(project.kerf);
  if (kerf_group) return group_refusal('Kerf', kerf_group, false);
  if (typeof project.kerf !== 'number' || !Number.isSafeInteger(project.kerf) || project.kerf < 0) {
    return 'Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers';
  }
  return machine_entry_fault(project.machine);
}

export interface UnplacedPart {
  id: string;
  label: string;
  count: number;
}

// The part types of `project` that `solution` leaves short, in the project's order, with how many
// copies of each are missing.
export function unplaced_parts(project: Draft<NestingProjectWire>, solution: SolveResultWire): UnplacedPart[] {
  const placed = new Map<string, number>();
  for (const sheet of solution.sheets) {
    for (const p of sheet.placements) placed.set(p.part_type_id, (placed.get(p.part_type_id) ?? 0) + 1);
  }
  const out: UnplacedPart[] = [];
  for (const part of project.parts) {
    const missing = (Number(part.quantity) || 0) - (placed.get(part.id) ?? 0);
    if (missing > 0) out.push({ id: part.id, label: part.label || part.id, count: missing });
  }
  return out;
}

// "Side panel × 2, Shelf × 1,008", grouped at any count.
export function unplaced_list_text(parts: UnplacedPart[]): string {
  return counted_list(parts.map((p) => ({ name: p.label, count: p.count })));
}

export const rectangle_algorithm_options: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'refined', label: 'Brivane Refined' },
  { value: 'tree_packer', label: 'TreePacker' },
  { value: 'maxrects_bssf', label: 'MaxRects BSSF' },
  { value: 'skyline_bottom_left', label: 'Skyline Bottom Left' },
  { value: 'guillotine_bssf', label: 'Guillotine BSSF' },
];

export interface RectangleShownSolution {
  solution: SolveResultWire | null;
  refined: boolean;
  label: string;
}

// What the result views show: a held rectangle selected run wins, else the refined layout or the
// baseline of the chosen decoder; without a solution the label names the algorithm to run.
export function rectangle_shown_solution(
  result: SolveJobResult | null,
  selected: SelectedRun | null,
  chosen: string,
  effective: string,
  running: boolean,
): RectangleShownSolution {
  const selectedRectangles = selected !== null && selected.family === 'rectangles';
  const baseline = result?.baselines.find((b) => b.decoder === chosen) ?? null;
  const solution = selectedRectangles
    ? (selected.solution as unknown as SolveResultWire)
    : result
      ? chosen === 'refined'
        ? result.refined
        : (baseline ?? result.refined)
      : null;
  const refined = selected === null && (chosen === 'refined' || baseline === null);
  let label: string;
  if (solution) {
    if (selected !== null) label = algorithm_label(selected.algorithm);
    else if (refined) label = 'Brivane Refined';
    else label = rectangle_algorithm_options.find((o) => o.value === chosen)?.label ?? solution.decoder ?? 'Solution';
  } else label = algorithm_label(running ? chosen : effective);
  return { solution, refined, label };
}

export function choose_rectangle_algorithm(project: Draft<NestingProjectWire>, algorithm: string, ticked: ReadonlyArray<string> = []): string {
  const types = (project.stock?.length ?? 0) + ticked.length;
  return types > 1 && algorithm === 'refined' ? 'tree_packer' : algorithm;
}

export function rectangle_start_refusal(
  project: Draft<NestingProjectWire>,
  algorithm: string,
  tree_packer_available: boolean,
  ticked: ReadonlyArray<string>,
): string | null {
  const effective = choose_rectangle_algorithm(project, algorithm, ticked);
  if (effective === 'tree_packer' && ticked.length > 0) {
    return 'TreePacker cannot reserve selected inventory remnants. Deselect inventory remnants to start this order.';
  }
  if (effective !== 'refined' && ticked.length > 0) {
    return 'Inventory remnant reservations currently require Refined. Deselect inventory remnants before running a standalone algorithm.';
  }
  if (effective === 'tree_packer' && !tree_packer_available) {
    return 'TreePacker is unavailable. This order cannot be started with the selected solver.';
  }
  if (effective === 'tree_packer' && project.machine?.require_guillotine === true) {
    return 'TreePacker does not support required guillotine cuts. This order cannot be started with TreePacker.';
  }
  if (effective === 'tree_packer' && (project.parts ?? []).some((p) => (p.grain_direction ?? 'none') !== 'none')) {
    return 'TreePacker does not support grain constraints. This order cannot be started with TreePacker.';
  }
  return null;
}

export interface WasteOptimization {
  objective: 'minimum_material' | 'reusable_remnant';
  minimum_reusable_width: number;
  minimum_reusable_height: number;
}

export function waste_objective_for_profile(profile: string): WasteOptimization {
  return {
    objective: profile === 'quick' ? 'minimum_material' : 'reusable_remnant',
    minimum_reusable_width: 0,
    minimum_reusable_height: 0,
  };
}

export async function submit_rectangle_calculation(
  transport: NativeTransport,
  project: NestingProjectWire,
  algorithm: string,
  profile: string,
  seed: number,
  ticked: ReadonlyArray<string>,
  time_limit_seconds: number,
  tree_packer_available: boolean,
) {
  const effective = choose_rectangle_algorithm(project, algorithm, ticked);
  const refusal = rectangle_start_refusal(project, algorithm, tree_packer_available, ticked);
  if (refusal) throw new Error(refusal);
  return family_jobs(transport, 'rectangles').submit({
    algorithm: effective,
    projectId: project.id,
    profile,
    seed,
    timeLimitSeconds: time_limit_seconds,
    remnantIds: ticked,
    wasteOptimization: waste_objective_for_profile(profile),
  });
}

export function clamp_time_limit(value: unknown): number {
  const read = typeof value === 'string' ? read_number(value, current_language()) : Number(value);
  const n = read === '' ? 0 : read;
  if (!Number.isFinite(n)) return 0;
  return Math.min(86400, Math.max(0, Math.floor(n)));
}

export const time_limit_key = 'brivane.nesting.time-limits.v1';

function read_time_limits(): Record<string, unknown> {
  const text = storage_read(time_limit_key);
  if (text === null) return {};
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function load_time_limits(): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [key, value] of Object.entries(read_time_limits())) {
    if (typeof value === 'number') out[key] = clamp_time_limit(value);
  }
  return out;
}

// Writes over the object as stored now, so values other workspaces wrote meanwhile stay.
export function store_time_limit(key: string, value: number): void {
  const stored = read_time_limits();
  stored[key] = clamp_time_limit(value);
  storage_write(time_limit_key, JSON.stringify(stored));
}

// A layout whose only faults are parts it left out: valid as far as it goes. A validation read
// with only its first errors kept carries the verdict on all of them.
export function short_of_parts_only(validation: ValidationSummary | { valid: boolean; errors: readonly string[] }): boolean {
  if (validation.valid) return false;
  const v = validation as ValidationSummary;
  if (v.errors_short_of_parts !== undefined) return v.errors_short_of_parts && validation_error_count(v) > 0;
  return validation.errors.length > 0 && validation.errors.every(short_of_parts_error);
}

// The notice of a finished run that left parts unplaced.
export function incomplete_layout_notice(placed: number, requested: number): string {
  return `Optimization finished with an incomplete layout: ${placed} of ${requested} parts placed.`;
}
// Whether a notice is the page's own word that the layout shown leaves parts out (a job's remark
// is marked as such where it is said).
export const is_incomplete_layout_notice = (text: string | null): boolean => text !== null && text.startsWith('Optimization finished with an incomplete layout:');
