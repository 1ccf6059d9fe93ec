// The frame every workspace fills: the shell with its top bar, the sidebar's collapsible setup, the
// main area with the draft notice, header, view tabs and run settings, the project cards and the
// start-up load. Each workspace brings its own editor, results and texts.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { is_connection_error, type ConnectionState } from '../lib/connection';
import { error_text, type Family } from '../lib/format';
import { translate, translate_native_message } from '../lib/i18n';
import type { JobSnapshot, RunContext } from '../lib/records';
import type { NativeTransport } from '../lib/transport';
import { CalculationSettingsView } from './calculation';
import type { CalculationFlow } from './calculation_flow';
import { CalculationHistoryDialog } from './history';
import { useNarrowScreen, useReconnectNotice, useRetriedLoad, type DraftRecovery, type ProjectNaming, type UnsavedChangeTracker } from './hooks';
import { useLanguage } from './language';
import { ProjectCard } from './project_card';
import type { project_handlers } from './project_handlers';
import { TopBar, ViewTabs, WorkspaceHeader, type WorkspaceMode } from './shell';
import { DatasetCard, DraftRecoveryNotice } from './workspace_cards';

type ProjectCardHandlers = ReturnType<typeof project_handlers>;

interface ProjectCardsProps {
  handlers: ProjectCardHandlers;
  naming: ProjectNaming;
  history: { canUndo: boolean; canRedo: boolean; undo: () => void; redo: () => void };
  onSave: () => Promise<void>;
  // Busy alone holds the history; busy or a running job holds the project and its dataset.
  busy: boolean;
  locked: boolean;
  job: JobSnapshot | null;
  onOpenRun: (snapshot: JobSnapshot, context: RunContext) => Promise<void>;
  dataset: { count: number; noun: string; onEdit: () => void; onRandomFactory: () => void };
}

// The cards every workspace opens its sidebar with: the project, its calculation history, its dataset.
export function ProjectCards({ handlers, naming, history, onSave, busy, locked, job, onOpenRun, dataset }: ProjectCardsProps) {
  return (
    <>
      <ProjectCard {...handlers} disabled={locked} naming={naming} history={history} onSave={onSave} />
      <CalculationHistoryDialog family={handlers.family} transport={handlers.transport} projectId={handlers.project.id} disabled={busy} followedJob={job} onOpen={onOpenRun} />
      <DatasetCard count={dataset.count} noun={dataset.noun} disabled={locked} onEdit={dataset.onEdit} onRandomFactory={dataset.onRandomFactory} />
    </>
  );
}

// The summary line of the nesting workspaces' sidebar: what runs or is shown, and the profile.
export function SetupSummary({ eyebrow, label, profile }: { eyebrow: string; label: string; profile: string }) {
  useLanguage();
  return (
    <summary>
      <span className="eyebrow">{translate(eyebrow)}</span>
      {` ${translate(label)} · ${translate(profile)}`}
    </summary>
  );
}

// The sidebar of the nesting workspaces: the heading over columns of cards, the run action with
// what blocks a start under it, then whatever the workspace adds.
export function SetupColumns({ columns, action, problem, children }: { columns: ReactNode[]; action: ReactNode; problem: string | null; children?: ReactNode }) {
  useLanguage();
  return (
    <>
      <span className="eyebrow">{translate('Configure your run')}</span>
      <h2>{translate('Optimization setup')}</h2>
      <div className="sidebar-columns">
        {columns.map((column, i) => (
          <div className="sidebar-column" key={i}>
            {column}
          </div>
        ))}
      </div>
      <div className="sidebar-action">
        {action}
        {problem && <p className="sidebar-validation">{translate_native_message(problem)}</p>}
      </div>
      {children}
    </>
  );
}

interface WorkspaceFrameProps {
  // The shell's classes.
  className: string;
  topBar: { mode: WorkspaceMode; onSwitch: () => void; onUsePacking?: () => void; disabled: boolean };
  connection: ConnectionState;
  // The sidebar's summary line (shown on narrow screens) and what the sidebar holds.
  summary: ReactNode;
  sidebar: ReactNode;
  main: { id: string; className: string };
  header: { family?: string; order: [string, string]; results: [string, string] };
  family: Family;
  transport: NativeTransport;
  flow: Pick<CalculationFlow<unknown>, 'view' | 'job' | 'setView' | 'result' | 'selectedRun' | 'running' | 'submittingAt'>;
  projectId: string;
  draft: DraftRecovery;
  locked: boolean;
  // The main area's own content, under the run settings.
  children: ReactNode;
  // What follows the main area: the narrow screen's run bar and the dialogs.
  after?: ReactNode;
}

export function WorkspaceFrame({ className, topBar, connection, summary, sidebar, main, header, family, transport, flow, projectId, draft, locked, children, after }: WorkspaceFrameProps) {
  useLanguage();
  const narrow = useNarrowScreen();
  const mainRef = useRef<HTMLElement>(null);
  const { view, job } = flow;
  // A new view or another order starts at the top.
  useEffect(() => {
    mainRef.current?.scrollTo?.({ top: 0 });
  }, [view, projectId]);
  const [title, description] = view === 'order' ? header.order : header.results;
  return (
    <div className={className}>
      <TopBar mode={topBar.mode} connection={connection.connection} onSwitch={topBar.onSwitch} onUsePacking={topBar.onUsePacking} disabled={topBar.disabled} />
      <aside className="sidebar controls-panel">
        <details className="mobile-controls-shell" open={!narrow}>
          {summary}
          {sidebar}
        </details>
      </aside>
      <main className={main.className} id={main.id} tabIndex={-1} ref={mainRef}>
        <DraftRecoveryNotice recovery={draft} disabled={locked} />
        <WorkspaceHeader family={header.family} title={translate(title)} description={translate(description)} projectId={view === 'results' && job ? job.project_id : projectId} />
        <ViewTabs value={view} onChange={flow.setView} hasResult={flow.result !== null || flow.selectedRun !== null} running={flow.running || flow.submittingAt !== null} />
        {view === 'results' && <CalculationSettingsView family={family} transport={transport} job={job} />}
        {children}
      </main>
      {after}
    </div>
  );
}

// How a family meets a failing start-up load: every failure shown as it comes (boxes), or
// connection errors left to the connection monitor, cleared once the load succeeds, with a notice
// whenever the service reconnects (rectangles, polygons).
export type StartupRule = 'show_every_failure' | 'quiet_connection_errors';

interface StartupLoadOptions<P, X> {
  family: Family;
  transport: NativeTransport;
  connection: ConnectionState;
  tracker: UnsavedChangeTracker;
  flow: Pick<CalculationFlow<unknown>, 'showError' | 'setError' | 'setNotice'>;
  rule: StartupRule;
  // The stored project of an id, read for the workspace.
  read: (id: string) => Promise<P>;
  setSaved: (list: P[]) => void;
  // Makes the newest stored project the current one (nothing unsaved stands in its way).
  adopt: (project: P) => void;
  // Loaded at the same time and taken with the project (the rectangle remnants).
  alongside?: { load: () => Promise<X>; take: (value: X) => void };
}

// The start-up load: once the service is online, the newest stored project of the family, retried
// every 750 ms while it fails. Returns whether it has succeeded.
export function useStartupLoad<P extends { id: string }, X = undefined>(o: StartupLoadOptions<P, X>): boolean {
  const [loaded, setLoaded] = useState(false);
  const quiet = o.rule === 'quiet_connection_errors';
  useRetriedLoad(
    o.connection.connection,
    loaded,
    o.transport,
    () =>
      Promise.all([
        o.transport.projectPage(o.family, { limit: 1 }).then((page: { items: { id: string }[] }) => (page.items[0] ? o.read(page.items[0].id) : null)),
        o.alongside ? o.alongside.load() : Promise.resolve(undefined as X),
      ]),
    ([stored, extra]: [P | null, X]) => {
      o.setSaved(stored ? [stored] : []);
      o.alongside?.take(extra);
      if (stored && !o.tracker.hasUnsavedChanges()) {
        o.tracker.markLoaded(stored);
        o.adopt(stored);
      }
      setLoaded(true);
      if (quiet) o.flow.setError((e) => (e && is_connection_error(e) ? null : e));
    },
    (e: unknown) => {
      if (!quiet || !is_connection_error(error_text(e))) o.flow.showError(e);
    },
  );
  // 0 never announces: the rule without the notice never passes a count.
  useReconnectNotice(quiet ? o.connection.recoveryCount : 0, o.flow.setError, o.flow.setNotice);
  return loaded;
}
