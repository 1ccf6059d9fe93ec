import { useEffect, useState, type ReactNode } from 'react';
import { download_sheet_svg, view_part_colour } from '../lib/drawing';
import { algorithm_label, format_count, format_decimal, format_duration_ms, format_fixed, format_micros, format_ppm_percent } from '../lib/format';
import { number_locale, profile_search_text, translate, translate_count, translate_native_message } from '../lib/i18n';
import type { NestingProjectWire, ReusableWasteMetrics, SelectedRun, SolveJobResult, SolveResultWire } from '../lib/records';
import { short_of_parts_only, unplaced_list_text, unplaced_parts } from '../lib/rectangle';
import { is_read_in_part } from '../lib/json_stream';
import { useLanguage } from './language';
import { part_elements_limit, SheetShapes } from './sheet_shapes';
import { NumberEntryInput } from './number_input';
import { drawn_size, entry_fault, shown_size, stock_rules, type Draft, type NumberEntry } from '../lib/order_numbers';

export function format_offcut_area(width: number, height: number, unit: string): string {
  const area = width * height;
  if (!Number.isFinite(area) || width < 0 || height < 0) return '—';
  const code = unit.trim().toLowerCase();
  const divisor = code === 'mm' ? 1000000 : code === 'cm' ? 10000 : code === 'm' ? 1 : null;
  const value = divisor === null ? area : area / divisor;
  const suffix = divisor === null ? `${unit}²` : 'm²';
  const fmt = new Intl.NumberFormat(number_locale(), { maximumFractionDigits: 6 });
  if (value > 0 && value < 0.000001) return `< ${fmt.format(0.000001)} ${suffix}`;
  return `${fmt.format(value)} ${suffix}`;
}

export function OrderPreview({ project, onEdit, disabled }: { project: Draft<NestingProjectWire>; onEdit: () => void; disabled: boolean }) {
  useLanguage();
  return (
    <div className="order-preview">
      <section className="order-panel">
        <span className="eyebrow">{translate('Material inventory')}</span>
        <h2>
          {translate('Available stock')} <small>{translate_count(project.stock.length, '{0} type', '{0} types')}</small>
        </h2>
        <ul className="stock-preview-list">
          {project.stock.map((s, i) => {
            // a size the editor holds without a number draws nothing
            const w = drawn_size(s.width);
            const h = drawn_size(s.height);
            return (
            <li key={`${s.id}-${i}`}>
              <svg viewBox={`0 0 ${Math.max(1, w)} ${Math.max(1, h)}`} role="img" aria-label={translate('Stock sheet {0}', [s.id])} className="stock-preview">
                <rect className="stock-preview-sheet" width={w} height={h} />
                <path d={`M0 0L${w} ${h}M${w} 0L0 ${h}`} stroke="currentColor" strokeWidth={1} vectorEffect="non-scaling-stroke" opacity={0.15} />
              </svg>
              <div>
                <strong>{`${shown_size(s.width)} × ${shown_size(s.height)} ${project.unit}`}</strong>
                <span>{s.id}</span>
                <small>
                  {s.available_quantity === null
                    ? translate('Unlimited stock')
                    : typeof s.available_quantity === 'number' && entry_fault(s.available_quantity, stock_rules().quantity) === null
                      ? translate_count(s.available_quantity, '{0} sheet available', '{0} sheets available')
                      : '—'}
                  {s.material_id ? ` · ${s.material_id}` : ''}
                </small>
              </div>
            </li>
            );
          })}
        </ul>
      </section>
      <section className="order-panel">
        <span className="eyebrow">{translate('Cut list')}</span>
        <h2>{translate('Parts to nest')}</h2>
        <button type="button" className="button button--secondary" disabled={disabled} onClick={onEdit}>
          {translate('Edit parts')}
        </button>
        <table className="part-table">
          <thead>
            <tr>
              <th>{translate('Part')}</th>
              <th>{`${translate('Dimensions (')}${project.unit})`}</th>
              <th>{translate('Quantity')}</th>
              <th>{translate('Rotation')}</th>
            </tr>
          </thead>
          <tbody>
            {project.parts.map((p, i) => (
              <tr key={`${p.id}-${i}`}>
                <td>
                  <span className="part-swatch" aria-hidden="true" style={{ background: view_part_colour(p.id) }} />
                  {p.label === '' ? p.id : p.label}
                </td>
                <td>{`${shown_size(p.width)} × ${shown_size(p.height)}`}</td>
                <td>{shown_size(p.quantity)}</td>
                <td>{p.rotation_allowed ? translate('Allowed') : translate('Fixed')}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
    </div>
  );
}

interface NavigatorProps {
  kind: 'sheet' | 'container';
  options: { id: string; label: string }[];
  index: number;
  onChange: (position: number) => void;
}

export function LayoutNavigator({ kind, options, index, onChange }: NavigatorProps) {
  useLanguage();
  if (options.length === 0) return null;
  const position = Math.min(Math.max(0, index), options.length - 1);
  const sheet = kind === 'sheet';
  return (
    <div className="layout-navigator">
      <span>{translate(sheet ? 'Sheet' : 'Container')}</span>
      <select aria-label={translate(sheet ? 'View sheet' : 'View container')} value={position} onChange={(e) => onChange(Number(e.target.value))}>
        {options.map((o, i) => (
          <option key={o.id} value={i}>
            {o.label}
          </option>
        ))}
      </select>
      <button type="button" aria-label={translate(sheet ? 'Previous sheet' : 'Previous container')} disabled={position === 0} onClick={() => onChange(position - 1)}>
        ‹
      </button>
      <span aria-live="polite">{`${position + 1} / ${options.length}`}</span>
      <button type="button" aria-label={translate(sheet ? 'Next sheet' : 'Next container')} disabled={position === options.length - 1} onClick={() => onChange(position + 1)}>
        ›
      </button>
    </div>
  );
}

interface SheetLayoutProps {
  title: string;
  result: SolveResultWire;
  tone: 'refined' | 'baseline';
  unit: string;
  offcut: ReusableWasteMetrics | null | undefined;
}

export function SheetLayoutView({ title, result, tone, unit, offcut }: SheetLayoutProps) {
  useLanguage();
  const [position, setPosition] = useState(0);
  const [zoom, setZoom] = useState(1);
  const [selected, setSelected] = useState<string | null>(null);
  useEffect(() => {
    setPosition(0);
    setZoom(1);
    setSelected(null);
  }, [result]);
  const sheet = result.sheets[position] ?? result.sheets[0];
  if (!sheet) return <EmptyLayout reading={is_read_in_part(result)} text="No sheet layout is available." />;
  const shown = result.sheets[position] ? position : 0;
  const plan = (result.cut_plans ?? []).find((p) => p.sheet_index === sheet.sheet_index);
  const placement = sheet.placements.find((p) => p.part_instance_id === selected);
  const step = (delta: number) => setZoom((z) => Math.round(Math.min(2.2, Math.max(0.55, z + delta)) * 100) / 100);
  return (
    <div className={`layout-card layout-card--${tone}`}>
      <header className="layout-card__header">
        <div>
          <span className="eyebrow">{title}</span>
          <h3>{`${translate('Sheet')} ${shown + 1} · ${sheet.width} × ${sheet.height}`}</h3>
        </div>
        <div className="layout-tools">
          <button type="button" aria-label={translate('Zoom out')} onClick={() => step(-0.15)}>
            −
          </button>
          <button type="button" aria-label={translate('Reset zoom')} onClick={() => setZoom(1)}>
            {`${Math.round(zoom * 100)}%`}
          </button>
          <button type="button" aria-label={translate('Zoom in')} onClick={() => step(0.15)}>
            +
          </button>
          <button type="button" onClick={() => download_sheet_svg(result, sheet)}>
            SVG
          </button>
        </div>
      </header>
      {result.sheets.length > 1 && (
        <LayoutNavigator
          kind="sheet"
          options={result.sheets.map((s, i) => ({ id: `${s.stock_type_id}-${s.sheet_index}`, label: translate('Sheet {0} · {1} parts', [i + 1, s.placements.length]) }))}
          index={shown}
          onChange={(i) => {
            setPosition(i);
            setSelected(null);
          }}
        />
      )}
      <div className="sheet-stage">
        <div className="sheet-canvas" style={{ transform: `scale(${zoom})` }}>
          <svg viewBox={`0 0 ${sheet.width} ${sheet.height}`} role="img" aria-label={translate('{0}, sheet {1}', [title, shown + 1])}>
            <rect className="sheet-outline" width={sheet.width} height={sheet.height} />
            {offcut && offcut.largest_reusable_rect_sheet_index === sheet.sheet_index && (
              <g className="reusable-offcut">
                <rect x={offcut.largest_reusable_rect_x} y={offcut.largest_reusable_rect_y} width={offcut.largest_reusable_rect_width} height={offcut.largest_reusable_rect_height} />
              </g>
            )}
            {sheet.placements.length > part_elements_limit ? (
              <SheetShapes placements={sheet.placements} cuts={plan?.cuts ?? []} selected={placement ?? null} onSelect={setSelected} />
            ) : (
              <>
            {sheet.placements.map((p) => (
              <g
                key={p.part_instance_id}
                className={`placement${p.part_instance_id === selected ? ' placement--selected' : ''}`}
                role="button"
                tabIndex={0}
                aria-pressed={p.part_instance_id === selected}
                aria-label={translate('{0}, {1} by {2}', [p.label, p.width, p.height])}
                onClick={() => setSelected(p.part_instance_id)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    setSelected(p.part_instance_id);
                  }
                }}
              >
                <rect x={p.x} y={p.y} width={p.width} height={p.height} fill={view_part_colour(p.part_type_id)} />
              </g>
            ))}
            {(plan?.cuts ?? []).map((c) => (
              <g className="cut-line" key={c.sequence}>
                {c.axis === 'vertical' ? <line x1={c.position} y1={c.span_start} x2={c.position} y2={c.span_end} /> : <line x1={c.span_start} y1={c.position} x2={c.span_end} y2={c.position} />}
              </g>
            ))}
              </>
            )}
          </svg>
        </div>
      </div>
      <footer className="layout-card__footer">
        <span>{`${sheet.width} × ${sheet.height}`}</span>
        <span>{`${sheet.placements.length} ${translate('parts')}`}</span>
        <span>{sheet.stock_type_id}</span>
        <span>{plan ? (plan.guillotine_feasible ? translate('{0} guillotine cuts', [plan.cuts.length]) : translate('contour cutting')) : translate('cut plan pending')}</span>
      </footer>
      <HighlightedOffcutCaption waste={offcut} unit={unit} sheetIndex={sheet.sheet_index} />
      {placement && (
        <div className="part-inspector" aria-live="polite">
          <strong>{placement.label === '' ? placement.part_type_id : placement.label}</strong> <span>{placement.part_instance_id}</span>
          <dl>
            <dt>{translate('Position')}</dt>
            <dd>{`${placement.x}, ${placement.y}`}</dd>
            <dt>{translate('Size')}</dt>
            <dd>{`${placement.width} × ${placement.height}`}</dd>
            <dt>{translate('Rotation')}</dt>
            <dd>{placement.rotated ? '90°' : '0°'}</dd>
          </dl>
        </div>
      )}
    </div>
  );
}

// The card of a layout with nothing to draw: while its drawing is being read again (another layout
// chosen), it says so instead of reading as a layout without sheets.
export function EmptyLayout({ reading, text }: { reading: boolean; text: string }) {
  useLanguage();
  return (
    <div className="layout-card layout-card--empty" aria-busy={reading}>
      <p>{translate(reading ? 'Reading the layout…' : text)}</p>
    </div>
  );
}

export function LargestOffcutSummary({ waste, unit }: { waste: ReusableWasteMetrics | null | undefined; unit: string }) {
  useLanguage();
  const has = waste && waste.largest_reusable_rect_sheet_index !== null;
  return (
    <div className="largest-offcut" aria-label={translate('Largest offcut')}>
      <div>
        <span>{translate('Largest continuous offcut')}</span>
        <strong data-offcut-area="">{has ? format_offcut_area(waste!.largest_reusable_rect_width, waste!.largest_reusable_rect_height, unit) : '—'}</strong>
      </div>
      <div>
        <span>{translate('Dimensions')}</span>
        <strong>{has ? `${format_count(waste!.largest_reusable_rect_width)} × ${format_count(waste!.largest_reusable_rect_height)} ${unit}` : '—'}</strong>
      </div>
      <div>
        <span>{translate('Sheet')}</span>
        <strong>{has ? waste!.largest_reusable_rect_sheet_index! + 1 : '—'}</strong>
      </div>
      {!waste && <p>{translate('Offcut data is unavailable in this saved result. Run optimization again.')}</p>}
    </div>
  );
}

export function HighlightedOffcutCaption({ waste, unit, sheetIndex }: { waste: ReusableWasteMetrics | null | undefined; unit: string; sheetIndex: number }) {
  useLanguage();
  if (!waste || waste.largest_reusable_rect_sheet_index === null) return null;
  if (waste.largest_reusable_rect_sheet_index === sheetIndex) {
    return (
      <p className="offcut-caption" aria-live="polite">
        {`${translate('Highlighted offcut')}: `}
        <strong>{format_offcut_area(waste.largest_reusable_rect_width, waste.largest_reusable_rect_height, unit)}</strong>
        {` · ${format_count(waste.largest_reusable_rect_width)} × ${format_count(waste.largest_reusable_rect_height)} ${unit}`}
      </p>
    );
  }
  return (
    <p className="offcut-caption" aria-live="polite">
      {translate('The largest offcut is on sheet {0}.', [waste.largest_reusable_rect_sheet_index + 1])}
    </p>
  );
}

export function MetricTile({ label, value, compact = false }: { label: string; value: ReactNode; compact?: boolean }) {
  return (
    <div className={`metric-tile${compact ? ' metric-tile--compact' : ''}`}>
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

interface SolutionMetricsProps {
  run: SolveJobResult;
  solution: SolveResultWire;
  algorithmLabel: string;
  refined: boolean;
  unit: string;
  // The order the run solved: names the parts a short layout leaves out.
  project?: Draft<NestingProjectWire>;
  // The time limit ended the first layout early (the job's remark says so).
  limitCut?: boolean;
}

// The advice of a result view whose layout the time limit ended early.
export const longer_limit_advice = 'Give the calculation a longer time limit.';

// How an unplaced-items notice goes on after its count: the shortage's advice, or the longer
// limit where the limit ended the first layout.
function unplaced_items_close(limitCut: boolean): string {
  if (!limitCut) return translate('items unplaced. This is not proof of infeasibility; try a longer profile or review the available stock.');
  return `${translate('items unplaced. This is not proof of infeasibility.')} ${translate(longer_limit_advice)}`;
}

export function SolutionMetrics({ run, solution, algorithmLabel, refined, unit, project, limitCut = false }: SolutionMetricsProps) {
  useLanguage();
  const m = solution.metrics;
  const missing = m.requested_part_count - m.placed_part_count;
  // a layout whose drawing is still being read has no placements to count yet
  const unplaced = missing > 0 && project && !is_read_in_part(solution) ? unplaced_parts(project, solution) : [];
  const certified = refined && run.optimality?.primary_objective_certified === true;
  const first = run.optimality?.first_certified_adapter_evaluation;
  const waste = run.refined_reusable_waste;
  const partial = short_of_parts_only(solution.validation);
  return (
    <section className="solution-metrics">
      <div className="solution-metrics__lead">
        <span className="solution-mark" aria-hidden="true">
          {refined ? 'R' : 'D'}
        </span>
        <div>
          <span className="eyebrow">{translate('Selected solution')}</span>
          <h2>{translate(algorithmLabel)}</h2>
          <p>{`${profile_search_text(run.profile)} ${m.placed_part_count} ${translate('parts placed')}`}</p>
        </div>
        <span className={`validation-pill ${solution.validation.valid || partial ? 'valid' : 'invalid'}${partial ? ' partial' : ''}`} title={certified ? translate('Minimum material cost and sheet count are proven. Cutting and offcut tie-breakers may still have alternatives.') : undefined}>
          {certified ? translate('Primary optimum') : solution.validation.valid ? translate('Validated') : partial ? translate('Validated partial layout') : translate('Invalid')}
        </span>
      </div>
      {missing > 0 && (
        <div className="notice notice--error unplaced-parts" role="alert">
          <p>{`${translate('Incomplete layout:')} ${format_count(missing)} ${unplaced_items_close(limitCut)}`}</p>
          {unplaced.length > 0 && <p>{translate('Unplaced parts: {0}', [unplaced_list_text(unplaced)])}</p>}
        </div>
      )}
      <details>
        <summary>{translate('Solve details')}</summary>
        <p>
          {(refined
            ? translate('{0} decoder evaluations · {1} profile · seed {2}', [format_count(run.decoder_evaluations), translate(run.profile), run.seed])
            : translate('Deterministic portfolio result · seed {0}', [run.seed])) +
            (certified && first ? translate(' · primary objective certified at adapter evaluation {0}', [first]) : '')}
        </p>
      </details>
      <div className="metric-grid">
        <MetricTile label={translate('Sheets')} value={format_count(m.used_sheet_count)} />
        <MetricTile label={translate('Cost units')} value={format_micros(m.material_cost_micros)} />
        <MetricTile label={translate('Utilization')} value={format_ppm_percent(m.utilization_ppm)} />
        <MetricTile label={translate('Waste area')} value={format_count(m.waste_area)} />
      </div>
      <details>
        <summary>{translate('Cutting & offcut details')}</summary>
        <div className="metric-grid metric-grid--compact">
          <MetricTile compact label={translate('Cut length')} value={format_count(m.estimated_cut_length ?? m.estimated_part_perimeter ?? 0)} />
          <MetricTile compact label={translate('Pierces')} value={format_count(m.pierce_count ?? m.placed_part_count)} />
          <MetricTile compact label={translate('Common line')} value={format_count(m.common_line_length ?? 0)} />
          <MetricTile compact label={translate('Remnants')} value={format_count(m.used_remnant_count ?? 0)} />
          <MetricTile compact label={translate('Cut time')} value={format_duration_ms(m.estimated_cut_time_ms ?? 0)} />
          {refined && waste && <MetricTile compact label={translate('Reusable area')} value={format_count(waste.reusable_area_score)} />}
          {refined && waste && <MetricTile compact label={translate('Largest offcut')} value={`${waste.largest_reusable_rect_width} × ${waste.largest_reusable_rect_height}`} />}
        </div>
      </details>
      {refined && <LargestOffcutSummary waste={waste} unit={unit} />}
    </section>
  );
}

// `limitCut`: the time limit ended the run's layout early (the job's remark says so).
export function SelectedRunView({
  run,
  onExportSvg,
  onExportJson,
  limitCut = false,
  busy,
  children,
}: {
  run: SelectedRun;
  onExportSvg: () => void;
  onExportJson: (file_name: string) => void;
  limitCut?: boolean;
  // an export or another action under way: "Export JSON" waits for it, as the other exports do
  busy: boolean;
  children?: ReactNode;
}) {
  useLanguage();
  const m = run.solution.metrics;
  const boxes = run.family === 'boxes';
  const placed = Number(m.packed_items ?? m.placed_part_count ?? 0);
  const requested = Number(m.requested_items ?? m.requested_part_count ?? 0);
  const valid = run.solution.validation.valid;
  // A layout short of parts only is valid as far as it goes; its SVG export is disabled for its
  // unplaced parts alone, and says so.
  const partial = short_of_parts_only(run.solution.validation);
  const label = translate(algorithm_label(run.algorithm));
  // the stored run, read again from the service: the view holds only what it shows
  const exportJson = () => onExportJson(`${run.project.id}-${run.algorithm}.json`);
  const external = run.external ? Object.fromEntries(Object.entries(run.external).filter(([k]) => k !== 'result' && k !== 'analysis')) : null;
  const entrance = m.entrance_free_volume;
  return (
    <section className="run-summary-card selected-run">
      <div className="result-toolbar">
        <span className="eyebrow">{`${label} ${translate('result')}`}</span>
        <span className={`validation-pill${partial ? ' partial' : valid ? '' : ' validation-pill--invalid'}`}>
          {translate(partial ? 'Validated partial layout' : !valid ? 'Invalid layout' : placed === requested ? 'Validated layout' : 'Validated partial layout')}
        </span>
        <button type="button" className="button button--secondary" disabled={busy} onClick={exportJson}>
          {translate('Export JSON')}
        </button>
        <button
          type="button"
          className="button button--secondary"
          disabled={!valid}
          title={partial ? translate('A layout with unplaced parts is not drawn as SVG; export JSON') : undefined}
          onClick={onExportSvg}
        >
          {translate('Export SVG')}
        </button>
      </div>
      <div className="metric-grid">
        <MetricTile label={translate(boxes ? 'Boxes placed' : 'Parts placed')} value={`${placed} / ${requested}`} />
        <MetricTile label={translate(boxes ? 'Containers' : 'Sheets')} value={format_count(Number((boxes ? m.used_containers : m.used_sheet_count) ?? 0))} />
        <MetricTile label={translate('Utilization')} value={`${format_fixed(Number(m.utilization_ppm ?? 0) / 10000, 1)}%`} />
        <MetricTile label={translate('Cost units')} value={format_decimal(Number(m.cost_micros ?? m.material_cost_micros ?? 0) / 1000000, 2)} />
        {boxes && (
          <MetricTile
            label={translate(entrance === null ? 'Legacy boundary space' : 'Free space at entrance')}
            value={`${format_fixed(Number(entrance ?? m.guaranteed_free_volume ?? 0) / 1e9, 3)} m³`}
          />
        )}
        <MetricTile label={translate('Runtime')} value={`${run.runtime_ms} ms`} />
      </div>
      {!valid && !partial && (
        <div className="notice notice--error">
          <p>{translate('The layout failed validation.')}</p>
          <ul>
            {run.solution.validation.errors.map((e, i) => (
              <li key={i}>{translate_native_message(e)}</li>
            ))}
          </ul>
          <p>{translate('Inspect the errors before using or exporting this layout.')}</p>
        </div>
      )}
      {placed < requested && (
        <p className="notice">{`${translate('The selected algorithm left')} ${format_count(requested - placed)} ${unplaced_items_close(limitCut)}`}</p>
      )}
      {!boxes && <LargestOffcutSummary waste={run.analysis?.waste} unit={run.project.unit ?? 'mm'} />}
      {children}
      <details>
        <summary>{translate('Run details')}</summary>
        <p>{`${translate('Only')} ${label} ${translate('was requested.')} ${format_count(run.decoder_evaluations)} ${translate('internal decoder evaluations. No Refined result is substituted.')}`}</p>
        {external && <pre>{JSON.stringify(external, null, 2)}</pre>}
      </details>
    </section>
  );
}

export function LabelledValue({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="labelled-value">
      <span>{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

// A table cell's number entry: what the cell holds when left, '' for an entry without a number,
// which the order check names.
// A cell of a scaled field (`places` decimals of a larger unit) holds and reports the smaller unit.
export function NumberCellInput({ label, value, onChange, step = '1', places, disabled = false }: { label: string; value: NumberEntry; onChange: (value: NumberEntry) => void; step?: string; places?: number; disabled?: boolean }) {
  return <NumberEntryInput className="compact-number" aria-label={label} min={0} step={step} places={places} value={value} disabled={disabled} onEntry={onChange} />;
}
