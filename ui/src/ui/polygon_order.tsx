import { memo, useRef, useState, type CSSProperties } from 'react';
import { translate, translate_count, translate_native_message } from '../lib/i18n';
import {
  add_accepted_contours,
  geometry_file_format,
  max_geometry_bytes,
  polygon_points_text,
  quarter_turn_angles,
  ring_bounds,
  scale_entry_fault,
  toggle_orientation,
  warning_label,
  type ImportFormat,
  type PolygonPoint,
} from '../lib/polygon';
import type { GeometryImportReview, PolygonDraft, PolygonDraftPart } from '../lib/polygon_records';
import type { NativeTransport } from '../lib/transport';
import type { CalculationFlow } from './calculation_flow';
import { useLanguage } from './language';
import { useWindowedRows } from './windowed_rows';
import { NumberEntryInput } from './number_input';
import { checked_order, drawn_size, entry_fault, shown_size, stock_rules, type NumberEntry } from '../lib/order_numbers';


// A contour thumbnail in the order's frame (x to the right, y downwards), padded by `pad` on every side.
function ContourThumbnail({ ring, pad, label, className }: { ring: PolygonPoint[]; pad: number; label?: string; className: string }) {
  const b = ring_bounds(ring);
  return (
    <svg
      className={className}
      viewBox={`${b.minX - pad} ${b.minY - pad} ${Math.max(1, b.width + 2 * pad)} ${Math.max(1, b.height + 2 * pad)}`}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      {/* drawn as the contour's own coordinates, the frame an imported SVG document wrote them in */}
      <polygon points={polygon_points_text(ring)} />
    </svg>
  );
}

interface ReviewPanelProps {
  review: GeometryImportReview;
  accepted: ReadonlySet<number>;
  disabled: boolean;
  onAcceptedChange: (next: Set<number>) => void;
  onAdd: () => void;
}

export function ImportReviewPanel({ review, accepted, disabled, onAcceptedChange, onAdd }: ReviewPanelProps) {
  useLanguage();
  const contours = review.contours ?? [];
  const scale = review.record?.coordinate_scale ?? {};
  return (
    <div className="import-review">
      <div className="import-review__summary">
        <div>
          <strong>{contours.length}</strong> <span>{translate('normalized contours')}</span>
        </div>
        <div>
          <strong>{review.record?.source_unit ?? '—'}</strong> <span>{translate('detected source unit')}</span>
        </div>
        <div>
          <strong>{`${scale.numerator}/${scale.denominator}`}</strong> <span>{translate('exact target scale')}</span>
        </div>
      </div>
      <ul className="import-review__list">
        {contours.map((c, i) => {
          const on = accepted.has(i);
          return (
            <li key={i} className={on ? 'accepted' : 'rejected'}>
              <label>
                <input
                  type="checkbox"
                  checked={on}
                  disabled={disabled}
                  onChange={(e) => {
                    const next = new Set(accepted);
                    if (e.target.checked) next.add(i);
                    else next.delete(i);
                    onAcceptedChange(next);
                  }}
                />
                <ContourThumbnail ring={c.outer ?? []} pad={5} className="import-thumbnail" />
                <span>
                  <strong>{c.source_id}</strong>
                  <small>{`${translate_count((c.outer ?? []).length, '{0} vertex ·', '{0} vertices ·')} ${translate_count((c.warnings ?? []).length, '{0} warning', '{0} warnings')}`}</small>
                </span>
              </label>
            </li>
          );
        })}
      </ul>
      <footer className="import-review__footer">
        <span>{translate('Unchecked contours remain rejected and are not copied into the project.')}</span>
        <button type="button" className="button button--primary" disabled={disabled || accepted.size === 0} onClick={onAdd}>
          {`${translate('Add')} ${accepted.size} ${translate('accepted')}`}
        </button>
      </footer>
    </div>
  );
}

export function StockPreviewList({ project }: { project: PolygonDraft }) {
  useLanguage();
  return (
    <ul className="polygon-stock-list">
      {(project.stock ?? []).map((s, i) => {
        const m = s.margins ?? { left: 0, right: 0, top: 0, bottom: 0 };
        // sizes and margins the editor holds without a number draw nothing and print "—"
        const [w, h] = [drawn_size(s.width), drawn_size(s.height)];
        const [left, right, top, bottom] = [drawn_size(m.left), drawn_size(m.right), drawn_size(m.top), drawn_size(m.bottom)];
        const quantity =
          s.available_quantity === null || s.available_quantity === undefined
            ? translate('Unlimited stock')
            : typeof s.available_quantity === 'number' && entry_fault(s.available_quantity, stock_rules().quantity) === null
              ? translate_count(s.available_quantity, '{0} sheet', '{0} sheets')
              : '—';
        return (
          <li key={`${s.id}-${i}`}>
            <svg className="polygon-stock-preview" viewBox={`0 0 ${Math.max(1, w)} ${Math.max(1, h)}`} role="img" aria-label={translate('Stock preview {0}', [s.id])}>
              <rect className="stock-preview-sheet" width={w} height={h} vectorEffect="non-scaling-stroke" />
              <rect className="stock-preview-usable" x={left} y={top} width={Math.max(0, w - left - right)} height={Math.max(0, h - top - bottom)} vectorEffect="non-scaling-stroke" />
            </svg>
            <div>
              <span className="eyebrow">{translate('Available stock')}</span>
              <strong>{s.id}</strong>
              <span>{`${shown_size(s.width)} × ${shown_size(s.height)} ${project.unit} · ${quantity}`}</span>
              <span>{`${translate('Margins')} ${[m.left, m.top, m.right, m.bottom].map(shown_size).join('/')} ${project.unit}`}</span>
            </div>
          </li>
        );
      })}
    </ul>
  );
}

interface PartEditorProps {
  part: PolygonDraftPart;
  unit: string;
  disabled: boolean;
  onChange: (change: (part: PolygonDraftPart) => void) => void;
}

export function PolygonPartEditor({ part, unit, disabled, onChange }: PartEditorProps) {
  useLanguage();
  const outer: PolygonPoint[] = part.geometry?.kind === 'polygon' ? (part.geometry.outer ?? []) : [];
  const b = ring_bounds(outer);
  const name = part.label === '' || part.label === undefined ? part.id : part.label;
  const angles = new Set((part.allowed_orientations ?? []).map((o) => o.angle_mdeg));
  const caption = `${translate_count(outer.length, '{0} vertex ·', '{0} vertices ·')} ${b.width} × ${b.height} ${unit}`;
  return (
    <article className="polygon-part-editor">
      <ContourThumbnail ring={outer} pad={8} label={translate('{0} contour', [name])} className="polygon-part-thumbnail" />
      <div className="polygon-part-editor__fields">
        <label className="sidebar-field">
          <span>{translate('Label')}</span>
          <input
            type="text"
            value={part.label ?? ''}
            disabled={disabled}
            onChange={(e) => {
              const text = e.target.value;
              onChange((p) => {
                p.label = text;
              });
            }}
          />
        </label>
        <label className="sidebar-field">
          <span>{translate('Quantity')}</span>
          <NumberEntryInput
            min={1}
            step={1}
            value={part.quantity}
            disabled={disabled}
            onEntry={(entry) => {
              // kept as typed; the order check names a quantity the order cannot hold
              onChange((p) => {
                p.quantity = entry;
              });
            }}
          />
        </label>
        <p className="polygon-part-editor__caption" title={`${part.id} ${caption}`}>
          <strong>{part.id}</strong> {caption}
        </p>
        <fieldset className="orientation-group" disabled={disabled}>
          <legend>{translate('Allowed orientations')}</legend>
          {quarter_turn_angles.map((angle) => (
            <label key={angle}>
              <input
                type="checkbox"
                checked={angles.has(angle)}
                onChange={(e) => {
                  const on = e.target.checked;
                  onChange((p) => {
                    p.allowed_orientations = toggle_orientation(p.allowed_orientations ?? [], angle, on);
                  });
                }}
              />
              {`${angle / 1000}°`}
            </label>
          ))}
        </fieldset>
      </div>
    </article>
  );
}

// The part editors, in list order, as rows of cards; only the rows near the view are drawn whole
// (with the row that holds the focus). Every other row keeps its place and height and shows the
// ids and labels of its parts, so that scrolling, the browser's search of the page and the
// keyboard reach every part: a search or a key that lands in a row scrolls it into view, where
// it is drawn whole.
export function PolygonPartList({
  parts,
  unit,
  disabled,
  onPartChange,
}: {
  parts: ReadonlyArray<PolygonDraftPart>;
  unit: string;
  disabled: boolean;
  // Kept the same from one drawing to the next, so that a row whose parts are the same is not drawn again.
  onPartChange: (index: number, change: (part: PolygonDraftPart) => void) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const view = useWindowedRows(list, parts.length, { minColumnWidth: 300, gap: 12, overscan: 2, estimate: 170 });
  const { columns } = view;
  const rows = [];
  for (let r = 0, start = 0; start < parts.length; r += 1, start += columns) {
    const whole = (r >= view.first && r < view.last) || r === view.focused;
    rows.push(
      <PartRow
        key={r}
        row={r}
        parts={parts}
        start={start}
        columns={columns}
        whole={whole}
        height={whole ? 0 : view.rowHeight}
        unit={whole ? unit : ''}
        disabled={whole && disabled}
        onPartChange={onPartChange}
      />,
    );
  }
  return (
    <div className="polygon-part-list" ref={list} style={{ '--part-columns': columns } as CSSProperties} onFocus={view.onFocus} onBlur={view.onBlur}>
      {rows}
    </div>
  );
}

interface PartRowProps {
  row: number;
  parts: ReadonlyArray<PolygonDraftPart>;
  start: number;
  columns: number;
  whole: boolean;
  // The height a row not drawn whole keeps.
  height: number;
  unit: string;
  disabled: boolean;
  onPartChange: (index: number, change: (part: PolygonDraftPart) => void) => void;
}

// A row is drawn again only when one of its own parts changed, or how it is drawn.
const same_row = (a: PartRowProps, b: PartRowProps): boolean => {
  if (a.row !== b.row || a.start !== b.start || a.columns !== b.columns || a.whole !== b.whole || a.height !== b.height || a.unit !== b.unit || a.disabled !== b.disabled || a.onPartChange !== b.onPartChange) return false;
  for (let k = a.start; k < a.start + a.columns; k += 1) if (a.parts[k] !== b.parts[k]) return false;
  return true;
};

// Its editors follow the language themselves; a stand-in row has no text of the page's own.
const PartRow = memo(function PartRow({ row, parts, start, columns, whole, height, unit, disabled, onPartChange }: PartRowProps) {
  const own = parts.slice(start, start + columns);
  if (!whole) {
    return (
      <div className="polygon-part-row polygon-part-row--folded" data-row={row} style={{ height }}>
        {own.map((part, k) => (
          <span key={`${part.id}-${start + k}`} className="polygon-part-folded">
            <strong>{part.id}</strong>
            {part.label && part.label !== part.id ? ` ${part.label}` : ''}
          </span>
        ))}
      </div>
    );
  }
  return (
    <div className="polygon-part-row" data-row={row} data-whole="">
      {own.map((part, k) => (
        <PolygonPartEditor key={`${part.id}-${start + k}`} part={part} unit={unit} disabled={disabled} onChange={(change) => onPartChange(start + k, change)} />
      ))}
    </div>
  );
}, same_row);

export function ImportProvenanceList({ project }: { project: PolygonDraft }) {
  useLanguage();
  return (
    <section className="import-provenance">
      <span className="eyebrow">{translate('Persisted import provenance')}</span>
      {(project.imports ?? []).map((record, i) => (
        <div key={`${record.format}-${i}`} className="import-provenance__entry">
          <strong className="import-provenance__format">{String(record.format ?? '').replace(/_/g, ' ')}</strong>
          <span>{`${translate('scale')} ${record.coordinate_scale?.numerator}/${record.coordinate_scale?.denominator}${record.source_unit === null || record.source_unit === undefined ? '' : translate(' · source {0}', [record.source_unit])}`}</span>
          <ul>
            {(record.polygon_warnings ?? []).flatMap((entry, j) =>
              (entry.warnings ?? []).map((w, k) => <li key={`${j}-${k}`}>{`${entry.source_id}: ${translate_native_message(warning_label(w))}`}</li>),
            )}
          </ul>
        </div>
      ))}
    </section>
  );
}

// The shape import's state and steps: a loaded or pasted document, its exact scale, the review the
// service returns and the contours accepted from it, which become part types of the order.
export function useShapeImport({
  transport,
  flow,
  project,
  replace,
}: {
  transport: NativeTransport;
  flow: Pick<CalculationFlow<unknown>, 'setBusy' | 'setError' | 'setNotice' | 'showError'>;
  project: PolygonDraft;
  replace: (project: PolygonDraft) => void;
}) {
  const [format, setFormatState] = useState<ImportFormat>('svg_polygon');
  const [source, setSourceState] = useState('');
  const [numerator, setNumerator] = useState<NumberEntry>(1);
  const [denominator, setDenominator] = useState<NumberEntry>(1);
  const [reviewed, setReviewed] = useState<GeometryImportReview | null>(null);
  const [accepted, setAccepted] = useState<Set<number>>(new Set());
  // A review stands only for the document and format it was made of.
  const forget_review = () => {
    setReviewed(null);
    setAccepted(new Set());
  };
  return {
    format,
    source,
    numerator,
    denominator,
    reviewed,
    accepted,
    setAccepted,
    setNumerator,
    setDenominator,
    setFormat: (value: ImportFormat) => {
      setFormatState(value);
      forget_review();
    },
    setSource: (value: string) => {
      setSourceState(value);
      forget_review();
    },
    loadFile: async (input: HTMLInputElement) => {
      const chosen = input.files?.[0];
      input.value = '';
      if (!chosen) return;
      flow.setError(null);
      try {
        if (chosen.size > max_geometry_bytes) throw new Error('Geometry documents are limited to 8 MB');
        const detected = geometry_file_format(chosen.name);
        const text = await chosen.text();
        setFormatState(detected);
        setSourceState(text);
        forget_review();
        flow.setNotice(`${chosen.name} loaded; confirm the exact coordinate scale, then review`);
      } catch (e) {
        flow.showError(e);
      }
    },
    review: async () => {
      flow.setBusy(true);
      flow.setError(null);
      try {
        if (source.trim() === '') throw new Error('Paste or load SVG/DXF content first');
        const coordinate_scale = checked_order({ numerator, denominator }, (s) => scale_entry_fault(s.numerator, s.denominator));
        const reply = (await transport.reviewIrregularImport({ format, content: source, coordinate_scale })) as GeometryImportReview;
        setReviewed(reply);
        setAccepted(new Set((reply?.contours ?? []).map((_, i) => i)));
        flow.setNotice(`${(reply?.contours ?? []).length} contours normalized by geometry service`);
      } catch (e) {
        flow.showError(e);
      } finally {
        flow.setBusy(false);
      }
    },
    addAccepted: () => {
      if (!reviewed || accepted.size === 0) return;
      const count = accepted.size;
      replace(add_accepted_contours(project, reviewed, accepted));
      forget_review();
      setSourceState('');
      flow.setNotice(count === 1 ? `${count} reviewed contour added to the project` : `${count} reviewed contours added to the project`);
    },
  };
}

export type ShapeImport = ReturnType<typeof useShapeImport>;

// The "Import shapes" tool: the document, its format and scale, and its review.
export function ShapeImportTool({ shapes, locked, busy }: { shapes: ShapeImport; locked: boolean; busy: boolean }) {
  useLanguage();
  const file = useRef<HTMLInputElement>(null);
  const scaleFault = scale_entry_fault(shapes.numerator, shapes.denominator);
  return (
    <>
      <div className="polygon-tool__heading">
        <h3>{translate('SVG / DXF review')}</h3>
        <button type="button" className="button button--secondary" disabled={locked} onClick={() => file.current?.click()}>
          {translate('Load geometry')}
        </button>
        <input ref={file} type="file" accept="image/svg+xml,.svg,.dxf" hidden onChange={(e) => void shapes.loadFile(e.currentTarget)} />
      </div>
      <div className="field-grid field-grid--three">
        <label className="sidebar-field">
          <span>{translate('Format')}</span>
          <select
            value={shapes.format}
            disabled={locked}
            onChange={(e) => shapes.setFormat(e.target.value as ImportFormat)}
          >
            <option value="svg_polygon">{translate('SVG polygons')}</option>
            <option value="dxf_lw_polyline">{translate('DXF closed LWPOLYLINE')}</option>
          </select>
        </label>
        <label className="sidebar-field">
          <span>{translate('Scale numerator')}</span>
          <NumberEntryInput min={1} step={1} value={shapes.numerator} disabled={locked} onEntry={shapes.setNumerator} />
        </label>
        <label className="sidebar-field">
          <span>{translate('Scale denominator')}</span>
          <NumberEntryInput min={1} step={1} value={shapes.denominator} disabled={locked} onEntry={shapes.setDenominator} />
        </label>
      </div>
      {scaleFault && <p className="sidebar-validation">{translate_native_message(scaleFault)}</p>}
      <textarea
        className="polygon-source"
        aria-label={translate('SVG or DXF source content')}
        spellCheck={false}
        value={shapes.source}
        disabled={locked}
        placeholder={translate(shapes.format === 'svg_polygon' ? 'Paste an SVG document containing <polygon> contours…' : 'Paste an ASCII DXF document containing closed LWPOLYLINE entities…')}
        onChange={(e) => shapes.setSource(e.target.value)}
      />
      <div className="polygon-tool__actions">
        <span>{translate('Review the imported shapes before adding them to your order.')}</span>
        <button type="button" className="button button--primary" disabled={locked || shapes.source.trim() === '' || scaleFault !== null} onClick={() => void shapes.review()}>
          {busy ? translate('Reviewing…') : translate('Review geometry')}
        </button>
      </div>
      {shapes.reviewed && <ImportReviewPanel review={shapes.reviewed} accepted={shapes.accepted} disabled={locked} onAcceptedChange={shapes.setAccepted} onAdd={shapes.addAccepted} />}
    </>
  );
}
