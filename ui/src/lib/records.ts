// The records exchanged with the native side, with the fields this interface reads or writes.
export type GrainDirection = 'none' | 'along_width' | 'along_height';

export interface MachineConfig {
  require_guillotine: boolean;
  allow_common_line: boolean;
  cut_speed_units_per_minute: number | null;
  pierce_time_ms: number;
}

export interface Margins {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface StockSheetType {
  id: string;
  material_id: string | null;
  width: number;
  height: number;
  available_quantity: number | null;
  cost_micros: number;
  margins: Margins;
  grain_direction: GrainDirection | string;
  source_remnant_id: string | null;
}

export interface PartType {
  id: string;
  label: string;
  material_id: string | null;
  width: number;
  height: number;
  quantity: number;
  rotation_allowed: boolean;
  grain_direction: GrainDirection | string;
  order_id?: string | null;
}

export interface NestingProjectWire {
  schema_version?: number;
  problem_family?: string;
  geometry_mode?: string;
  id: string;
  unit: string;
  kerf: number;
  machine: MachineConfig;
  stock: StockSheetType[];
  parts: PartType[];
  [extra: string]: unknown;
}

export interface Remnant {
  id: string;
  material_id: string;
  width: number;
  height: number;
  quantity: number;
  grain_direction: GrainDirection | string;
  metadata: Record<string, unknown>;
}

export interface Placement {
  part_instance_id: string;
  part_type_id: string;
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
  rotated: boolean;
}

export interface SheetLayout {
  sheet_index: number;
  stock_type_id: string;
  stock_instance_index?: number;
  material_id?: string | null;
  source_remnant_id?: string | null;
  width: number;
  height: number;
  placements: Placement[];
}

export interface GuillotineCut {
  sequence: number;
  axis: 'vertical' | 'horizontal' | string;
  position: number;
  span_start: number;
  span_end: number;
}

export interface SheetCutPlan {
  sheet_index: number;
  guillotine_feasible: boolean;
  cuts: GuillotineCut[];
}

export interface SolveMetrics {
  requested_part_count: number;
  placed_part_count: number;
  used_sheet_count: number;
  material_cost_micros: number;
  utilization_ppm: number;
  waste_area: number;
  estimated_part_perimeter?: number;
  estimated_cut_length?: number;
  pierce_count?: number;
  common_line_length?: number;
  used_remnant_count?: number;
  estimated_cut_time_ms?: number;
}

export interface SolveResultWire {
  project_id: string;
  decoder: string;
  sheets: SheetLayout[];
  cut_plans?: SheetCutPlan[];
  metrics: SolveMetrics;
  validation: { valid: boolean; errors: string[] };
}

export interface ReusableWasteMetrics {
  reusable_area_score: number;
  largest_reusable_rect_x: number;
  largest_reusable_rect_y: number;
  largest_reusable_rect_width: number;
  largest_reusable_rect_height: number;
  largest_reusable_rect_sheet_index: number | null;
}

export interface SolveJobResult {
  project_id: string;
  profile: string;
  seed: number;
  baselines: SolveResultWire[];
  refined: SolveResultWire | null;
  decoder_evaluations: number;
  optimality: { primary_objective_certified: boolean; first_certified_adapter_evaluation: number | null } | null;
  baseline_reusable_waste: ReusableWasteMetrics | null;
  refined_reusable_waste: ReusableWasteMetrics | null;
  consumed_remnants?: { remnant_id: string; quantity: number }[];
  inventory_reserved: boolean;
}

export type JobStatus = 'queued' | 'running' | 'cancel_requested' | 'completed' | 'cancelled' | 'failed';

export interface JobSnapshot {
  id: string;
  project_id: string;
  status: JobStatus | string;
  profile: string;
  seed: number;
  submitted_at_ms: number;
  started_at_ms: number | null;
  finished_at_ms: number | null;
  decoder_evaluations: number;
  feasible_evaluations: number;
  result_available: boolean;
  error: string | null;
  // A completed job's word on its layout (the time limit ended its first layout early); absent
  // from a snapshot stored before the key was written.
  remark?: string | null;
}

export interface JobEvent {
  job_id: string;
  status: JobStatus | string;
  decoder_evaluations: number;
  feasible_evaluations: number;
}

export interface RunContext {
  family: string;
  project: unknown;
  algorithm: string;
  time_limit_seconds: number | null;
}

export interface SelectedRun {
  family: string;
  profile: string;
  seed: number;
  algorithm: string;
  project: { id: string; unit?: string; [extra: string]: unknown };
  solution: {
    metrics: Record<string, number | null | undefined>;
    validation: { valid: boolean; errors: string[] };
    [extra: string]: unknown;
  };
  analysis: { waste?: ReusableWasteMetrics | null; [extra: string]: unknown } | null;
  runtime_ms: number;
  decoder_evaluations: number;
  external: Record<string, unknown> | null;
}

export interface HealthReport {
  status?: string;
  solver_workers: number;
  irregular_solver_workers?: number;
  box_solver_workers?: number;
  tree_packer_rectangle_available?: boolean;
  tree_packer_irregular_available?: boolean;
  tree_packer_box_available?: boolean;
}

export interface ProjectLibraryEntry {
  id: string;
  name: string;
  updated_at_ms: number;
  part_count: number;
  type_count: number;
  archived: boolean;
}

export interface RunHistoryEntry {
  snapshot: JobSnapshot;
  algorithm: string;
  time_limit_seconds: number | null;
  stop_reason: string | null;
  input_available: boolean;
}

export const terminal_job_statuses: ReadonlySet<string> = new Set(['completed', 'cancelled', 'failed']);

export function is_terminal(status: string | undefined | null): boolean {
  return status !== undefined && status !== null && terminal_job_statuses.has(status);
}

// What a completed job says of the layout it gives, or none: its `remark`, or, for a job stored
// before snapshots carried one, its `error`, where such a job said it. Any other job has no word.
export function job_remark(job: Pick<JobSnapshot, 'status' | 'error' | 'remark'>): string | null {
  if (job.status !== 'completed') return null;
  const text = job.remark === undefined ? job.error : job.remark;
  return typeof text === 'string' && text !== '' ? text : null;
}

// A progress event moves only the job it names; a late event of another job leaves `current` as is.
export function with_progress_event(current: JobSnapshot | null, event: JobEvent): JobSnapshot | null {
  return current && current.id === event.job_id
    ? { ...current, status: event.status, decoder_evaluations: event.decoder_evaluations, feasible_evaluations: event.feasible_evaluations }
    : current;
}
