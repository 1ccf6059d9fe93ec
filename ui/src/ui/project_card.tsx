import { useEffect, useRef, useState } from 'react';
import { convert_project_unit, parse_project_document, unit_labels } from '../lib/project';
import { download_result_json } from '../lib/drawing';
import { error_text, format_date_time, type Family } from '../lib/format';
import { translate, translate_native_message } from '../lib/i18n';
import type { NativeTransport } from '../lib/transport';
import type { ProjectLibraryEntry } from '../lib/records';
import { Modal } from './modal';
import { useLanguage } from './language';
import type { ProjectNaming } from './hooks';

const max_import_bytes = 2097152;

interface HistoryBinding {
  canUndo: boolean;
  canRedo: boolean;
  undo: () => void;
  redo: () => void;
}

interface ProjectCardProps {
  family: Family;
  transport: NativeTransport;
  project: any;
  projects: ReadonlyArray<{ id: string }>;
  disabled: boolean;
  dirty: boolean;
  naming: ProjectNaming;
  history: HistoryBinding;
  onSave: () => Promise<void>;
  onNew: (example: boolean) => void;
  onCopy: () => void;
  onImport: (project: any) => void;
  onEdit: (project: any) => void;
  onOpen: (id: string) => Promise<boolean>;
  onDelete: (id: string) => Promise<void>;
  onError: (error: unknown) => void;
  confirmDiscard: () => boolean;
}

export function ProjectCard(props: ProjectCardProps) {
  useLanguage();
  const { family, project, disabled, naming, history } = props;
  const file = useRef<HTMLInputElement>(null);
  const importFile = async (input: HTMLInputElement) => {
    const chosen = input.files?.[0];
    input.value = '';
    if (!chosen) return;
    if (!props.confirmDiscard()) return;
    try {
      if (chosen.size > max_import_bytes) throw new Error('Project JSON exceeds 2 MiB.');
      props.onImport(parse_project_document(family, await chosen.text()));
    } catch (error) {
      props.onError(error);
    }
  };
  return (
    <details className="settings-card project-card" open>
      <summary>
        {translate('Project')}
        <span className="accordion-arrow" />
      </summary>
      <div className="settings-body">
        <label className="sidebar-field">
          <span>{translate('Project name')}</span>
          <input type="text" value={naming.name} placeholder={project.id} maxLength={120} disabled={disabled} onChange={(e) => naming.setName(e.target.value)} />
        </label>
        {!('items' in project) && <UnitChangeDialog project={project} onChange={props.onEdit} disabled={disabled} />}
        <div className="sidebar-button-grid">
          <button type="button" className="button button--primary" disabled={disabled} onClick={() => props.onSave().catch(props.onError)}>
            {translate('Save')}
          </button>
          <button type="button" className="button button--secondary" disabled={disabled} onClick={() => props.onNew(false)}>
            {translate('New empty project')}
          </button>
        </div>
        <details className="advanced-options">
          <summary>{translate('More project actions')}</summary>
          <div className="sidebar-button-grid">
            <button type="button" className="button button--quiet" disabled={disabled} onClick={() => props.onNew(true)}>
              {translate('Use example')}
            </button>
            <button type="button" className="button button--quiet" disabled={disabled} onClick={props.onCopy}>
              {translate('Create copy')}
            </button>
            <button type="button" className="button button--secondary" disabled={disabled} onClick={() => file.current?.click()}>
              {translate('Import project')}
            </button>
            <button type="button" className="button button--secondary" disabled={disabled} onClick={() => download_result_json(project, `${project.id}.json`)}>
              {translate('Export project')}
            </button>
          </div>
        </details>
        <div className="sidebar-button-grid">
          <button type="button" className="button button--quiet" disabled={disabled || !history.canUndo} onClick={history.undo}>
            {translate('Undo edit')}
          </button>
          <button type="button" className="button button--quiet" disabled={disabled || !history.canRedo} onClick={history.redo}>
            {translate('Redo edit')}
          </button>
        </div>
        <input ref={file} type="file" accept="application/json,.json" hidden onChange={(e) => void importFile(e.currentTarget)} />
        <ProjectManagerDialog
          family={family}
          transport={props.transport}
          projects={props.projects}
          currentId={project.id}
          dirty={props.dirty}
          disabled={disabled}
          onOpen={props.onOpen}
          onDelete={props.onDelete}
        />
        <p className="field-help">{translate('Starting optimization saves the current project. Generated orders stay as drafts until saved or run.')}</p>
      </div>
    </details>
  );
}

export function UnitChangeDialog({ project, onChange, disabled }: { project: any; onChange: (p: any) => void; disabled: boolean }) {
  useLanguage();
  const [target, setTarget] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const close = () => {
    setTarget(null);
    setError(null);
  };
  const run = (exact: boolean) => {
    if (!target) return;
    if (!exact && !window.confirm(translate('Keep the numbers and change their physical meaning?'))) return;
    try {
      onChange(convert_project_unit(project, target, exact));
      close();
    } catch (e) {
      setError(error_text(e));
    }
  };
  return (
    <>
      <label className="sidebar-field unit-selector">
        <span>{translate('Unit')}</span>
        <select
          value={project.unit}
          disabled={disabled}
          onChange={(e) => {
            if (e.target.value !== project.unit) {
              setTarget(e.target.value);
              setError(null);
            }
          }}
        >
          {Object.entries(unit_labels).map(([code, label]) => (
            <option key={code} value={code}>
              {translate(label)}
            </option>
          ))}
        </select>
      </label>
      <Modal open={target !== null} onClose={close} labelledBy="unit-change-title" closeName={translate('Cancel')} panelClass="dataset-modal__panel project-library">
        <header className="dataset-modal__header">
          <h1 id="unit-change-title">{translate('Change measurement unit')}</h1>
        </header>
        <div className="project-library__body">
          <p>{translate('Convert from {0} to {1}. Exact conversion preserves physical dimensions; reinterpretation changes their physical size.', [project.unit, target ?? ''])}</p>
          {error && (
            <p className="notice notice--error" role="alert">
              {translate_native_message(error)}
            </p>
          )}
          <div className="project-library__actions">
            <button type="button" className="button button--quiet" onClick={close}>
              {translate('Cancel')}
            </button>
            <button type="button" className="button button--primary" onClick={() => run(true)}>
              {translate('Convert dimensions exactly')}
            </button>
            <button type="button" className="button button--secondary" onClick={() => run(false)}>
              {translate('Keep numbers, reinterpret unit')}
            </button>
          </div>
        </div>
      </Modal>
    </>
  );
}

interface ManagerProps {
  family: Family;
  transport: NativeTransport;
  projects: ReadonlyArray<{ id: string }>;
  currentId: string;
  dirty: boolean;
  disabled: boolean;
  onOpen: (id: string) => Promise<boolean>;
  onDelete: (id: string) => Promise<void>;
}

const page_size = 25;

export function ProjectManagerDialog({ family, transport, projects, currentId, dirty, disabled, onOpen, onDelete }: ManagerProps) {
  useLanguage();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [archive, setArchive] = useState(false);
  const [sort, setSort] = useState<'updated' | 'name'>('updated');
  const [offset, setOffset] = useState(0);
  const [page, setPage] = useState<{ items: ProjectLibraryEntry[]; total: number }>({ items: [], total: 0 });
  const [reload, setReload] = useState(0);
  const [selection, setSelection] = useState<ProjectLibraryEntry[]>([]);
  const [confirming, setConfirming] = useState<ProjectLibraryEntry[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const known = projects.some((p) => p.id === currentId);
  const saveState = known ? (dirty ? 'Unsaved changes' : 'Saved') : 'Unsaved draft';

  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoading(true);
    const timer = window.setTimeout(() => {
      transport
        .projectPage(family, { search, archived: archive, sort, offset, limit: page_size })
        .then((reply: { items: ProjectLibraryEntry[]; total: number }) => {
          if (!live) return;
          setPage(reply);
          if (offset > 0 && offset >= reply.total) setOffset(Math.max(0, offset - page_size));
        })
        .catch((e: unknown) => live && setError(error_text(e)))
        .finally(() => live && setLoading(false));
    }, 150);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [open, search, archive, sort, offset, reload, family, transport]);

  const close = () => {
    setOpen(false);
    setSelection([]);
    setConfirming(null);
    setError(null);
  };
  const batch = async (entries: ProjectLibraryEntry[], action: (entry: ProjectLibraryEntry) => Promise<unknown>, isDelete: boolean) => {
    setBusy(true);
    setError(null);
    const failed: ProjectLibraryEntry[] = [];
    const lines: string[] = [];
    for (const entry of entries) {
      try {
        await action(entry);
      } catch (e) {
        failed.push(entry);
        lines.push(`${entry.name}: ${translate_native_message(error_text(e))}`);
      }
    }
    setSelection(failed);
    setConfirming(isDelete && failed.length > 0 ? failed : null);
    setError(lines.length > 0 ? lines.join('\n') : null);
    setReload((n) => n + 1);
    setBusy(false);
  };
  const archiveEntries = (entries: ProjectLibraryEntry[]) => batch(entries, (e) => transport.updateProjectMetadata(family, e.id, { archived: !archive }), false);
  const selected = (id: string) => selection.some((s) => s.id === id);
  const pages = Math.max(1, Math.ceil(page.total / page_size));

  return (
    <>
      <p className="project-save-state" role="status">
        {translate(saveState)}
      </p>
      <button
        type="button"
        className="button button--secondary"
        disabled={disabled}
        onClick={() => {
          setSearch('');
          setOffset(0);
          setReload((n) => n + 1);
          setOpen(true);
        }}
      >
        {translate('Manage projects')}
      </button>
      <Modal open={open} onClose={close} busy={busy} labelledBy="project-library-title" closeName={translate('Close project manager')} panelClass="dataset-modal__panel project-library" inertShells>
        <header className="dataset-modal__header">
          <div>
            <h1 id="project-library-title">{translate('Saved projects')}</h1>
            <span>{translate('Projects: {0}', [page.total])}</span>
          </div>
          <button type="button" className="icon-button" aria-label={translate('Close project manager')} disabled={busy} onClick={close}>
            ×
          </button>
        </header>
        <div className="project-library__body">
          {error && (
            <p className="project-library__error" role="alert">
              {error}
            </p>
          )}
          {confirming ? (
            <div className="project-library__confirm">
              <h2>{translate('Delete selected projects permanently?')}</h2>
              <ul>
                {confirming.map((e) => (
                  <li key={e.id}>{`${e.name} (${e.id})`}</li>
                ))}
              </ul>
              <p>{translate('This permanently deletes the saved project and all its calculation results, including other algorithms. Inventory remnants are kept. This cannot be undone.')}</p>
              {dirty && confirming.some((e) => e.id === currentId) && <p>{translate('Unsaved changes in this project will also be discarded.')}</p>}
              <div className="project-library__actions">
                <button
                  type="button"
                  className="button button--quiet"
                  autoFocus
                  onClick={() => {
                    setConfirming(null);
                    setError(null);
                  }}
                >
                  {translate('Cancel')}
                </button>
                <button type="button" className="button button--danger" disabled={busy} onClick={() => void batch(confirming, (e) => onDelete(e.id), true)}>
                  {busy ? translate('Working…') : translate('Delete permanently')}
                </button>
              </div>
            </div>
          ) : (
            <>
              <label className="sidebar-field">
                <span>{translate('Search projects')}</span>
                <input
                  type="search"
                  value={search}
                  disabled={busy}
                  onChange={(e) => {
                    setSearch(e.target.value);
                    setOffset(0);
                  }}
                />
              </label>
              <div className="project-library__filters">
                <label>
                  <span>{translate('Show')}</span>
                  <select
                    value={archive ? 'archive' : 'active'}
                    disabled={busy}
                    onChange={(e) => {
                      setArchive(e.target.value === 'archive');
                      setOffset(0);
                      setSelection([]);
                    }}
                  >
                    <option value="active">{translate('Active projects')}</option>
                    <option value="archive">{translate('Archive')}</option>
                  </select>
                </label>
                <label>
                  <span>{translate('Sort by')}</span>
                  <select
                    value={sort}
                    onChange={(e) => {
                      setSort(e.target.value as 'updated' | 'name');
                      setOffset(0);
                    }}
                  >
                    <option value="updated">{translate('Last modified')}</option>
                    <option value="name">{translate('Project name')}</option>
                  </select>
                </label>
              </div>
              {selection.length > 0 && (
                <div className="project-library__actions">
                  <span>{translate('Selected: {0}', [selection.length])}</span>
                  <button type="button" className="button button--secondary" disabled={busy} onClick={() => void archiveEntries(selection)}>
                    {archive ? translate('Restore from archive') : translate('Archive selected')}
                  </button>
                  <button type="button" className="button button--quiet" disabled={busy} onClick={() => setConfirming(selection)}>
                    {translate('Delete selected')}
                  </button>
                </div>
              )}
              {loading && <p>{translate('Loading…')}</p>}
              {!loading && page.items.length === 0 && <p>{search !== '' ? translate('No matching projects.') : translate('No saved projects yet.')}</p>}
              <ul className="project-library__list">
                {page.items.map((entry) => (
                  <li key={entry.id}>
                    <label className="project-library__selection">
                      <input
                        type="checkbox"
                        aria-label={translate('Select project {0}', [entry.id])}
                        checked={selected(entry.id)}
                        onChange={(e) => setSelection((s) => (e.target.checked ? [...s, entry] : s.filter((x) => x.id !== entry.id)))}
                      />
                    </label>
                    <div className="project-library__name">
                      <strong>{entry.name}</strong>
                      <span>{entry.id}</span>
                      <small>{`${format_date_time(entry.updated_at_ms)} · ${translate('{0} pieces', [entry.part_count])}`}</small>
                      {entry.id === currentId && <em>{translate('Current project')}</em>}
                    </div>
                    <div className="project-library__actions">
                      <button
                        type="button"
                        className="button button--secondary"
                        aria-label={translate('Open project {0}', [entry.id])}
                        disabled={loading || busy}
                        onClick={async () => {
                          setBusy(true);
                          try {
                            if (await onOpen(entry.id)) close();
                          } catch (e) {
                            setError(error_text(e));
                          } finally {
                            setBusy(false);
                          }
                        }}
                      >
                        {translate('Open')}
                      </button>
                      <button
                        type="button"
                        className="button button--quiet"
                        aria-label={archive ? `${translate('Restore')} ${entry.id}` : translate('Archive project {0}', [entry.id])}
                        disabled={loading || busy}
                        onClick={() => void archiveEntries([entry])}
                      >
                        {archive ? translate('Restore') : translate('Archive')}
                      </button>
                      <button type="button" className="button button--quiet" aria-label={translate('Delete project {0}', [entry.id])} disabled={loading || busy} onClick={() => setConfirming([entry])}>
                        {translate('Delete')}
                      </button>
                    </div>
                  </li>
                ))}
              </ul>
              <div className="project-library__pagination">
                <button type="button" className="button button--quiet" disabled={offset === 0 || loading || busy} onClick={() => setOffset(Math.max(0, offset - page_size))}>
                  {translate('Previous')}
                </button>
                <span>{translate('Page {0} of {1}', [Math.floor(offset / page_size) + 1, pages])}</span>
                <button type="button" className="button button--quiet" disabled={offset + page_size >= page.total || loading || busy} onClick={() => setOffset(offset + page_size)}>
                  {translate('Next')}
                </button>
              </div>
            </>
          )}
        </div>
      </Modal>
    </>
  );
}
