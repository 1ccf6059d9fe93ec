import { useEffect, useState, type ReactNode } from 'react';
import { error_text } from '../lib/format';
import { translate, translate_native_message } from '../lib/i18n';
import { random_factory_options, random_factory_presets, type Geometry, type Preset, type RandomFactoryOptions } from '../lib/random_factory';
import { Modal } from './modal';
import { DraftNumberInput } from './number_input';
import { useLanguage } from './language';
import { read_number, type PageLanguage } from '../lib/number_text';

interface Props {
  open: boolean;
  geometry?: Geometry;
  disabled: boolean;
  onGenerate: (options: RandomFactoryOptions) => Promise<unknown>;
  onClose: () => void;
}

// A typed whole number within the safe range is kept (raised to the floor); anything else is the
// floor, a thousands group of the language it was typed in included, without a word.
function field_value(text: string, language: PageLanguage, floor: number): number {
  const n = read_number(text, language);
  if (n === '' || !Number.isSafeInteger(n)) return floor;
  return Math.max(floor, n);
}

export function RandomFactoryDialog({ open, geometry = 'polygons', disabled, onGenerate, onClose }: Props) {
  useLanguage();
  const [options, setOptions] = useState<RandomFactoryOptions>(() => random_factory_options('small', undefined, geometry));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!open) {
      setBusy(false);
      setError(null);
    }
  }, [open]);
  const rect = geometry === 'rectangles';
  const quantity_max = Math.max(options.quantity_max, options.quantity_min);
  const locked = disabled || busy;
  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      await onGenerate({ ...options, quantity_max, ...(rect ? { concave_percent: 0 } : {}) });
    } catch (e) {
      setError(error_text(e));
    } finally {
      setBusy(false);
    }
  };
  const fields: [string, keyof RandomFactoryOptions, number, number | undefined][] = [
    ['Seed', 'seed', 1, 4294967295],
    ['Part types', 'part_type_count', 1, rect ? 128 : 32],
    ['Stock width', 'stock_width', 200, undefined],
    ['Stock height', 'stock_height', 200, undefined],
    ['Quantity min', 'quantity_min', 1, 20],
    ['Quantity max', 'quantity_max', options.quantity_min, 20],
    ['Part size min', 'minimum_part_size', 10, undefined],
    ['Part size max', 'maximum_part_size', options.minimum_part_size, undefined],
  ];
  if (!rect) fields.push(['Concave share (%)', 'concave_percent', 0, 100]);
  return (
    <FactoryDialogFrame
      open={open}
      busy={busy}
      titleId="random-factory-title"
      eyebrow="Explore a new order"
      description={rect ? 'Generate rectangular parts and sheet stock.' : 'Generate polygon parts and sheet stock.'}
      onClose={onClose}
      onSubmit={() => void submit()}
      error={error ? translate_native_message(error) : null}
      footerNote="The generated project becomes a normal editable unsaved draft."
      submitDisabled={locked}
      submitLabel="Generate order"
    >
      <div className="random-factory-presets" role="group" aria-label={translate('Factory size preset')}>
        {(['small', 'medium', 'large'] as Preset[]).map((preset) => {
          const values = random_factory_presets[geometry][preset];
          return (
            <button type="button" key={preset} className={options.preset === preset ? 'active' : ''} disabled={locked} onClick={() => setOptions(random_factory_options(preset, options.seed, geometry))}>
              <strong>{translate(preset)}</strong>
              <span>{`${values.part_type_count} ${translate('types ·')} ${values.quantity_min}–${values.quantity_max} ${translate('each')}`}</span>
            </button>
          );
        })}
      </div>
      <div className="random-factory-grid">
        {fields.map(([label, key, floor, cap]) => (
          <label className="sidebar-field" key={key}>
            <span>{translate(label)}</span>
            <DraftNumberInput
              min={floor}
              max={cap}
              disabled={locked}
              value={key === 'quantity_max' ? quantity_max : (options[key] as number)}
              onCommit={(text, language) => {
                let v = field_value(text, language, floor);
                if (key === 'concave_percent') v = Math.min(100, v);
                setOptions((current) => ({ ...current, [key]: v }));
              }}
            />
          </label>
        ))}
      </div>
      <div className="random-factory-preview" role="status">
        <span>{`${options.part_type_count} ${translate('part types')}`}</span>
        <span>{`${options.part_type_count * options.quantity_min}–${options.part_type_count * quantity_max} ${translate('instances')}`}</span>
        <span>{rect ? `90° ${translate('rotation allowed')}` : `${options.concave_percent}% ${translate('concave target')}`}</span>
        <span>{`${options.seed} ${translate('deterministic seed')}`}</span>
      </div>
      <p className="random-factory-note">
        {`${translate(rect ? 'Create repeatable rectangular orders with varied sizes and quantities.' : 'Create a mix of rectangles, chamfered parts, L shapes and U shapes.')} ${translate('Use the same seed to reproduce an order. You can edit every generated part before solving.')}`}
      </p>
    </FactoryDialogFrame>
  );
}

interface FrameProps {
  open: boolean;
  busy: boolean;
  titleId: string;
  eyebrow: string;
  description: string;
  onClose: () => void;
  onSubmit: () => void;
  // Already in the reader's language.
  error: ReactNode;
  footerNote: string;
  submitDisabled: boolean;
  submitLabel: string;
  children: ReactNode;
}

// The dialog every Random Factory stands in: heading, the error, the family's own fields, and
// Cancel / Generate.
export function FactoryDialogFrame({ open, busy, titleId, eyebrow, description, onClose, onSubmit, error, footerNote, submitDisabled, submitLabel, children }: FrameProps) {
  useLanguage();
  return (
    <Modal
      open={open}
      onClose={onClose}
      busy={busy}
      labelledBy={titleId}
      closeName={translate('Close Random Factory')}
      overlayClass="dataset-modal random-factory-modal"
      panelClass="dataset-modal__panel random-factory-panel"
      form
      onSubmit={onSubmit}
    >
      <header className="dataset-modal__header">
        <div>
          <span className="eyebrow">{translate(eyebrow)}</span>
          <h1 id={titleId}>{translate('Random Factory')}</h1>
          <p>{translate(description)}</p>
        </div>
        <button type="button" className="icon-button icon-button--large" aria-label={translate('Close Random Factory')} disabled={busy} onClick={onClose}>
          ×
        </button>
      </header>
      <div className="dataset-modal__content">
        {error && (
          <p className="notice notice--error" role="alert">
            {error}
          </p>
        )}
        {children}
      </div>
      <footer className="dataset-modal__footer">
        <span>{translate(footerNote)}</span>
        <button type="button" className="button button--quiet" disabled={busy} onClick={onClose}>
          {translate('Cancel')}
        </button>
        <button type="submit" className="button button--primary" disabled={submitDisabled}>
          {busy ? translate('Generating…') : translate(submitLabel)}
        </button>
      </footer>
    </Modal>
  );
}
