import { useState } from 'react';
import { translate, translate_native_message } from '../lib/i18n';
import type { MachineConfig, NestingProjectWire, PartType, Remnant, StockSheetType } from '../lib/records';
import { Modal } from './modal';
import { checked_order, rectangle_part_instances, remnant_entry_fault, type Draft, type NumberEntry } from '../lib/order_numbers';
import { NumberEntryInput } from './number_input';
import { useLanguage } from './language';
import { UnkeptEditsNotice } from './workspace_cards';

export type EditorSection = 'general' | 'stock' | 'parts' | 'machine' | 'remnants';

export function slug_from_label(label: string, old_id: string): string {
  const slug = label.toLowerCase().trim().replace(/[^a-z0-9]+/g, '-').replace(/^-/, '').replace(/-$/, '');
  return slug === '' ? old_id : slug;
}

export function text_or_null(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export const new_stock_row = (n: number): StockSheetType => ({
  id: `stock-${n + 1}`,
  material_id: null,
  width: 2440,
  height: 1220,
  available_quantity: null,
  cost_micros: 0,
  margins: { left: 0, right: 0, top: 0, bottom: 0 },
  grain_direction: 'none',
  source_remnant_id: null,
});

export const new_part_row = (n: number): PartType => ({
  id: `part-${n + 1}`,
  material_id: null,
  label: `Part ${n + 1}`,
  width: 100,
  height: 100,
  quantity: 1,
  rotation_allowed: true,
  grain_direction: 'none',
  order_id: null,
});

const default_machine: Draft<MachineConfig> = { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 };

// A labelled number input that reports what was typed when it is left: the number (not clamped to
// `min`, so a typed -5 is -5) or '' when it holds none. The order checks refuse what the order
// cannot hold, naming the field.
// A scaled field (`places` decimals of a larger unit) holds and reports the smaller unit.
export function NumberField({ label, value, min, step = 1, places, disabled, onChange }: { label: string; value: NumberEntry | null; min: number; step?: number; places?: number; disabled?: boolean; onChange: (v: NumberEntry) => void }) {
  return (
    <label className="sidebar-field">
      <span>{label}</span>
      <NumberEntryInput value={value} min={min} step={step} places={places} disabled={disabled} onEntry={onChange} />
    </label>
  );
}

// 0 means unlimited or not set in the fields that say so.
const zero_as_null = (entry: NumberEntry) => (entry === 0 ? null : entry);

const grain_options = (labels: [string, string, string]) =>
  (['none', 'along_width', 'along_height'] as const).map((value, i) => (
    <option key={value} value={value}>
      {translate(labels[i])}
    </option>
  ));

export function DatasetEditorSection({ section, project, disabled = false, onChange }: { section: EditorSection; project: Draft<NestingProjectWire>; disabled?: boolean; onChange: (p: Draft<NestingProjectWire>) => void }) {
  useLanguage();
  const machine = project.machine ?? default_machine;
  const setStock = (i: number, change: Partial<Draft<StockSheetType>>) => onChange({ ...project, stock: project.stock.map((s, k) => (k === i ? { ...s, ...change } : s)) });
  const setPart = (i: number, change: Partial<Draft<PartType>>) => onChange({ ...project, parts: project.parts.map((p, k) => (k === i ? { ...p, ...change } : p)) });
  const setMachine = (change: Partial<typeof machine>) => onChange({ ...project, machine: { ...machine, ...change } });
  const heading = (eyebrow: string, title: string, description: string, action?: [string, () => void]) => (
    <header className="dataset-editor-heading">
      <span className="eyebrow">{translate(eyebrow)}</span>
      <h2>{translate(title)}</h2>
      <p>{translate(description)}</p>
      {action && (
        <button type="button" className="button button--secondary" disabled={disabled} onClick={action[1]}>
          {translate(action[0])}
        </button>
      )}
    </header>
  );
  if (section === 'general') {
    return (
      <section className="dataset-editor-section">
        {heading('Project', 'General order settings', 'Identity, measurement unit, and global spacing used by every decoder.')}
        <div className="field-grid field-grid--three">
          <label className="sidebar-field">
            <span>{translate('Project ID')}</span>
            <input type="text" value={project.id} disabled={disabled} onChange={(e) => onChange({ ...project, id: e.target.value })} />
          </label>
          <label className="sidebar-field">
            <span>{translate('Unit')}</span>
            <input type="text" value={project.unit} readOnly />
            <small>{translate('Change units in the Project panel.')}</small>
          </label>
          <NumberField label={translate('Kerf / spacing')} value={project.kerf} min={0} disabled={disabled} onChange={(kerf) => onChange({ ...project, kerf: kerf })} />
        </div>
      </section>
    );
  }
  if (section === 'stock') {
    return (
      <section className="dataset-editor-section">
        {heading('Material', 'Stock sheets', 'Available sizes, price, margins, material identity, and stock grain.', ['+ Add stock type', () => onChange({ ...project, stock: [...project.stock, new_stock_row(project.stock.length)] })])}
        <div className="stock-editor-grid">
          {project.stock.map((s, i) => (
            <article className="editor-card stock-editor-card" key={i}>
              <div className="editor-card__topline">
                <span className="item-index">{`${translate('Stock')} ${i + 1}`}</span>
                <input className="inline-title" aria-label={translate('Stock {0} identifier', [i + 1])} value={s.id} disabled={disabled} onChange={(e) => setStock(i, { id: e.target.value })} />
                <button
                  type="button"
                  className="icon-button"
                  aria-label={translate('Remove stock {0}', [s.id])}
                  disabled={disabled || project.stock.length <= 1}
                  onClick={() => onChange({ ...project, stock: project.stock.filter((_, k) => k !== i) })}
                >
                  ×
                </button>
              </div>
              <div className="field-grid field-grid--three">
                <label className="sidebar-field">
                  <span>{translate('Material ID')}</span>
                  <input value={s.material_id ?? ''} placeholder="birch-18mm" disabled={disabled} onChange={(e) => setStock(i, { material_id: text_or_null(e.target.value) })} />
                </label>
                <label className="sidebar-field">
                  <span>{translate('Grain')}</span>
                  <select value={s.grain_direction} disabled={disabled} onChange={(e) => setStock(i, { grain_direction: e.target.value })}>
                    {grain_options(['No restriction', 'Along width', 'Along height'])}
                  </select>
                </label>
                <NumberField label={translate('Quantity (0 = unlimited)')} value={s.available_quantity ?? 0} min={0} disabled={disabled} onChange={(v) => setStock(i, { available_quantity: zero_as_null(v) })} />
                <NumberField label={translate('Width')} value={s.width} min={1} disabled={disabled} onChange={(width) => setStock(i, { width: width })} />
                <NumberField label={translate('Height')} value={s.height} min={1} disabled={disabled} onChange={(height) => setStock(i, { height: height })} />
                <NumberField label={translate('Cost units')} value={s.cost_micros} min={0} step={0.01} places={6} disabled={disabled} onChange={(v) => setStock(i, { cost_micros: v })} />
                <NumberField label={translate('Horizontal margin')} value={s.margins.left} min={0} disabled={disabled} onChange={(v) => setStock(i, { margins: { ...s.margins, left: v, right: v } })} />
                <NumberField label={translate('Vertical margin')} value={s.margins.top} min={0} disabled={disabled} onChange={(v) => setStock(i, { margins: { ...s.margins, top: v, bottom: v } })} />
              </div>
            </article>
          ))}
        </div>
      </section>
    );
  }
  if (section === 'parts') {
    return (
      <section className="dataset-editor-section">
        {heading('Cut list', 'Required parts', 'Every quantity expands into stable part instances before optimization.', ['+ Add part type', () => onChange({ ...project, parts: [...project.parts, new_part_row(project.parts.length)] })])}
        <div className="part-table-wrap part-table-wrap--modal">
          <table className="part-table">
            <thead>
              <tr>
                {['Part', 'Material', 'Width', 'Height', 'Qty', 'Grain', 'Order', 'Rotate'].map((h) => (
                  <th key={h}>{translate(h)}</th>
                ))}
                <th aria-label={translate('Actions')} />
              </tr>
            </thead>
            <tbody>
              {project.parts.map((p, i) => (
                <tr key={i}>
                  <td>
                    <input aria-label={translate('Part {0} label', [i + 1])} value={p.label} disabled={disabled} onChange={(e) => setPart(i, { label: e.target.value, id: slug_from_label(e.target.value, p.id) })} />
                    <span className="cell-caption">{p.id}</span>
                  </td>
                  <td>
                    <input value={p.material_id ?? ''} placeholder="any" disabled={disabled} onChange={(e) => setPart(i, { material_id: text_or_null(e.target.value) })} />
                  </td>
                  {(['width', 'height', 'quantity'] as const).map((key) => (
                    <td key={key}>
                      <NumberEntryInput className="compact-number" min={1} aria-label={`${p.label} ${translate(key === 'quantity' ? 'Qty' : key === 'width' ? 'Width' : 'Height')}`} value={p[key]} disabled={disabled} onEntry={(entry) => setPart(i, { [key]: entry })} />
                    </td>
                  ))}
                  <td>
                    <select aria-label={translate('{0} grain direction', [p.label])} value={p.grain_direction} disabled={disabled} onChange={(e) => setPart(i, { grain_direction: e.target.value })}>
                      {grain_options(['Any', 'Width', 'Height'])}
                    </select>
                  </td>
                  <td>
                    <input value={p.order_id ?? ''} placeholder="order" disabled={disabled} onChange={(e) => setPart(i, { order_id: text_or_null(e.target.value) })} />
                  </td>
                  <td>
                    <label className="switch">
                      <input type="checkbox" aria-label={translate('Allow rotation for {0}', [p.label])} checked={p.rotation_allowed} disabled={disabled} onChange={(e) => setPart(i, { rotation_allowed: e.target.checked })} />
                    </label>
                  </td>
                  <td>
                    <button type="button" className="icon-button" aria-label={translate('Remove {0}', [p.label])} disabled={disabled || project.parts.length <= 1} onClick={() => onChange({ ...project, parts: project.parts.filter((_, k) => k !== i) })}>
                      ×
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </section>
    );
  }
  return (
    <section className="dataset-editor-section">
      {heading('Machine', 'Cutting policy', 'Manufacturing rules and timing assumptions used in result scoring.')}
      <div className="machine-policy-grid">
        <label className="option-card">
          <input type="checkbox" checked={machine.require_guillotine} disabled={disabled} onChange={(e) => setMachine({ require_guillotine: e.target.checked })} />
          <strong>{translate('Guillotine only')}</strong>
          <span>{translate('Reject layouts without a complete recursive cut sequence.')}</span>
        </label>
        <label className="option-card">
          <input type="checkbox" checked={machine.allow_common_line} disabled={disabled} onChange={(e) => setMachine({ allow_common_line: e.target.checked })} />
          <strong>{translate('Common-line cutting')}</strong>
          <span>{translate('Credit exactly shared rectangular edges in cut metrics.')}</span>
        </label>
      </div>
      <div className="field-grid field-grid--three machine-number-grid">
        <NumberField label={translate('Cut speed ({0}/min)', [project.unit])} value={machine.cut_speed_units_per_minute ?? 0} min={0} disabled={disabled} onChange={(v) => setMachine({ cut_speed_units_per_minute: zero_as_null(v) })} />
        <NumberField label={translate('Pierce time (ms)')} value={machine.pierce_time_ms} min={0} disabled={disabled} onChange={(v) => setMachine({ pierce_time_ms: v })} />
      </div>
    </section>
  );
}

const empty_remnant = (): Remnant => ({ id: '', material_id: '', width: 1000, height: 500, quantity: 1, grain_direction: 'none', metadata: {} });

export function MaterialInventoryPanel({ remnants, selectedIds, onSelectionChange, onSave }: { remnants: Remnant[]; selectedIds: string[]; onSelectionChange: (ids: string[]) => void; onSave: (r: Remnant) => Promise<void> }) {
  useLanguage();
  const [form, setForm] = useState<Remnant>(empty_remnant);
  const [saving, setSaving] = useState(false);
  const fault = remnant_entry_fault(form);
  const add = async () => {
    if (form.id.trim() === '' || form.material_id.trim() === '' || fault !== null) return;
    setSaving(true);
    try {
      await onSave(checked_order(form, remnant_entry_fault));
      setForm((f) => ({ ...f, id: '', quantity: 1 }));
    } catch {
      // the workspace shows the refusal; the form keeps what was typed
    } finally {
      setSaving(false);
    }
  };
  return (
    <section className="inventory-panel">
      <div className="section-heading">
        <span className="eyebrow">{translate('Inventory')}</span>
        <h2>{translate('Reusable remnants')}</h2>
      </div>
      <div className="remnant-form">
        <label className="sidebar-field">
          <span>ID</span>
          <input value={form.id} placeholder="R-2026-001" onChange={(e) => setForm({ ...form, id: e.target.value })} />
        </label>
        <label className="sidebar-field">
          <span>{translate('Material')}</span>
          <input value={form.material_id} placeholder="birch-18mm" onChange={(e) => setForm({ ...form, material_id: e.target.value })} />
        </label>
        {(['width', 'height', 'quantity'] as const).map((key) => (
          <label className="sidebar-field" key={key}>
            <span>{translate(key === 'width' ? 'Width' : key === 'height' ? 'Height' : 'Quantity')}</span>
            <NumberEntryInput min={1} value={form[key]} onEntry={(entry) => setForm((f) => ({ ...f, [key]: entry }))} />
          </label>
        ))}
        <label className="sidebar-field">
          <span>{translate('Grain')}</span>
          <select value={form.grain_direction} onChange={(e) => setForm({ ...form, grain_direction: e.target.value })}>
            {grain_options(['No restriction', 'Along width', 'Along height'])}
          </select>
        </label>
        <button type="button" className="button button--primary" disabled={saving || form.id === '' || form.material_id === '' || fault !== null} onClick={() => void add()}>
          {saving ? translate('Saving…') : translate('Add remnant')}
        </button>
        {fault !== null && <small className="sidebar-validation">{translate_native_message(fault)}</small>}
      </div>
      <div className="remnant-list">
        {remnants.length === 0 ? (
          <p className="muted-copy">{translate('No reusable remnants have been stored yet.')}</p>
        ) : (
          remnants.map((r) => (
            <article key={r.id}>
              <label className="inventory-select">
                <input
                  type="checkbox"
                  checked={selectedIds.includes(r.id)}
                  onChange={(e) => onSelectionChange(e.target.checked ? [...selectedIds, r.id] : selectedIds.filter((id) => id !== r.id))}
                />
                <strong>{r.id}</strong>
              </label>
              <span>{`${r.material_id} · ${r.grain_direction.replace(/_/g, ' ')}`}</span>
              <strong>{`${r.width} × ${r.height}`}</strong>
              <span>{`${translate('qty')} ${r.quantity}`}</span>
            </article>
          ))
        )}
      </div>
    </section>
  );
}

interface DatasetEditorDialogProps {
  open: boolean;
  section: EditorSection;
  project: Draft<NestingProjectWire>;
  remnants: Remnant[];
  selectedRemnantIds: string[];
  disabled: boolean;
  onSectionChange: (s: EditorSection) => void;
  onProjectChange: (p: Draft<NestingProjectWire>) => void;
  onRemnantSelectionChange: (ids: string[]) => void;
  onSaveRemnant: (r: Remnant) => Promise<void>;
  onSave: () => void;
  onClose: () => void;
  // The edits are not kept for recovery while two drafts wait.
  unkept?: boolean;
}

export function DatasetEditorDialog(props: DatasetEditorDialogProps) {
  useLanguage();
  const { project, section } = props;
  const cards: [EditorSection, string, string, string | number][] = [
    ['general', 'General', 'Project and units', project.unit],
    ['stock', 'Stock', 'Material sheets', project.stock.length],
    ['parts', 'Parts', 'Cut list', rectangle_part_instances(project.parts) ?? '—'],
    ['machine', 'Machine', 'Cutting policy', project.machine?.require_guillotine ? 'G' : translate('Free')],
  ];
  return (
    <Modal open={props.open} onClose={props.onClose} labelledBy="dataset-editor-title" closeName={translate('Close dataset editor')} panelClass="dataset-modal__panel">
      <header className="dataset-modal__header">
        <div>
          <span className="eyebrow">{translate('Project data')}</span>
          <h1 id="dataset-editor-title">{translate(section === 'remnants' ? 'Material inventory' : 'Dataset Editor')}</h1>
          <span className="project-reference">{project.id}</span>
        </div>
        <button type="button" className="icon-button icon-button--large" aria-label={translate('Close dataset editor')} onClick={props.onClose}>
          ×
        </button>
      </header>
      {section !== 'remnants' && (
        <nav className="dataset-section-switcher" aria-label={translate('Dataset editor sections')}>
          {cards.map(([key, label, caption, count]) => (
            <button type="button" key={key} className={`dataset-section-card${key === section ? ' active' : ''}`} onClick={() => props.onSectionChange(key)}>
              <span>{translate(label)}</span>
              <strong>{count}</strong>
              <small>{translate(caption)}</small>
            </button>
          ))}
        </nav>
      )}
      <div className="dataset-modal__content">
        {props.unkept && section !== 'remnants' && <UnkeptEditsNotice />}
        {section === 'remnants' ? (
          <MaterialInventoryPanel remnants={props.remnants} selectedIds={props.selectedRemnantIds} onSelectionChange={props.onRemnantSelectionChange} onSave={props.onSaveRemnant} />
        ) : (
          <DatasetEditorSection section={section} project={project} disabled={props.disabled} onChange={props.onProjectChange} />
        )}
      </div>
      <footer className="dataset-modal__footer">
        <span>{translate('Changes stay in the draft until the project is saved or optimization starts.')}</span>
        <button type="button" className="button button--quiet" onClick={props.onClose}>
          {translate('Close')}
        </button>
        <button type="button" className="button button--primary" disabled={props.disabled} onClick={props.onSave}>
          {translate('Save project')}
        </button>
      </footer>
    </Modal>
  );
}
