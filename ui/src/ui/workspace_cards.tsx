import type { ReactNode } from 'react';
import { format_count, format_date_time } from '../lib/format';
import { remark_sentence, translate, translate_native_message } from '../lib/i18n';
import { is_incomplete_layout_notice } from '../lib/rectangle';
import type { DraftRecovery } from './hooks';
import { LocalizedError, useLanguage } from './language';

// Cards that every workspace places on its screen.

// A collapsible card of the sidebar. `badge` follows the title in the summary (the dataset's count).
export function SettingsCard({
  title,
  open = false,
  form = false,
  section,
  badge,
  children,
}: {
  title: string;
  open?: boolean;
  form?: boolean;
  section?: string;
  badge?: string;
  children: ReactNode;
}) {
  useLanguage();
  return (
    <details className="settings-card" data-sidebar-section={section} open={open}>
      <summary>
        {badge === undefined ? translate(title) : `${translate(title)} `}
        {badge !== undefined && <span>{badge}</span>}
        <span className="accordion-arrow" />
      </summary>
      <div className={form ? 'settings-body settings-form' : 'settings-body'}>{children}</div>
    </details>
  );
}

// `count` is null while a quantity holds no number the order can count.
export function DatasetCard({ count, noun, onEdit, onRandomFactory, disabled, children }: { count: number | null; noun: string; onEdit: () => void; onRandomFactory: () => void; disabled: boolean; children?: ReactNode }) {
  useLanguage();
  return (
    <SettingsCard title="Dataset" section="dataset" badge={`${count ?? '—'} ${translate(noun)}`} open>
      <div className="sidebar-button-grid">
        <button type="button" className="button button--secondary" disabled={disabled} onClick={onEdit}>
          {translate('Edit dataset')}
        </button>
        <button type="button" className="button button--secondary" disabled={disabled} onClick={onRandomFactory}>
          {translate('Random Factory')}
        </button>
      </div>
      <p className="field-help">{translate('Edit your order or generate an editable sample. Generation does not save or start a solver.')}</p>
      {children}
    </SettingsCard>
  );
}

export function NextStepCard({ onOrder }: { onOrder: () => void }) {
  useLanguage();
  return (
    <section className="next-step-card">
      <span className="eyebrow">{translate('Your next step')}</span>
      <h2>{translate('A better fit starts here.')}</h2>
      <p>{translate('Review the stock and parts in your order, choose a search profile and start optimization. Your layouts will appear here.')}</p>
      <button type="button" className="button button--primary" onClick={onOrder}>
        {translate('Review order')} <span aria-hidden="true">↗</span>
      </button>
    </section>
  );
}

// A null value is a count the order cannot give yet (a quantity holds no number): "—".
export function SummaryTile({ label, value }: { label: string; value: number | string | null }) {
  return (
    <div className="summary-tile">
      <span>{label}</span>
      <strong>{typeof value === 'number' ? format_count(value) : (value ?? '—')}</strong>
    </div>
  );
}

// Said where the user edits while two drafts wait: the newest edits are not kept until one is decided.
export function UnkeptEditsNotice() {
  useLanguage();
  return (
    <p className="notice notice--warning unkept-edits" role="status">
      {translate('Restore or discard a waiting recovery to keep these edits')}
    </p>
  );
}

export function DraftRecoveryNotice({ recovery, disabled }: { recovery: DraftRecovery; disabled: boolean }) {
  useLanguage();
  return (
    <>
      {recovery.pending.map(({ key, record }) => (
        <section className="notice draft-recovery" role="status" key={key}>
          <h2>{translate('Recover an unsaved project?')}</h2>
          <p>{`${record.name === '' ? record.project.id : record.name} · ${format_date_time(record.saved_at)}`}</p>
          <button type="button" className="button button--primary" disabled={disabled} onClick={() => recovery.restore(key)}>
            {translate('Restore draft')}
          </button>
          <button type="button" className="button button--quiet" disabled={disabled} onClick={() => recovery.discard(key)}>
            {translate('Discard recovery')}
          </button>
        </section>
      ))}
      {recovery.unkept && <UnkeptEditsNotice />}
      {recovery.error && (
        <p className="notice notice--error" role="alert">
          {translate_native_message(recovery.error)}
          {recovery.unreadable && (
            <button type="button" className="button button--quiet" disabled={disabled} onClick={() => recovery.discard()}>
              {translate('Discard recovery')}
            </button>
          )}
        </p>
      )}
    </>
  );
}


// The workspace's one line of news: an error outranks a notice; dismissing clears both. `lines`
// is the box workspace's form: the error and the notice each on a line of its own with that class
// (the error's with "--error" added), and nothing to dismiss. A `remark` notice is the job's word
// on a layout that leaves parts out, said as a sentence and, in the bar, as a warning.
export function NoticeBar({ notice, error, onDismiss, lines, remark = false }: { notice: string | null; error: string | null; onDismiss?: () => void; lines?: string; remark?: boolean }) {
  useLanguage();
  const said = notice === null ? '' : remark ? remark_sentence(notice) : translate_native_message(notice);
  if (lines) {
    return (
      <>
        {error && (
          <p className={`${lines} ${lines}--error`} role="alert">
            {translate_native_message(error)}
          </p>
        )}
        {notice && (
          <p className={lines} role="status">
            {said}
          </p>
        )}
      </>
    );
  }
  if (!notice && !error) return null;
  return (
    <div className={error ? 'notice notice--error' : remark || is_incomplete_layout_notice(notice) ? 'notice notice--warning' : 'notice'} role="status">
      <span>{error ? <LocalizedError message={error} /> : said}</span>
      <button type="button" className="icon-button" aria-label={translate('Dismiss notification')} onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}

// What a run button says and allows while a calculation runs: the nesting workspaces' "Stop",
// always offered, unless a workspace gives its own (the box workspace's "Cancel safely").
export interface StopAction {
  label: string;
  disabled: boolean;
}

// Start while nothing runs, Stop while a calculation does. `runClass` marks the button as the
// workspace's run action (none for the box workspace's narrow bar).
export function RunButton({
  label,
  running,
  disabled,
  onStart,
  onStop,
  stop = { label: 'Stop', disabled: false },
  runClass = 'run-button',
}: {
  label: string;
  running: boolean;
  disabled: boolean;
  onStart: () => void;
  onStop: () => void;
  stop?: StopAction;
  runClass?: string;
}) {
  useLanguage();
  const marked = runClass === '' ? '' : ` ${runClass}`;
  return running ? (
    <button type="button" className={`button button--danger${marked}`} disabled={stop.disabled} onClick={onStop}>
      {translate(stop.label)}
    </button>
  ) : (
    <button type="button" className={`button button--primary${marked}`} disabled={disabled} onClick={onStart}>
      {translate(label)}
    </button>
  );
}

// The narrow screen's run bar: what runs or is shown, its sheets and utilization once there are
// figures (else the profile, or `status` where the workspace says what is going on), and the run
// button.
export function MobileRunBar({ heading, figures, profile, status, children }: { heading: string; figures: [string, string] | null; profile: string; status?: string; children: ReactNode }) {
  useLanguage();
  return (
    <div className="mobile-run-bar">
      <div>
        <strong>{translate(heading)}</strong>
        <span>{status !== undefined ? translate(status) : figures ? translate('{0} sheets · {1}', figures) : translate('{0} profile', [translate(profile)])}</span>
      </div>
      {children}
    </div>
  );
}
