// The box order as this interface knows it: its vocabulary, the sample order, the defaults of new
// rows, the Random Factory's presets, and the check that gives the user the first problem of an
// order before anything is sent. The service checks every saved order again with its own texts.
import type { JobSnapshot, SelectedRun } from './records';
import { is_terminal } from './records';
import { crossing_row, entry_total, first_fault, group_refusal, kept_group, safe_max, type Draft, type NumberRule } from './order_numbers';
import { counted_list } from './format';

export type EntranceCode = 'x_max' | 'x_min' | 'y_max' | 'y_min';
export type OrientationCode = 'xyz' | 'yxz' | 'zyx' | 'yzx' | 'xzy' | 'zxy';
export type SupportMode = 'none' | 'full_base' | 'partial_base';

export interface Dimensions3 {
  x: number;
  y: number;
  z: number;
}

export interface BoxItem {
  id: string;
  label: string;
  dimensions: Dimensions3;
  quantity: number;
  weight_grams: number;
  orientations: string[];
}

export interface ContainerType {
  id: string;
  dimensions: Dimensions3;
  quantity: number;
  cost_micros: number;
  max_weight_grams: number;
}

export interface SupportPolicy {
  mode: SupportMode | string;
  minimum_area_percent?: number;
}

export interface BoxProject {
  schema_version: number;
  problem_family: string;
  unit: string;
  id: string;
  entrance?: EntranceCode | string | null;
  support?: SupportPolicy;
  items: BoxItem[];
  containers: ContainerType[];
}

export interface ItemRef {
  item_id: string;
  copy_index: number;
}

export interface BoxPlacement {
  item: ItemRef;
  orientation: string;
  origin: Dimensions3;
}

export interface PackedContainer {
  container_id: string;
  copy_index: number;
  placements: BoxPlacement[];
}

export interface PackingMetrics {
  packed_items: number;
  requested_items: number;
  used_containers: number;
  cost_micros: number;
  utilization_ppm: number;
  unused_volume: number;
  guaranteed_free_volume: number;
  entrance_free_volume: number | null;
}

export interface BoxResult {
  algorithm: string;
  complete: boolean;
  containers: PackedContainer[];
  unplaced: ItemRef[];
  metrics: PackingMetrics;
  validation: { valid: boolean; errors: string[] };
}

export interface PackingOutput {
  project: BoxProject;
  refined: BoxResult;
  baseline: BoxResult;
  progress: { decoder_evaluations: number };
  runtime_ms: number;
  primary_objective_certified: boolean;
  cancelled: boolean;
}

export interface BoxJobResult {
  output: PackingOutput;
  tree_packer: { result: BoxResult; [extra: string]: unknown } | null;
  tree_packer_error: string | null;
}

export interface RandomOptions {
  seed: number;
  item_count: number;
  scenario: 'mixed' | 'repeated' | 'small_parcels' | string;
  type_count: number;
  entrance: string;
  // the first container's sides as its row holds them: the generator names sides it cannot take
  container: Draft<Dimensions3>;
}

// The minus signs are U+2212, not hyphens.
export const box_entrance_labels: Readonly<Record<EntranceCode, string>> = Object.freeze({
  x_max: '+X',
  x_min: '\u2212X',
  y_max: '+Y',
  y_min: '\u2212Y',
});
export const box_entrance_codes: ReadonlyArray<EntranceCode> = ['x_max', 'x_min', 'y_max', 'y_min'];

export function entrance_label(code: string | null | undefined): string {
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(box_entrance_labels, code) ? box_entrance_labels[code as EntranceCode] : box_entrance_labels.x_max;
}

export const box_orientation_codes: ReadonlyArray<OrientationCode> = ['xyz', 'yxz', 'zyx', 'yzx', 'xzy', 'zxy'];

export function oriented_box_dimensions(dimensions: Dimensions3, code: string): Dimensions3 {
  const axis = (letter: string) => dimensions[letter as keyof Dimensions3];
  return { x: axis(code[0]), y: axis(code[1]), z: axis(code[2]) };
}

export const box_order_presets: ReadonlyArray<number> = [64, 128, 256, 512, 1000, 5000, 10000];

export function box_random_options_valid(box_count: unknown, sku_count: unknown): boolean {
  if (!Number.isSafeInteger(box_count) || (box_count as number) < 1) return false;
  return Number.isSafeInteger(sku_count) && (sku_count as number) >= 1 && (sku_count as number) <= Math.min(128, box_count as number);
}

export const max_seed = 4294967295;

export function seed_in_range(seed: unknown): boolean {
  return Number.isSafeInteger(seed) && (seed as number) >= 0 && (seed as number) <= max_seed;
}

export function support_mode(project: { support?: Draft<SupportPolicy> | null }): string {
  return project.support?.mode ?? 'full_base';
}

export function support_rule_caption(project: { support?: Draft<SupportPolicy> | null }): string {
  const mode = support_mode(project);
  if (mode === 'none') return 'No base-support requirement (geometric packing only)';
  if (mode === 'partial_base') return `At least ${project.support?.minimum_area_percent}% base support + center inside support polygon`;
  return 'Full-base support (100%)';
}

const all_orientations = (): string[] => [...box_orientation_codes];

export const default_box_project: BoxProject = Object.freeze({
  schema_version: 1,
  problem_family: 'box_3d',
  unit: 'mm',
  id: 'packing-demo',
  entrance: 'x_max',
  containers: [{ id: 'crate', dimensions: { x: 1200, y: 800, z: 1000 }, quantity: 8, cost_micros: 25000000, max_weight_grams: 500000 }],
  items: [
    { id: 'large', label: 'Large carton', dimensions: { x: 600, y: 400, z: 400 }, quantity: 4, weight_grams: 8000, orientations: ['xyz', 'yxz'] },
    { id: 'medium', label: 'Medium carton', dimensions: { x: 400, y: 300, z: 300 }, quantity: 6, weight_grams: 3000, orientations: all_orientations() },
    { id: 'small', label: 'Small carton', dimensions: { x: 300, y: 200, z: 200 }, quantity: 8, weight_grams: 1500, orientations: all_orientations() },
  ],
}) as BoxProject;

function free_number(taken: ReadonlyArray<{ id: unknown }>, prefix: string): number {
  let n = taken.length + 1;
  while (taken.some((row) => row.id === `${prefix}${n}`)) n += 1;
  return n;
}

export function next_box_type(items: ReadonlyArray<{ id: unknown }>): BoxItem {
  const n = free_number(items, 'box-');
  return { id: `box-${n}`, label: `Box ${n}`, dimensions: { x: 200, y: 200, z: 200 }, quantity: 1, weight_grams: 1000, orientations: all_orientations() };
}

export function next_container_type(containers: ReadonlyArray<{ id: unknown }>): ContainerType {
  const n = free_number(containers, 'container-');
  return { id: `container-${n}`, dimensions: { x: 1200, y: 800, z: 1000 }, quantity: 8, cost_micros: 25000000, max_weight_grams: 500000 };
}

// ---- the order check ----

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Json = any;

const white_space = new Set([0x20, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff]);
for (let c = 0x2000; c <= 0x200a; c += 1) white_space.add(c);

const encoder = new TextEncoder();
const utf8_length = (text: string): number => encoder.encode(text).length;

function has_control(text: string): boolean {
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

function is_id(value: unknown): boolean {
  if (typeof value !== 'string') return false;
  let blank = true;
  for (let i = 0; i < value.length; i += 1) {
    if (!white_space.has(value.charCodeAt(i))) {
      blank = false;
      break;
    }
  }
  return !blank && utf8_length(value) <= 96 && !has_control(value);
}

function is_label(value: unknown): boolean {
  if (typeof value !== 'string' || utf8_length(value) > 256 || has_control(value)) return false;
  return !/[\uFFFE\uFFFF]/.test(value);
}

function integer_in(value: unknown, lo: number, hi: number): boolean {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= lo && value <= hi;
}

function is_object(value: unknown): boolean {
  return typeof value === 'object' && value !== null;
}

function dimensions_ok(value: Json): boolean {
  if (!is_object(value) || Object.keys(value).length !== 3) return false;
  return integer_in(value.x, 1, 20000) && integer_in(value.y, 1, 20000) && integer_in(value.z, 1, 20000);
}

const only_keys = (value: object, allowed: ReadonlyArray<string>): boolean => Object.keys(value).every((k) => allowed.includes(k));

const project_keys = ['schema_version', 'problem_family', 'unit', 'id', 'entrance', 'support', 'items', 'containers'];
const item_keys = ['id', 'label', 'dimensions', 'quantity', 'weight_grams', 'orientations'];
const container_keys = ['id', 'dimensions', 'quantity', 'cost_micros', 'max_weight_grams'];
const two_to_63 = 9223372036854775808;

// The numbers of a box or container row as the tables edit them, in the tables' order. A size is
// named by its column; weights and capacities are typed in kilograms, costs in cost units.
const axis_names = { x: 'length X', y: 'width Y', z: 'height Z' } as const;
const size_rule = (row: 'Box' | 'Container', axis: keyof typeof axis_names): NumberRule => ({ name: `${row} {0} ${axis_names[axis]}`, min: 1, max: 20000, wording: 'whole', most: '20000' });
const count_rule = (row: 'Box' | 'Container'): NumberRule => ({ name: `${row} {0} quantity`, min: 1, max: safe_max, wording: 'whole', most: String(safe_max) });

interface RowRules {
  sizes: Record<keyof Dimensions3, NumberRule>;
  numbers: ReadonlyArray<readonly [string, NumberRule]>;
}

const box_count = count_rule('Box');

export const box_rules: RowRules = {
  sizes: { x: size_rule('Box', 'x'), y: size_rule('Box', 'y'), z: size_rule('Box', 'z') },
  numbers: [
    ['quantity', box_count],
    ['weight_grams', { name: 'Box {0} weight', min: 0, max: 1000000000, wording: 'number', most: '1000000 kg' }],
  ],
};

export const container_rules: RowRules = {
  sizes: { x: size_rule('Container', 'x'), y: size_rule('Container', 'y'), z: size_rule('Container', 'z') },
  numbers: [
    ['quantity', count_rule('Container')],
    ['cost_micros', { name: 'Container {0} cost', min: 1, max: 1000000000000, wording: 'number', most: '1000000' }],
    ['max_weight_grams', { name: 'Container {0} capacity', min: 0, max: 1000000000, wording: 'number', most: '1000000 kg' }],
  ],
};

// The first number of a row that the order cannot hold, named; null when its sizes are not the
// three axes (the row's own rule tells that).
function row_entry_fault(row: Json, rules: RowRules): string | null {
  const d = row.dimensions;
  if (!is_object(d) || Object.keys(d).length !== 3 || !('x' in d && 'y' in d && 'z' in d)) return null;
  return first_fault(
    [...(['x', 'y', 'z'] as const).map((a) => [d[a], rules.sizes[a]] as const), ...rules.numbers.map(([key, rule]) => [row[key], rule] as const)],
    String(row.id),
  );
}

// Which total of the order's boxes is past what the order can count, with the container it is
// past for; null when every total holds. The rows' entries are numbers the fields hold.
// `past` is the box at which the running total first passes.
function box_total_past(items: Json[], containers: Json[]): { total: 'quantity' | 'volume' | 'container'; past: Json; container?: string } | null {
  let quantity = 0;
  let volume = 0;
  let weight = 0;
  let quantity_past: Json = null;
  let volume_past: Json = null;
  for (const item of items) {
    const d = item.dimensions as Dimensions3;
    quantity += item.quantity;
    volume += d.x * d.y * d.z * item.quantity;
    weight += item.weight_grams * item.quantity;
    if (quantity_past === null && !Number.isSafeInteger(quantity)) quantity_past = item;
    if (volume_past === null && (volume >= two_to_63 || weight >= two_to_63)) volume_past = item;
  }
  if (quantity_past !== null) return { total: 'quantity', past: quantity_past };
  if (volume_past !== null) return { total: 'volume', past: volume_past };
  for (const container of containers) {
    const d = container.dimensions as Dimensions3;
    const factor = Math.max(d.x * d.y * d.z, container.cost_micros);
    if (factor * quantity < two_to_63) continue;
    let count = 0;
    const past = items.find((item) => (count += item.quantity) * factor >= two_to_63);
    return { total: 'container', past, container: container.id };
  }
  return null;
}

// The text of the first broken rule, or null when the order passes. `before` is the order as it last
// stood within its totals: a total past what the order counts names the box raised past it since.
export function check_box_project(value: unknown, before?: unknown): string | null {
  if (!is_object(value)) return 'Expected a 3D packing project.';
  const p = value as Json;
  if (p.schema_version !== 1 || p.problem_family !== 'box_3d' || p.unit !== 'mm') return 'Only box_3d schema 1 in millimetres is supported.';
  if (!only_keys(p, project_keys)) return 'This project contains unsupported fields.';
  if (p.entrance !== undefined && p.entrance !== null && !(typeof p.entrance === 'string' && (box_entrance_codes as string[]).includes(p.entrance))) {
    return 'Choose a horizontal entrance face.';
  }
  if ('support' in p) {
    const s = p.support;
    if (!is_object(s) || !['none', 'full_base', 'partial_base'].includes(s.mode)) return 'Choose a valid base-support mode.';
    const extra = Object.keys(s).filter((k) => k !== 'mode');
    if (s.mode === 'none' && extra.length > 0) return 'No-support mode does not accept extra parameters.';
    if (s.mode === 'full_base' && extra.length > 0) return 'Full-base support does not accept extra parameters.';
    const percent_group = s.mode === 'partial_base' ? kept_group(s.minimum_area_percent) : null;
    if (percent_group) return group_refusal('Minimum supported base area', percent_group, false);
    if (s.mode === 'partial_base' && (extra.some((k) => k !== 'minimum_area_percent') || !integer_in(s.minimum_area_percent, 50, 100))) {
      return 'Minimum supported base area must be an integer from 50 to 100%.';
    }
  }
  if (!is_id(p.id)) return 'Enter a project ID of 1–96 bytes.';
  const { items, containers } = p;
  if (!Array.isArray(items) || items.length < 1 || items.length > 128 || !Array.isArray(containers) || containers.length < 1 || containers.length > 16) {
    return 'Add 1–128 box types and 1–16 container types.';
  }
  const seen = new Set<string>();
  for (const item of items as Json[]) {
    if (item === undefined || item === null || !is_id(item.id) || seen.has(item.id) || !is_label(item.label)) {
      return 'Box IDs must be unique; labels must be printable and at most 256 bytes.';
    }
    if (!is_object(item) || !only_keys(item, item_keys)) return 'Unsupported box constraints. Stack strength and unloading are not available in this mode.';
    seen.add(item.id);
    if (!dimensions_ok(item.dimensions) || !integer_in(item.quantity, 1, Number.MAX_SAFE_INTEGER) || !integer_in(item.weight_grams, 0, 1000000000)) {
      return row_entry_fault(item, box_rules) ?? `Check dimensions, quantity and weight for ${item.id}.`;
    }
    const codes = item.orientations;
    if (
      !Array.isArray(codes) ||
      codes.length === 0 ||
      codes.some((c: unknown) => !(box_orientation_codes as unknown[]).includes(c)) ||
      new Set(codes).size !== codes.length
    ) {
      return `Choose unique allowed orientations for ${item.id}.`;
    }
  }
  const earlier: Json[] | null = is_object(before) && Array.isArray((before as Json).items) ? (before as Json).items : null;
  const containerIds = new Set<string>();
  for (const container of containers as Json[]) {
    if (container === undefined || container === null || !is_id(container.id) || containerIds.has(container.id)) return 'Container IDs must be unique.';
    if (!is_object(container) || !only_keys(container, container_keys)) return 'Unsupported container constraints.';
    containerIds.add(container.id);
    if (
      !dimensions_ok(container.dimensions) ||
      !integer_in(container.quantity, 1, Number.MAX_SAFE_INTEGER) ||
      !integer_in(container.cost_micros, 1, 1000000000000) ||
      !integer_in(container.max_weight_grams, 0, 1000000000)
    ) {
      return row_entry_fault(container, container_rules) ?? `Check dimensions, availability, cost and capacity for ${container.id}.`;
    }
  }
  // the box whose quantity takes a total past what the order can count is the one named
  const total = box_total_past(items, containers);
  if (total === null) return null;
  const named = crossing_row(items as Json[], (item: Json) => item.quantity, earlier, total.past).id;
  if (total.total === 'quantity') return `Box ${named} quantity takes the total box quantity beyond exact JSON integer representation.`;
  if (total.total === 'volume') return `Box ${named} quantity takes the total box volume or weight beyond numeric representation.`;
  return `Box ${named} quantity takes the box count beyond what container ${total.container} can count.`;
}

// ---- the calculation side ----

export type BoxAlgorithm = 'refined' | 'tree_packer' | string;

// The result the Results view draws: a held selected run of this family first, else the member of
// the job result that the algorithm names.
export function box_shown_result(jobResult: BoxJobResult | null, selectedRun: SelectedRun | null, algorithm: BoxAlgorithm): BoxResult | null {
  if (selectedRun && selectedRun.family === 'boxes') return selectedRun.solution as unknown as BoxResult;
  if (!jobResult) return null;
  if (algorithm === 'tree_packer') return jobResult.tree_packer?.result ?? null;
  const member = (jobResult.output as unknown as Record<string, unknown>)[algorithm];
  return (member as BoxResult | undefined) ?? null;
}

// What the badge says is the validation's verdict on the drawn layout, whoever produced it.
export function box_validity_badge(result: Pick<BoxResult, 'complete' | 'validation'>): { text: string; partial: boolean } {
  if (!result.validation.valid) return { text: 'Native inspection · validation failed', partial: true };
  if (result.complete) return { text: 'Validated · all boxes packed', partial: false };
  return { text: 'Validated partial layout', partial: true };
}

export function box_finished_notice(result: BoxJobResult): string {
  if (result.output.cancelled) return 'Stopped. The best available packing is shown.';
  if (result.output.refined.complete) return 'All boxes packed. Inspect the arrangement and each layer.';
  return 'Some boxes remain unplaced. Review the result and available containers.';
}

// A job that failed and left no text still says that it failed.
export const box_failure_fallback = 'Calculation failed';

export function box_terminal_error(job: Pick<JobSnapshot, 'status' | 'error'>): string | null {
  if (typeof job.error === 'string' && job.error !== '') return job.error;
  return job.status === 'failed' ? box_failure_fallback : null;
}

export function box_job_running(job: Pick<JobSnapshot, 'status'> | null): boolean {
  return job !== null && !is_terminal(job.status);
}

// A cancel acts only on a running job that has not been asked to stop already, and not while
// another operation of the screen is under way.
export function box_cancel_enabled(job: Pick<JobSnapshot, 'status'> | null, busy: boolean): boolean {
  return box_job_running(job) && job!.status !== 'cancel_requested' && !busy;
}

export interface StartGate {
  busy: boolean;
  locked: boolean;
  problem: string | null;
  online: boolean;
  seed: unknown;
  // The refusal of a calculation setting that blocks both start buttons (a time limit that would
  // otherwise become no clock limit).
  settings?: string | null;
}

export function box_start_enabled(gate: StartGate): boolean {
  return !gate.busy && gate.problem === null && gate.online && seed_in_range(gate.seed) && (gate.settings ?? null) === null;
}

// The run bar's "Optimize" is not held back by the seed: a start with a seed out of range is
// refused by the start itself with the seed's text.
export function box_optimize_enabled(gate: StartGate): boolean {
  return !gate.locked && gate.problem === null && gate.online && (gate.settings ?? null) === null;
}

export function box_result_file_name(result: BoxJobResult): string {
  return `${result.output.project.id}-packing.json`;
}

export function box_plan_file_name(result: BoxJobResult): string {
  return `${result.output.project.id}-plan.svg`;
}

// The most unplaced copies listed one by one; more are counted by box type, so that a large
// order's list stays a line.
export const unplaced_copies_listed = 20;

// "large #2, small #8", or above `unplaced_copies_listed` copies "large × 1,008, small × 8", the
// box types in the order their first copy is listed.
export function unplaced_boxes_text(unplaced: ReadonlyArray<ItemRef>): string {
  if (unplaced.length <= unplaced_copies_listed) return unplaced.map((u) => `${u.item_id} #${u.copy_index + 1}`).join(', ');
  const counts = new Map<string, number>();
  for (const u of unplaced) counts.set(u.item_id, (counts.get(u.item_id) ?? 0) + 1);
  return counted_list([...counts].map(([name, count]) => ({ name, count })));
}

// Each distinct text once, in order of first occurrence.
export function distinct_texts(texts: ReadonlyArray<string>): string[] {
  return [...new Set(texts)];
}

// Whether the boxes' totals are within what the order counts, every row holding numbers its fields
// hold (an order whose rows do not is not known to be).
const rows_hold = (rows: ReadonlyArray<unknown>, rules: RowRules) =>
  rows.every((row) => is_object(row) && dimensions_ok((row as Json).dimensions) && row_entry_fault(row, rules) === null);

export function box_totals_hold(project: { items: ReadonlyArray<unknown>; containers?: ReadonlyArray<unknown> }): boolean {
  const containers = project.containers ?? [];
  if (!Array.isArray(project.items) || !rows_hold(project.items, box_rules) || !rows_hold(containers, container_rules)) return false;
  return box_total_past(project.items as Json[], containers as Json[]) === null;
}

// The order's box count, or null while a quantity is not a count the order holds, or the boxes'
// totals are past what the order counts (its check names the box).
export function box_instances(project: { items: ReadonlyArray<{ quantity: unknown }>; containers?: ReadonlyArray<unknown> }): number | null {
  const count = entry_total(project.items.map((item) => item.quantity), box_count);
  if (count === null) return null;
  const containers = project.containers ?? [];
  // with a row not yet whole its totals are not known: the count stands
  if (!rows_hold(project.items, box_rules) || !rows_hold(containers, container_rules)) return count;
  return box_total_past(project.items as Json[], containers as Json[]) === null ? count : null;
}

export function random_options_for(project: Draft<BoxProject>, seed: number, box_count: number, scenario: string, sku_count: number): RandomOptions {
  const first = project.containers[0];
  return {
    seed,
    item_count: box_count,
    scenario,
    type_count: sku_count,
    entrance: typeof project.entrance === 'string' ? project.entrance : 'x_max',
    container: first ? { ...first.dimensions } : { x: 1200, y: 800, z: 1000 },
  };
}

export function with_current_support(generated: BoxProject, current: Draft<BoxProject>): Draft<BoxProject> {
  const next = JSON.parse(JSON.stringify(generated)) as Draft<BoxProject>;
  delete next.support;
  if (current.support !== undefined) next.support = JSON.parse(JSON.stringify(current.support));
  return next;
}

export function with_entrance(project: Draft<BoxProject>): Draft<BoxProject> {
  const next = JSON.parse(JSON.stringify(project)) as Draft<BoxProject>;
  if (typeof next.entrance !== 'string') next.entrance = 'x_max';
  return next;
}
