// What the page keeps of each stored result as it reads it: the run's figures, every layout's
// metrics and validation summary, and the sheets or containers of the one layout being drawn with
// its unplaced boxes. Another layout is read again when it is chosen (`drawn_layout`,
// `is_read_in_part`). No view reads a sheet layout's `unplaced_part_ids` (a layout's unplaced
// count is its metrics' requested less placed, the rectangle list is counted from the order and
// the sheets), so none is kept; a box layout's `unplaced` is read for the one drawn only, by the
// "Unplaced boxes:" line.
import type { Family } from './format';
import { is_read_in_part, type Keep, type KeepObject } from './json_stream';

// An error that names a part the layout left out.
export const short_of_parts_error = (e: string): boolean => /^part instance .+ is (missing|reported as unplaced)$/.test(e);

// Errors past this many are counted, not kept: a layout cut short names every part it left out.
export const kept_validation_errors = 1000;

export interface ValidationSummary {
  valid: boolean;
  errors: string[];
  // what the page's reader adds: the count of all errors, and whether each names a part left out
  error_count?: number;
  errors_short_of_parts?: boolean;
}

const validation: KeepObject = {
  fields: { errors: { items: 'all', first: kept_validation_errors, count: 'error_count', every: { key: 'errors_short_of_parts', test: (e) => typeof e === 'string' && short_of_parts_error(e) } } },
};

// A layout's drawing (its sheets and cut plans, or its containers and unplaced boxes) kept or left
// for later; `unused` names what no view reads.
const layout = (drawn: boolean, drawing: ReadonlyArray<string>, unused: ReadonlyArray<string> = []): KeepObject => {
  const fields: Record<string, Keep> = { validation };
  for (const key of drawing) fields[key] = drawn ? 'all' : 'unread';
  for (const key of unused) fields[key] = 'skip';
  return { fields };
};
const sheet_layout = (drawn: boolean) => layout(drawn, ['sheets', 'cut_plans'], ['unplaced_part_ids']);
const container_layout = (drawn: boolean) => layout(drawn, ['containers', 'unplaced']);
// Of an analysis the views read only its waste figures.
const waste_only: KeepObject = { fields: { waste: 'all' }, rest: 'skip' };

// A rectangle job result: the refined layout, or the baseline of the chosen decoder (the refined
// layout when there is none), is drawn.
function rectangle_result(drawn: string): Keep {
  let baseline_drawn = false;
  return {
    fields: {
      baselines: {
        items: {
          fields: {
            validation,
            // a baseline's decoder comes before its sheets
            sheets: (b) => {
              const chosen = drawn !== 'refined' && b.decoder === drawn && !baseline_drawn;
              if (chosen) baseline_drawn = true;
              return chosen ? 'all' : 'unread';
            },
            cut_plans: (b) => (drawn !== 'refined' && b.decoder === drawn ? 'all' : 'unread'),
            unplaced_part_ids: 'skip',
          },
        },
      },
      baseline: sheet_layout(false),
      refined: () => sheet_layout(!baseline_drawn),
    },
  };
}

function polygon_result(drawn: string): Keep {
  return {
    fields: {
      baseline: sheet_layout(drawn !== 'refined' && drawn !== 'tree_packer'),
      refined: sheet_layout(drawn === 'refined'),
      baseline_analysis: waste_only,
      refined_analysis: waste_only,
      tree_packer: { fields: { result: sheet_layout(drawn === 'tree_packer'), analysis: waste_only } },
    },
  };
}

function box_result(drawn: string): Keep {
  return {
    fields: {
      output: { fields: { refined: container_layout(drawn === 'refined'), baseline: container_layout(drawn === 'baseline') } },
      tree_packer: { fields: { result: container_layout(drawn === 'tree_packer') } },
    },
  };
}

// A selected run is one layout, drawn, whose unplaced list no view reads (its notice counts from
// the metrics); of its external record the views show all but its copies of the result and the
// analysis.
export const selected_run_plan: Keep = {
  fields: {
    solution: { fields: { validation, unplaced_part_ids: 'skip', unplaced: 'skip' } },
    analysis: waste_only,
    external: { fields: { result: 'skip', analysis: 'skip' } },
  },
};

// The plan of a family's job result with the layout of `drawn` (an algorithm) drawn.
export function job_result_plan(family: Family, drawn: string): Keep {
  if (family === 'boxes') return box_result(drawn);
  if (family === 'polygons') return polygon_result(drawn);
  return rectangle_result(drawn);
}

// The layout of a family's job result that the views draw for the algorithm `drawn`.
export function drawn_layout(family: Family, result: unknown, drawn: string): unknown {
  if (!result || typeof result !== 'object') return null;
  const r = result as Record<string, any>;
  if (family === 'boxes') return drawn === 'tree_packer' ? (r.tree_packer?.result ?? null) : (r.output?.[drawn] ?? null);
  if (family === 'polygons') return drawn === 'refined' ? r.refined : drawn === 'tree_packer' ? (r.tree_packer?.result ?? null) : r.baseline;
  if (drawn === 'refined') return r.refined;
  return (Array.isArray(r.baselines) ? r.baselines.find((b: { decoder?: string }) => b?.decoder === drawn) : undefined) ?? r.refined;
}

// Whether the layout drawn for `drawn` was read without its drawing.
export const drawing_unread = (family: Family, result: unknown, drawn: string): boolean => is_read_in_part(drawn_layout(family, result, drawn));

// The number of a validation's errors, all of them where the reader kept only the first.
export const validation_error_count = (v: ValidationSummary): number => v.error_count ?? v.errors.length;
