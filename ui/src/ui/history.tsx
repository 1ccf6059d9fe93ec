import { useEffect, useRef, useState } from 'react';
import { download_blob } from '../lib/drawing';
import { algorithm_label, error_text, format_date_time, format_decimal, stop_reason_label, type Family } from '../lib/format';
import { remark_sentence, translate, translate_native_message } from '../lib/i18n';
import { is_terminal, job_remark, type JobSnapshot, type RunContext, type RunHistoryEntry } from '../lib/records';
import { family_jobs, type NativeTransport } from '../lib/transport';
import { Modal } from './modal';
import { useLanguage } from './language';
import { get_job_for_family, load_run_input, remember_last_run } from './calculation';

interface Props {
  family: Family;
  transport: NativeTransport;
  projectId: string;
  disabled: boolean;
  followedJob: JobSnapshot | null;
  onOpen: (snapshot: JobSnapshot, context: RunContext) => Promise<void> | void;
}

const page_size = 25;

export function CalculationHistoryDialog({ family, transport, projectId, disabled, followedJob, onOpen }: Props) {
  useLanguage();
  const [open, setOpen] = useState(false);
  const [scope, setScope] = useState<'project' | 'all'>('project');
  const [offset, setOffset] = useState(0);
  const [reload, setReload] = useState(0);
  const [page, setPage] = useState<{ items: RunHistoryEntry[]; total: number }>({ items: [], total: 0 });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const loading = useRef(false);

  useEffect(() => {
    if (!open) return;
    let live = true;
    const load = () => {
      if (loading.current) return;
      loading.current = true;
      const query: Record<string, unknown> = scope === 'project' ? { project_id: projectId, offset, limit: page_size } : { offset, limit: page_size };
      transport
        .runHistory(family, query)
        .then((reply: { items: RunHistoryEntry[]; total: number }) => live && setPage(reply))
        .catch((e: unknown) => live && setError(error_text(e)))
        .finally(() => {
          loading.current = false;
        });
    };
    load();
    const timer = window.setInterval(load, 2000);
    return () => {
      live = false;
      window.clearInterval(timer);
      loading.current = false;
    };
  }, [open, scope, offset, family, transport, projectId, reload]);

  const act = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(error_text(e));
    } finally {
      setBusy(false);
    }
  };
  const followingOther = (id: string) => followedJob !== null && !is_terminal(followedJob.status) && followedJob.id !== id;
  const jobs = family_jobs(transport, family);
  const pages = Math.max(1, Math.ceil(page.total / page_size));
  const close = () => setOpen(false);

  return (
    <>
      <button
        type="button"
        className="button button--secondary"
        disabled={disabled}
        onClick={() => {
          setError(null);
          setReload((n) => n + 1);
          setOpen(true);
        }}
      >
        {translate('Calculation history')}
      </button>
      <Modal open={open} onClose={close} busy={busy} labelledBy="run-history-title" closeName={translate('Close history')} panelClass="dataset-modal__panel project-library run-history-panel" inertShells>
        <header className="dataset-modal__header">
          <h1 id="run-history-title">{translate('Calculation history')}</h1>
          <button type="button" className="icon-button" aria-label={translate('Close history')} disabled={busy} onClick={close}>
            ×
          </button>
        </header>
        <div className="project-library__body">
          {error && (
            <p className="project-library__error" role="alert">
              {translate_native_message(error)}
            </p>
          )}
          <label className="sidebar-field">
            <span>{translate('Show')}</span>
            <select
              value={scope}
              onChange={(e) => {
                setScope(e.target.value as 'project' | 'all');
                setOffset(0);
              }}
            >
              <option value="project">{translate('This project')}</option>
              <option value="all">{translate('All projects')}</option>
            </select>
          </label>
          {page.items.length === 0 ? (
            <p>{translate('No calculations found.')}</p>
          ) : (
            <div className="run-history-scroll">
              <table className="run-history-table">
                <thead>
                  <tr>
                    {['Project / date', 'Algorithm / profile', 'Time limit / elapsed', 'Status / reason', 'Actions'].map((h) => (
                      <th key={h}>{translate(h)}</th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {page.items.map((item) => {
                    const s = item.snapshot;
                    const active = !is_terminal(s.status);
                    // a completed job's word on its layout, or another job's failure
                    const remark = job_remark(s);
                    const details = remark !== null ? remark_sentence(remark) : s.error ? translate_native_message(s.error) : null;
                    const elapsed = s.started_at_ms === null || s.started_at_ms === undefined ? '—' : `${format_decimal(((s.finished_at_ms ?? Date.now()) - s.started_at_ms) / 1000, 2)} s`;
                    const limit = item.time_limit_seconds === null ? translate('Not recorded') : item.time_limit_seconds === 0 ? translate('No clock limit') : `${item.time_limit_seconds} s`;
                    return (
                      <tr key={s.id} data-job-id={s.id}>
                        <td>
                          {s.project_id}
                          <small>{format_date_time(s.submitted_at_ms)}</small>
                        </td>
                        <td>
                          {translate(algorithm_label(item.algorithm))}
                          <small>{translate(s.profile)}</small>
                        </td>
                        <td>
                          {limit}
                          <small>{elapsed}</small>
                        </td>
                        <td>
                          {translate(s.status)}
                          <small>{stop_reason_label(item)}</small>
                          {details && (
                            <details>
                              <summary>{translate('Details')}</summary>
                              {details}
                            </details>
                          )}
                        </td>
                        <td>
                          <div className="project-library__actions">
                            <button
                              type="button"
                              className="button button--secondary"
                              disabled={busy || !item.input_available || followingOther(s.id)}
                              title={item.input_available ? undefined : translate('This older run has no saved input snapshot. Its result can still be exported as JSON.')}
                              onClick={() =>
                                void act(async () => {
                                  const context = await load_run_input(transport, family, s.id);
                                  const snapshot = await get_job_for_family(transport, family, s.id);
                                  await onOpen(snapshot, context);
                                  remember_last_run(family, s.id);
                                  close();
                                })
                              }
                            >
                              {translate(active ? 'Follow calculation' : 'Open result')}
                            </button>
                            <button
                              type="button"
                              className="button button--quiet"
                              disabled={busy || !s.result_available}
                              onClick={() => void act(async () => download_blob(`${s.id}.json`, await jobs.document(s.id)))}
                            >
                              {translate('Export JSON')}
                            </button>
                            {active && (
                              <button
                                type="button"
                                className="button button--danger"
                                disabled={busy}
                                onClick={() =>
                                  void act(async () => {
                                    await jobs.cancel(s.id);
                                    setReload((n) => n + 1);
                                  })
                                }
                              >
                                {translate('Stop')}
                              </button>
                            )}
                          </div>
                          {!item.input_available && <small>{translate('Input snapshot unavailable')}</small>}
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          )}
          <div className="project-library__pagination">
            <button type="button" className="button button--quiet" disabled={offset === 0 || busy} onClick={() => setOffset(Math.max(0, offset - page_size))}>
              {translate('Previous')}
            </button>
            <span>{translate('Page {0} of {1}', [Math.floor(offset / page_size) + 1, pages])}</span>
            <button type="button" className="button button--quiet" disabled={offset + page_size >= page.total || busy} onClick={() => setOffset(offset + page_size)}>
              {translate('Next')}
            </button>
          </div>
        </div>
      </Modal>
    </>
  );
}
