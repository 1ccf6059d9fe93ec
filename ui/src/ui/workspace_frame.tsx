// The frame every workspace fills: the shell with its top bar, the sidebar's collapsible setup, the
// main area with the draft notice, header, view tabs and run settings, the project cards and the
// start-up load. Each workspace brings its own editor, results and texts.
import { Fragment, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { is_connection_error, type ConnectionState } from '../lib/connection';
import { error_text, type Family } from '../lib/format';
import { translate, translate_native_message } from '../lib/i18n';
import type { NativeTransport } from '../lib/transport';
import { CalculationSettingsView, useLastRunReopen, useRememberLastRun } from './calculation';
import type { CalculationFlow } from './calculation_flow';
import { CalculationHistoryDialog } from './history';
import {
  project_exists,
  useDraftRecovery,
  useEditHistory,
  useNarrowScreen,
  useProjectNaming,
  useReconnectNotice,
  useRetriedLoad,
  useUnsavedChangeTracker,
  type DraftRecovery,
  type ProjectNaming,
  type UnsavedChangeTracker,
} from './hooks';
import { useLanguage } from './language';
import { ProjectCard } from './project_card';
import type { project_handlers } from './project_handlers';
import { TopBar, ViewTabs, WorkspaceHeader, type WorkspaceMode } from './shell';
import { DatasetCard, DraftRecoveryNotice } from './workspace_cards';

// What the project card and the draft notice work with: the project's name, its unsaved state, its
// edit history and its draft, one set per workspace.
export interface ProjectFacilities {
  naming: ProjectNaming;
  tracker: UnsavedChangeTracker;
  history: ReturnType<typeof useEditHistory>;
  draft: DraftRecovery;
}

interface FacilityOptions<P> {
  family: Family;
  transport: NativeTransport;
  project: P;
  known: P[];
  // The one way an order enters the workspace: undo, redo and a restored draft pass through it.
  replace: (project: P) => void;
  // A workspace whose order is also edited as text keeps that text with its draft.
  editor?: { text: string; dirty: boolean; restore: (text: string) => void };
}

export function useProjectFacilities<P extends { id: string }>({ family, transport, project, known, replace, editor }: FacilityOptions<P>): ProjectFacilities {
  const naming = useProjectNaming(transport, family, project.id);
  const probe = useCallback((id: string) => project_exists(transport, family, id), [transport, family]);
  const tracker = useUnsavedChangeTracker(project, known, naming.dirty || (editor?.dirty ?? false), probe);
  const history = useEditHistory(project, replace);
  const draft = useDraftRecovery(
    family,
    project,
    tracker.dirty,
    naming.name,
    (p: P, name: string, text?: string) => {
      tracker.startDraft();
      replace(p);
      naming.restoreName(p.id, name);
      if (text !== undefined) editor?.restore(text);
    },
    tracker.confirmDiscard,
    editor?.text,
  );
  return { naming, tracker, history, draft };
}

// One workspace as the frame's pieces see it.
export interface WorkspaceContext {
  family: Family;
  transport: NativeTransport;
  connection: ConnectionState;
  flow: Pick<CalculationFlow<unknown>, 'view' | 'job' | 'setView' | 'result' | 'selectedRun' | 'running' | 'submittingAt' | 'busy' | 'openRun' | 'withBusy'>;
  facilities: ProjectFacilities;
  // Busy or running: nothing that changes the order is offered.
  locked: boolean;
}

// The job shown is the one a restart reopens; the last one is reopened once the start is clean:
// loaded, no draft waiting and nothing unsaved.
export function useLastRun(w: WorkspaceContext, loaded: boolean): void {
  useRememberLastRun(w.family, w.flow.job);
  const blocked = !loaded || w.facilities.draft.pending.length > 0 || w.facilities.tracker.dirty;
  useLastRunReopen(w.family, w.transport, w.connection.connection === 'online', blocked, w.flow.openRun);
}

type ProjectCardHandlers = ReturnType<typeof project_handlers>;

interface ProjectCardsProps {
  workspace: WorkspaceContext;
  handlers: ProjectCardHandlers;
  // The workspace's save, run with busy set.
  save: () => Promise<unknown>;
  // `onRandomFactory` runs once discarding unsaved changes is granted.
  dataset: { count: number | null; noun: string; onEdit: () => void; onRandomFactory: () => void };
}

// The cards every workspace opens its sidebar with: the project, its calculation history, its dataset.
export function ProjectCards({ workspace, handlers, save, dataset }: ProjectCardsProps) {
  const { flow, facilities, locked } = workspace;
  return (
    <>
      <ProjectCard {...handlers} disabled={locked} naming={facilities.naming} history={facilities.history} onSave={() => flow.withBusy(async () => void (await save()))} />
      <CalculationHistoryDialog family={workspace.family} transport={workspace.transport} projectId={handlers.project.id} disabled={flow.busy} followedJob={flow.job} onOpen={flow.openRun} />
      <DatasetCard
        count={dataset.count}
        noun={dataset.noun}
        disabled={locked}
        onEdit={dataset.onEdit}
        onRandomFactory={() => {
          if (facilities.tracker.confirmDiscard()) dataset.onRandomFactory();
        }}
      />
    </>
  );
}

// The summary line of the sidebar, shown on narrow screens: what runs or is shown, and the
// profile. `toggle` draws it as the box workspace's bar, with its icon and arrow.
export function SetupSummary({ eyebrow, label, profile, toggle = false }: { eyebrow: string; label: string; profile: string; toggle?: boolean }) {
  useLanguage();
  const shown = `${translate(label)} · ${translate(profile)}`;
  if (!toggle) {
    return (
      <summary>
        <span className="eyebrow">{translate(eyebrow)}</span>
        {` ${shown}`}
      </summary>
    );
  }
  return (
    <summary className="mobile-controls-toggle">
      <span className="mobile-controls-icon" aria-hidden="true">
        ☷
      </span>
      <span className="eyebrow">{translate(eyebrow)}</span>
      <span>{shown}</span>
      <span className="accordion-arrow" />
    </summary>
  );
}

// The box workspace's sidebar form: its own small heading, its cards stacked in one field set
// that is disabled while `locked` (the calculation history's button with them).
export interface SetupStack {
  eyebrow: string;
  locked: boolean;
}

// The sidebar: the heading over columns of cards (or the box workspace's stack), the run action
// with what blocks a start under it, then whatever the workspace adds.
export function SetupColumns({ columns, action, problem, stack, children }: { columns: ReactNode[]; action: ReactNode; problem: string | null; stack?: SetupStack; children?: ReactNode }) {
  useLanguage();
  const blocked = problem && <p className="sidebar-validation">{translate_native_message(problem)}</p>;
  if (stack) {
    return (
      <div className="sidebar-inner">
        <div className="settings-heading">
          <span className="eyebrow">{translate(stack.eyebrow)}</span>
          <h2>{translate('Optimization setup')}</h2>
        </div>
        <div className="accordion-stack">
          <fieldset className="settings-column packing-settings-fieldset" disabled={stack.locked}>
            {columns.map((column, i) => (
              <Fragment key={i}>{column}</Fragment>
            ))}
          </fieldset>
        </div>
        <div className="sidebar-actions">
          {action}
          {blocked}
        </div>
        {children}
      </div>
    );
  }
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
        {blocked}
      </div>
      {children}
    </>
  );
}

interface WorkspaceFrameProps {
  workspace: WorkspaceContext;
  // The shell's classes.
  className: string;
  // The workspace switches wait while the workspace is locked, unless the family says otherwise.
  topBar: { mode: WorkspaceMode; onSwitch: () => void; onUsePacking?: () => void; disabled?: boolean };
  // The sidebar's summary line (shown on narrow screens) and what the sidebar holds.
  summary: ReactNode;
  sidebar: ReactNode;
  main: { id: string; className: string };
  header: { family?: string; order: [string, string]; results: [string, string] };
  projectId: string;
  // The main area's own content, under the run settings.
  children: ReactNode;
  // What follows the main area: the narrow screen's run bar and the dialogs.
  after?: ReactNode;
}

export function WorkspaceFrame({ workspace, className, topBar, summary, sidebar, main, header, projectId, children, after }: WorkspaceFrameProps) {
  useLanguage();
  const { flow, locked } = workspace;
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
      <TopBar mode={topBar.mode} connection={workspace.connection.connection} onSwitch={topBar.onSwitch} onUsePacking={topBar.onUsePacking} disabled={topBar.disabled ?? locked} />
      <aside className="sidebar controls-panel">
        <details className="mobile-controls-shell" open={!narrow}>
          {summary}
          {sidebar}
        </details>
      </aside>
      <main className={main.className} id={main.id} tabIndex={-1} ref={mainRef}>
        <DraftRecoveryNotice recovery={workspace.facilities.draft} disabled={locked} />
        <WorkspaceHeader family={header.family} title={translate(title)} description={translate(description)} projectId={view === 'results' && job ? job.project_id : projectId} />
        <ViewTabs value={view} onChange={flow.setView} hasResult={flow.result !== null || flow.selectedRun !== null} running={flow.running || flow.submittingAt !== null} />
        {view === 'results' && <CalculationSettingsView family={workspace.family} transport={workspace.transport} job={job} />}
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
  workspace: Pick<WorkspaceContext, 'family' | 'transport' | 'connection' | 'facilities'>;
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
  const { family, transport, connection, facilities } = o.workspace;
  const [loaded, setLoaded] = useState(false);
  const quiet = o.rule === 'quiet_connection_errors';
  useRetriedLoad(
    connection.connection,
    loaded,
    transport,
    () =>
      Promise.all([
        transport.projectPage(family, { limit: 1 }).then((page: { items: { id: string }[] }) => (page.items[0] ? o.read(page.items[0].id) : null)),
        o.alongside ? o.alongside.load() : Promise.resolve(undefined as X),
      ]),
    ([stored, extra]: [P | null, X]) => {
      o.setSaved(stored ? [stored] : []);
      o.alongside?.take(extra);
      if (stored && !facilities.tracker.hasUnsavedChanges()) {
        facilities.tracker.markLoaded(stored);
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
  useReconnectNotice(quiet ? connection.recoveryCount : 0, o.flow.setError, o.flow.setNotice);
  return loaded;
}
