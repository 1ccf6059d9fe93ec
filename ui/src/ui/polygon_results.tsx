import { memo, useEffect, useMemo, useState } from 'react';
import { download_text_file } from '../lib/drawing';
import { format_count, format_micros, format_ppm_percent } from '../lib/format';
import { translate, translate_native_message } from '../lib/i18n';
import {
  counter_text,
  geometry_time_ms,
  halve_decimal_text,
  orientation_angle,
  part_index,
  placement_colour,
  placement_path,
  polygon_search_status,
  polygon_sheet_file_name,
  polygon_sheet_svg,
} from '../lib/polygon';
import type { IrregularPackingAnalysis, IrregularSheetLayout, IrregularSolveJobResult, IrregularSolveResult, IrregularWasteMetrics, PolygonDraft } from '../lib/polygon_records';
import { drawn_size } from '../lib/order_numbers';
import type { ReusableWasteMetrics } from '../lib/records';
import { useLanguage } from './language';
import { EmptyLayout, HighlightedOffcutCaption, LargestOffcutSummary, LayoutNavigator, MetricTile } from './results';
import { is_read_in_part } from '../lib/json_stream';


// The offcut views read only the largest rectangle's figures, which the polygon waste carries under
// the same names.
const offcut_figures = (waste: IrregularWasteMetrics | null) => waste as unknown as ReusableWasteMetrics | null;

export function export_polygon_sheet_svg(project: PolygonDraft, layout: IrregularSolveResult, sheet: IrregularSheetLayout, analysis: IrregularPackingAnalysis | null): void {
  download_text_file(polygon_sheet_file_name(layout, sheet), polygon_sheet_svg(project, layout, sheet, analysis), 'image/svg+xml');
}

interface RunMetricsProps {
  run: IrregularSolveJobResult;
  solution: IrregularSolveResult;
  analysis: IrregularPackingAnalysis;
  selected: string;
  unit: string;
}

export function PolygonRunMetrics({ run, solution, analysis, selected, unit }: RunMetricsProps) {
  useLanguage();
  const m = solution.metrics ?? {};
  const waste = analysis?.waste ?? null;
  const diagnostics = run.search_diagnostics ?? {};
  const treePacker = selected === 'tree_packer' && run.tree_packer;
  const last =
    treePacker
      ? { label: 'Integer snaps', value: counter_text(treePacker.snapped_coordinate_count) }
      : selected === 'baseline'
        ? { label: 'Decoder', value: translate('Contact baseline') }
        : { label: 'Equivalent skipped', value: counter_text(diagnostics.equivalent_state_collapses) };
  return (
    <section className="polygon-run-metrics">
      <div className="metric-grid">
        <MetricTile label={translate('Parts placed')} value={`${counter_text(m.placed_part_count)} / ${counter_text(m.requested_part_count)}`} />
        <MetricTile label={translate('Sheets used')} value={counter_text(m.used_sheet_count)} />
        <MetricTile label={translate('Material utilization')} value={format_ppm_percent(Number(m.utilization_ppm ?? 0))} />
        <MetricTile label={translate('Cost units')} value={format_micros(Number(m.material_cost_micros ?? 0))} />
      </div>
      <LargestOffcutSummary waste={offcut_figures(waste)} unit={unit} />
      <details className="polygon-solve-details">
        <summary>{translate('Waste breakdown & solve details')}</summary>
        <div className="metric-grid metric-grid--compact">
          <MetricTile compact label={translate('Reusable area ({0}²)', [unit])} value={halve_decimal_text(waste?.reusable_area_score_twice)} />
          <MetricTile compact label={translate('Fragmented waste ({0}²)', [unit])} value={halve_decimal_text(waste?.fragmented_waste_area_twice)} />
          <MetricTile compact label={translate('Search status')} value={translate_native_message(polygon_search_status(run, selected))} />
          {selected === 'refined' && <MetricTile compact label={translate('Geometry time')} value={`${counter_text(geometry_time_ms(diagnostics))} ms`} />}
          <MetricTile compact label={translate(last.label)} value={last.value} />
        </div>
      </details>
    </section>
  );
}

interface LayoutViewProps {
  project: PolygonDraft;
  result: IrregularSolveResult;
  analysis: IrregularPackingAnalysis | null;
}

const zoom_step = 0.25;

// Drawn again only when its order, layout or analysis changes: a key elsewhere on the page
// leaves a drawing of thousands of parts as it is.
export const PolygonLayoutView = memo(function PolygonLayoutView({ project, result, analysis }: LayoutViewProps) {
  useLanguage();
  const [position, setPosition] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [zoom, setZoom] = useState(1);
  useEffect(() => {
    setPosition(0);
    setSelected(null);
    setZoom(1);
  }, [result]);
  const parts = useMemo(() => part_index(project), [project]);
  const sheets = result?.sheets ?? [];
  const shown = sheets[position] ? position : 0;
  const sheet = sheets[shown];
  if (!sheet) return <EmptyLayout reading={is_read_in_part(result)} text="No sheet layout was produced." />;
  const n = Number(sheet.sheet_index) + 1;
  const stock = (project?.stock ?? []).find((s) => s.id === sheet.stock_type_id);
  const waste = analysis?.waste ?? null;
  const offcut = waste && waste.largest_reusable_rect_sheet_index !== null && Number(waste.largest_reusable_rect_sheet_index) === Number(sheet.sheet_index) ? waste : null;
  const placement = (sheet.placements ?? []).find((p) => p.part_instance_id === selected) ?? null;
  const unit = project?.unit ?? '';
  const w = Number(sheet.width);
  const h = Number(sheet.height);
  const choose = (id: string) => setSelected(id);
  return (
    <div className="layout-card polygon-layout">
      <header className="layout-card__header">
        <div>
          <span className="eyebrow">{translate('Sheet layout')}</span>
          <h3>{`${translate('Sheet')} ${n} · ${sheet.width} × ${sheet.height} ${unit}`}</h3>
        </div>
        <div className="layout-tools">
          <button type="button" aria-label={translate('Zoom out')} disabled={zoom <= 0.5} onClick={() => setZoom((z) => Math.max(0.5, z - zoom_step))}>
            −
          </button>
          <button type="button" aria-label={translate('Reset zoom')} onClick={() => setZoom(1)}>
            {`${Math.round(zoom * 100)}%`}
          </button>
          <button type="button" aria-label={translate('Zoom in')} disabled={zoom >= 3} onClick={() => setZoom((z) => Math.min(3, z + zoom_step))}>
            +
          </button>
          <button type="button" onClick={() => export_polygon_sheet_svg(project, result, sheet, analysis)}>
            {translate('Export SVG')}
          </button>
        </div>
      </header>
      {sheets.length > 1 && (
        <LayoutNavigator
          kind="sheet"
          options={sheets.map((s) => ({ id: `${s.stock_type_id}-${s.sheet_index}`, label: translate('Sheet {0} · {1} parts', [Number(s.sheet_index) + 1, (s.placements ?? []).length]) }))}
          index={shown}
          onChange={(i) => {
            setPosition(i);
            setSelected(null);
          }}
        />
      )}
      <div className="polygon-stage">
        {/* a labelled group, not an image: an image would hide the part buttons inside it from screen readers */}
        <svg
          className="polygon-sheet"
          data-zoom={zoom}
          width={`${zoom * 100}%`}
          height={`${zoom * 100}%`}
          viewBox={`0 0 ${w} ${h}`}
          role="group"
          aria-label={translate('Polygon sheet {0}', [n])}
        >
          <rect className="sheet-outline" width={w} height={h} vectorEffect="non-scaling-stroke" />
          {/* the sheet's own frame, as the view box: y grows from the top edge, where the top margin lies */}
          <g className="polygon-sheet__frame">
            {stock && (
              <rect
                className="usable-outline"
                x={drawn_size(stock.margins.left)}
                y={drawn_size(stock.margins.top)}
                width={Math.max(0, w - drawn_size(stock.margins.left) - drawn_size(stock.margins.right))}
                height={Math.max(0, h - drawn_size(stock.margins.top) - drawn_size(stock.margins.bottom))}
                vectorEffect="non-scaling-stroke"
              />
            )}
            {offcut && (
              <g className="reusable-offcut">
                <rect x={offcut.largest_reusable_rect_x} y={offcut.largest_reusable_rect_y} width={offcut.largest_reusable_rect_width} height={offcut.largest_reusable_rect_height} vectorEffect="non-scaling-stroke" />
              </g>
            )}
            {(sheet.placements ?? []).map((p, i) => {
              const part = parts.get(p.part_type_id);
              if (!part) return null;
              const on = p.part_instance_id === selected;
              return (
                <g
                  key={`${p.part_instance_id}-${i}`}
                  className={`polygon-placement${on ? ' selected' : ''}`}
                  role="button"
                  tabIndex={0}
                  aria-pressed={on}
                  aria-label={p.part_instance_id}
                  onClick={() => choose(p.part_instance_id)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' || e.key === ' ') {
                      e.preventDefault();
                      choose(p.part_instance_id);
                    }
                  }}
                >
                  <path d={placement_path(part, p)} fill={placement_colour(i)} fillRule="evenodd" vectorEffect="non-scaling-stroke" />
                </g>
              );
            })}
          </g>
        </svg>
      </div>
      <HighlightedOffcutCaption waste={offcut_figures(waste)} unit={unit} sheetIndex={Number(sheet.sheet_index)} />
      <footer className="layout-card__footer">
        <span>{`${sheet.width} × ${sheet.height} ${unit}`}</span>
        <span>{`${format_count((sheet.placements ?? []).length)} ${translate('placements')}`}</span>
        <span>{sheet.stock_type_id}</span>
        <span>{sheet.source_remnant_id ?? translate('Purchased stock')}</span>
      </footer>
      {placement && (
        <div className="part-inspector" aria-live="polite">
          <span className="eyebrow">{translate('Selected part')}</span>
          <strong>{placement.part_instance_id}</strong>
          <dl>
            <dt>{translate('Type')}</dt>
            <dd>{placement.part_type_id}</dd>
            <dt>{translate('Orientation')}</dt>
            <dd>{`${orientation_angle(parts.get(placement.part_type_id), placement.orientation_id) / 1000}°`}</dd>
            <dt>{translate('Translation')}</dt>
            <dd>{`${placement.translation?.x}, ${placement.translation?.y}`}</dd>
            <dt>{translate('Order')}</dt>
            <dd>{placement.order_id ?? '—'}</dd>
          </dl>
        </div>
      )}
    </div>
  );
});
