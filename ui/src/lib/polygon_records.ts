// The polygon order, its shape-import review, its layouts and its job result as they travel between
// the page and the service. Counters the service writes as 64-bit integers may arrive as digit
// texts; doubled areas always do, so that 128-bit values stay exact.
import type { RandomFactoryOptions } from './random_factory';
import type { MachineConfig, StockSheetType } from './records';
import type { Draft, NumberEntry } from './order_numbers';

export type Counter = number | string;

export interface PolygonPoint {
  x: number;
  y: number;
}

export interface OrientationSpec {
  id: number;
  // 90000 is a quarter turn
  angle_mdeg: number;
}

export type PartGeometry = { kind: 'polygon'; outer: PolygonPoint[]; holes: PolygonPoint[][] } | { kind: 'rectangle'; width: number; height: number };

export interface IrregularPartType {
  id: string;
  material_id: string | null;
  label: string;
  geometry: PartGeometry;
  allowed_orientations: OrientationSpec[];
  quantity: number;
  grain_direction: string;
  order_id: string | null;
}

export interface CoordinateScale {
  numerator: number;
  denominator: number;
}

// A normalisation warning: its kind, and the translation where the contour was moved.
export type NormalizationWarning = string | { kind: string; translation?: PolygonPoint; [detail: string]: unknown };

export interface ImportedPolygonWarnings {
  source_id: string;
  warnings: NormalizationWarning[];
}

export interface GeometryImportRecord {
  geometry_version: number;
  format: string;
  coordinate_scale: CoordinateScale;
  source_unit: string | null;
  svg_view_box?: { min_x: number; min_y: number; width: number; height: number } | null;
  source_identifiers: string[];
  polygon_warnings: ImportedPolygonWarnings[];
}

export interface ImportedContour {
  source_id: string;
  outer: PolygonPoint[];
  source_translation: PolygonPoint;
  warnings: NormalizationWarning[];
}

export interface GeometryImportReview {
  record: GeometryImportRecord;
  contours: ImportedContour[];
}

// What the Random Factory was asked for, kept with the order it generated.
export type IrregularRandomFactoryMetadata = Omit<RandomFactoryOptions, 'stock_width' | 'stock_height'>;

export interface IrregularNestingProject {
  schema_version: number;
  problem_family: string;
  geometry_mode: string;
  geometry_version: number;
  id: string;
  unit: string;
  kerf: number;
  item_item_clearance: number;
  item_boundary_clearance: number;
  minimum_reusable_width: number;
  minimum_reusable_height: number;
  machine: MachineConfig;
  imports: GeometryImportRecord[];
  random_factory: IrregularRandomFactoryMetadata | null;
  stock: StockSheetType[];
  parts: IrregularPartType[];
}

// A polygon order as its editors hold it, told apart from the checked order by the compiler: the
// fields that number fields write (clearances, part quantities, the stock section) may hold ''.
export type PolygonDraftPart = Omit<IrregularPartType, 'quantity'> & { quantity: NumberEntry };
export type PolygonDraft = Omit<IrregularNestingProject, 'kerf' | 'item_item_clearance' | 'item_boundary_clearance' | 'stock' | 'parts'> & {
  kerf: NumberEntry;
  item_item_clearance: NumberEntry;
  item_boundary_clearance: NumberEntry;
  stock: Draft<StockSheetType>[];
  parts: PolygonDraftPart[];
};

export interface PolygonPlacement {
  part_instance_id: string;
  part_type_id: string;
  orientation_id: number;
  translation: PolygonPoint;
  order_id?: string | null;
}

export interface IrregularSheetLayout {
  sheet_index: Counter;
  stock_instance_index: Counter;
  stock_type_id: string;
  material_id?: string | null;
  source_remnant_id?: string | null;
  width: number;
  height: number;
  placements: PolygonPlacement[];
}

export interface IrregularSolveMetrics {
  requested_part_count: Counter;
  placed_part_count: Counter;
  used_sheet_count: Counter;
  purchased_area_twice: string;
  placed_part_area_twice: string;
  waste_area_twice: string;
  material_cost_micros: number;
  utilization_ppm: number;
  estimated_contour_length?: number;
  pierce_count?: Counter;
}

export interface IrregularSolveResult {
  schema_version: number;
  problem_family: string;
  geometry_mode: string;
  geometry_version: number;
  project_id: string;
  decoder: string;
  sheets: IrregularSheetLayout[];
  // not kept by the page's reader of stored results, which no view needs it from
  unplaced_part_ids?: string[];
  metrics: IrregularSolveMetrics;
  validation: { valid: boolean; errors: string[] };
}

export interface IrregularWasteMetrics {
  reusable_area_score_twice: string;
  largest_reusable_rect_area_twice: string;
  largest_reusable_rect_area_upper_bound_twice?: string;
  largest_reusable_rect_certified?: boolean;
  largest_reusable_rect_width: number;
  largest_reusable_rect_height: number;
  largest_reusable_rect_sheet_index: Counter | null;
  largest_reusable_rect_x: number;
  largest_reusable_rect_y: number;
  sheets_with_reusable_area: Counter;
  fragmented_waste_area_twice: string;
  occupied_extent_area_twice: string;
  minimum_reusable_width: number;
  minimum_reusable_height: number;
}

export interface IrregularPackingAnalysis {
  sheets: unknown[];
  parts: unknown[];
  contacts: unknown[];
  weak_sheet_indices?: Counter[];
  waste: IrregularWasteMetrics;
}

// The refined search's own account: its geometry timers, budgets and what it could certify.
export interface IrregularSearchDiagnostics {
  candidate_generation_ns?: Counter;
  containment_ns?: Counter;
  collision_ns?: Counter;
  scoring_ns?: Counter;
  equivalent_state_collapses?: Counter;
  wall_time_budget_ms?: Counter;
  search_budget_exhausted?: boolean;
  waste_polish_budget_exhausted?: boolean;
  primary_objective_certified?: boolean;
  external_seed_used?: boolean;
  [detail: string]: unknown;
}

export interface IrregularTreePackerRun {
  time_limit_reached?: boolean;
  objective?: string;
  integer_grid_guard_units?: Counter;
  requested_time_limit_ms?: Counter;
  result: IrregularSolveResult;
  analysis: IrregularPackingAnalysis;
  runtime_ms: Counter;
  time_limit_seconds: Counter;
  snapped_coordinate_count: Counter;
  maximum_snap_delta_microunits: Counter;
}

export interface IrregularSolveJobResult {
  project_id: string;
  profile: string;
  seed: Counter;
  baseline: IrregularSolveResult;
  refined: IrregularSolveResult;
  baseline_analysis: IrregularPackingAnalysis;
  refined_analysis: IrregularPackingAnalysis;
  baseline_diagnostics: Record<string, unknown>;
  refined_diagnostics: Record<string, unknown>;
  candidate_states: Counter;
  local_search_evaluations: Counter;
  refined_runtime_ms?: Counter;
  tree_packer?: IrregularTreePackerRun | null;
  tree_packer_error?: string | null;
  search_status?: string;
  search_diagnostics?: IrregularSearchDiagnostics;
  cancelled: boolean;
}
