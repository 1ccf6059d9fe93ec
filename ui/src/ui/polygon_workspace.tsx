import { memo, useMemo, useRef, useState, type ReactNode } from 'react';
import type { ConnectionState } from '../lib/connection';
import { download_selected_svg } from '../lib/drawing';
import { error_text, format_ppm_percent, polygon_algorithm_label } from '../lib/format';
import { current_language, translate, translate_native_message } from '../lib/i18n';
import {
  check_polygon_order,
  counter_text,
  import_warning_count,
  max_project_json_bytes,
  polygon_result_file_name,
  polygon_selected_svg_name,
  polygon_shown_layout,
  total_parts,
} from '../lib/polygon';
import { deep_copy, default_polygon_order, default_rectangle_order, normalize_polygon_project, parse_project_document } from '../lib/project';
import type { RandomFactoryOptions } from '../lib/random_factory';
import type { IrregularNestingProject, IrregularPackingAnalysis, IrregularSolveJobResult, IrregularSolveResult, PolygonDraft, PolygonDraftPart } from '../lib/polygon_records';
import type { NestingProjectWire, SelectedRun } from '../lib/records';
import { incomplete_layout_notice, short_of_parts_only } from '../lib/rectangle';
import { family_jobs, type NativeTransport } from '../lib/transport';
import { AlgorithmSelect, ProgressPanel, SearchSettings, settings_refusal, time_limit_to_send, useTimeLimitStore } from './calculation';
import { useCalculationFlow } from './calculation_flow';
import { project_handlers } from './project_handlers';
import { DatasetEditorSection } from './dataset_editor';
import { useCheckErrorFollowsOrder, useConnectionMonitor, useLatestAction } from './hooks';
import { useLanguage } from './language';
import { ImportProvenanceList, PolygonPartList, ShapeImportTool, StockPreviewList, useShapeImport } from './polygon_order';
import { PolygonLayoutView, PolygonRunMetrics } from './polygon_results';
import { RandomFactoryDialog } from './random_factory';
import { SelectedRunView } from './results';
import { SystemCard } from './shell';
import { MobileRunBar, NextStepCard, NoticeBar, RunButton, SettingsCard, SummaryTile } from './workspace_cards';
import { ProjectCards, SetupColumns, SetupSummary, useLastRun, useProjectFacilities, useStartupLoad, WorkspaceFrame, type WorkspaceContext } from './workspace_frame';
import { NumberEntryInput } from './number_input';
import { checked_order, type NumberEntry } from '../lib/order_numbers';
import { search_seed_rule, seed_to_send, type SeedEntry } from '../lib/search_settings';
import '../polygon.css';

interface Props {
  transport: NativeTransport;
  onUseRectangles: () => void;
  onUsePacking: () => void;
}

const family = 'polygons' as const;
// The workspace never changes an order in place (an edit makes a new one), so an order's text is
// written once: a large order is megabytes of it, compared with the editor's text at every drawing.
const document_texts = new WeakMap<PolygonDraft, string>();
const document_text = (project: PolygonDraft): string => {
  let text = document_texts.get(project);
  if (text === undefined) {
    text = JSON.stringify(project, null, 2);
    document_texts.set(project, text);
  }
  return text;
};

// Whether an edit of some of the order's own fields left it as it was.
function same_fields(edited: PolygonDraft, order: PolygonDraft): boolean {
  for (const key of new Set([...Object.keys(edited), ...Object.keys(order)]) as Set<keyof PolygonDraft>) {
    if (edited[key] !== order[key] && JSON.stringify(edited[key]) !== JSON.stringify(order[key])) return false;
  }
  return true;
}

export function PolygonWorkspace({ transport, onUseRectangles, onUsePacking }: Props) {
  const language = useLanguage();
  const connection = useConnectionMonitor(transport);
  const [project, setProjectState] = useState<PolygonDraft>(() => normalize_polygon_project(default_polygon_order));
  const [documentText, setDocumentText] = useState<string>(() => document_text(normalize_polygon_project(default_polygon_order)));
  // the saved orders, as the project card lists them beside the draft
  const [savedProjects, setSavedProjects] = useState<PolygonDraft[]>([]);
  const [profile, setProfile] = useState('quick');
  const [seed, setSeed] = useState<SeedEntry>(2026);
  const [algorithm, setAlgorithm] = useState('refined');
  const [runProject, setRunProject] = useState<IrregularNestingProject | null>(null);
  const flow = useCalculationFlow<IrregularSolveJobResult>(family, {
    transport,
    order: project,
    drawn: algorithm,
    settings: { setAlgorithm, setProfile, setSeed, setRunInput: setRunProject },
    failedText: 'Optimization failed without a valid result.',
    stopNotice: 'Cancellation requested; the solver will stop at a safe checkpoint',
    stoppedWithoutResult: 'Stopped before a valid result was found.',
    finishedNotice: (finished, settled) => {
      // A shortage of stock ends with the best partial layout, announced as the rectangle one is.
      const layout = settled.selected ? (settled.selected.family === family ? settled.selected.solution : null) : (settled.result?.refined ?? null);
      const placed = Number(layout?.metrics?.placed_part_count ?? 0);
      const requested = Number(layout?.metrics?.requested_part_count ?? 0);
      if (layout?.validation && short_of_parts_only(layout.validation) && placed < requested) return incomplete_layout_notice(placed, requested);
      return finished.status === 'cancelled' ? 'Optimization stopped. The best available layout is shown.' : 'Optimization complete. Your layout is ready.';
    },
  });
  const { job, result, selectedRun, submittingAt, busy, view, notice, error, setView, setNotice, setError: setErrorText, showError, setBusy, setSelectedRun } = flow;
  const [factoryOpen, setFactoryOpen] = useState(false);
  const limits = useTimeLimitStore();

  const documentDirty = documentText !== document_text(project);

  const running = flow.running;
  const locked = running || busy;
  // The overview reads what the save checks: the document as typed while it holds edits not yet
  // applied, else the order.
  const orderProblem = useMemo(() => {
    if (!documentDirty) return check_polygon_order(project);
    try {
      return check_polygon_order(normalize_polygon_project(parse_project_document(family, documentText, 'draft')));
    } catch (e) {
      return error_text(e);
    }
    // The check reads kept thousands groups in the page's language, as the save does.
  }, [documentDirty, documentText, project, language]);
  useCheckErrorFollowsOrder(orderProblem, setErrorText);
  const shown = polygon_shown_layout(result, algorithm);
  const runLabel = polygon_algorithm_label(algorithm);
  const timeLimit = limits.entry(family, algorithm);
  // The fields of the calculation settings block a start as the order does, each with its text.
  const startBlock = orderProblem ?? settings_refusal(timeLimit, seed, search_seed_rule, language);
  const drawingProject = runProject ?? project;
  const parts = total_parts(project);

  // Every change of the order, saving included, drops a held selected run.
  const setProject = (next: PolygonDraft) => {
    setProjectState(next);
    setSelectedRun(null);
  };

  // An order in the normal form is installed: its document, no run, the Order view.
  const install_order = (normal: PolygonDraft) => {
    setProject(normal);
    setDocumentText(document_text(normal));
    flow.clearRun();
    setAlgorithm('refined');
    setView('order');
  };
  // The one way an order enters the workspace.
  const replace_order = (next: unknown) => install_order(normalize_polygon_project(next));
  // An edit keeps what it does not change, so that the editors of the other parts see the same
  // parts and are not drawn again; an edit that leaves the order as it was keeps its result. A
  // change of the order sets its own fields (it shares the records under them with the order
  // shown); a change of a part is made on a copy of that part.
  const edit_order = (change: (copy: PolygonDraft) => void) => {
    const copy = { ...project };
    change(copy);
    if (!same_fields(copy, project)) install_order(copy);
  };
  const edit_part = (index: number, change: (part: PolygonDraftPart) => void) => {
    const before = project.parts[index];
    const part = deep_copy(before);
    change(part);
    if (JSON.stringify(part) === JSON.stringify(before)) return;
    const parts = [...project.parts];
    parts[index] = part;
    install_order({ ...project, parts });
  };
  const onPartChange = useLatestAction(edit_part);
  // one function for the result card, so a key elsewhere does not draw the card again
  const export_result = useLatestAction(() => {
    if (result) void flow.exportResult(polygon_result_file_name(result));
  });

  const facilities = useProjectFacilities({
    family,
    transport,
    project,
    known: savedProjects,
    replace: replace_order,
    editor: { text: documentText, dirty: documentDirty, restore: setDocumentText },
  });
  const { naming, tracker } = facilities;
  const workspace: WorkspaceContext = { family, transport, connection, flow, facilities, locked };

  // Start-up load: the newest saved polygon project, retried while the service answers.
  const loaded = useStartupLoad({
    workspace,
    flow,
    rule: 'quiet_connection_errors',
    read: async (id) => normalize_polygon_project(await transport.getIrregularProject(id)),
    setSaved: setSavedProjects,
    adopt: replace_order,
  });

  useLastRun(workspace, loaded);

  const save_order = async (): Promise<IrregularNestingProject> => {
    // The editors' entries are read as they hold them, for the order check to name; the overview
    // has checked the same.
    if (orderProblem) throw new Error(orderProblem);
    const draft: PolygonDraft = normalize_polygon_project(parse_project_document(family, documentText, 'draft'));
    const parsed = checked_order<IrregularNestingProject, PolygonDraft>(draft, check_polygon_order);
    if (!(await tracker.confirmOverwrite(parsed.id))) throw new Error('Save cancelled; the existing project was kept.');
    const stored = normalize_polygon_project(await transport.saveIrregularProject(parsed));
    setSavedProjects((list) => [stored, ...list.filter((p) => p.id !== stored.id)]);
    await naming.save(stored.id);
    tracker.markLoaded(stored);
    setProject(stored);
    setDocumentText(document_text(stored));
    setNotice(`Polygon project ${stored.id} saved`);
    return stored;
  };

  const start_calculation = () =>
    flow.start(async () => {
      // the settings as read now: a refused field fails the start before anything is saved
      const seconds = time_limit_to_send(timeLimit);
      const sent = seed_to_send(seed, search_seed_rule, current_language());
      const stored = await save_order();
      setRunProject(deep_copy(stored));
      return family_jobs(transport, family).submit({ algorithm, projectId: stored.id, profile, seed: sent, timeLimitSeconds: seconds });
    }, `${runLabel} queued`);

  const handlers = project_handlers({
    family,
    transport,
    flow,
    tracker,
    project,
    saved: savedProjects,
    replace: replace_order,
    setSaved: setSavedProjects,
    load: async (id) => normalize_polygon_project(await transport.getIrregularProject(id)),
    normalize: normalize_polygon_project,
    copySource: () => parse_project_document(family, documentText, 'draft'),
    openedNotice: (id) => `Polygon project ${id} reopened from storage`,
    newNotice: 'New polygon project draft created',
  });

  const onGenerate = async (options: RandomFactoryOptions) => {
    setBusy(true);
    setErrorText(null);
    try {
      const generated = normalize_polygon_project(await transport.generateIrregularRandomProject(options));
      tracker.startDraft();
      replace_order(generated);
      const used = generated.random_factory?.seed ?? options.seed;
      setNotice(`Random Factory created ${generated.parts.length} part types and ${total_parts(generated) ?? 0} instances from seed ${used}`);
      setFactoryOpen(false);
      return generated;
    } catch (e) {
      showError(e);
      throw e;
    } finally {
      setBusy(false);
    }
  };

  const shapes = useShapeImport({ transport, flow, project, replace: replace_order });

  // --- JSON editor ---
  const apply_json = useLatestAction(() => {
    try {
      replace_order(parse_project_document(family, documentText, 'draft'));
      setNotice('Canonical project JSON applied for review');
      setErrorText(null);
    } catch (e) {
      showError(e);
    }
  });

  const load_json_file = useLatestAction(async (input: HTMLInputElement) => {
    const chosen = input.files?.[0];
    input.value = '';
    if (!chosen) return;
    if (!tracker.confirmDiscard()) return;
    setErrorText(null);
    try {
      if (chosen.size > max_project_json_bytes) throw new Error('Project JSON is limited to 2 MB');
      const parsed = parse_project_document(family, await chosen.text());
      tracker.startDraft();
      replace_order(parsed);
      setNotice(`${chosen.name} loaded for review`);
    } catch (e) {
      showError(e);
    }
  });

  // The stock editor of the rectangle order, on a rectangle-shaped copy carrying this stock.
  const stockProject = useMemo(() => ({ ...deep_copy(default_rectangle_order), stock: project.stock, unit: project.unit }) as NestingProjectWire, [project.stock, project.unit]);

  const startDisabled = busy || connection.connection === 'offline' || startBlock !== null;
  const actionButton = (label: string) => (
    <RunButton label={label} running={running} disabled={startDisabled} onStart={() => void start_calculation()} onStop={() => void flow.stop()} />
  );
  const figures = shown.layout?.metrics;

  return (
    <WorkspaceFrame
      workspace={workspace}
      className="app-shell polygon-shell"
      topBar={{ mode: 'irregular', onSwitch: onUseRectangles, onUsePacking }}
      summary={<SetupSummary eyebrow="Polygon setup" label={runLabel} profile={profile} />}
      sidebar={
        <SetupColumns
          columns={[
            <ProjectCards workspace={workspace} handlers={handlers} save={save_order} dataset={{ count: parts, noun: 'parts', onEdit: () => setView('order'), onRandomFactory: () => setFactoryOpen(true) }} />,
            <>
              <ClearancesCard
                project={project}
                disabled={running}
                onChange={(key, value) =>
                  edit_order((copy) => {
                    // kept as typed; the order check names an entry the order cannot hold
                    copy[key] = value;
                  })
                }
              />
              <SettingsCard title="Solve" open>
                <AlgorithmSelect family={family} value={algorithm} onChange={setAlgorithm} disabled={locked} treePackerAvailable={connection.treePackerAvailable} />
                <SearchSettings
                  profile={profile}
                  onProfile={setProfile}
                  timeLimit={timeLimit}
                  onTimeLimitText={(text, committed, typed) => limits.setText(family, algorithm, text, committed, typed)}
                  seed={seed}
                  onSeed={setSeed}
                  seedRule={search_seed_rule}
                  locked={locked}
                  running={running}
                />
                {result?.tree_packer_error && <p className="field-help tree-packer-error">{`${translate('TreePacker:')} ${translate_native_message(result.tree_packer_error)}`}</p>}
              </SettingsCard>
            </>,
            <PolygonSystemCard transport={transport} connection={connection} />,
          ]}
          action={actionButton('Start optimization')}
          problem={running ? null : startBlock}
        >
          <div className="sidebar-note">
            <strong>{translate('Every part. A better place.')}</strong>
            <p>{translate('Material cost and sheet count come first. Reusable offcuts make the remaining material useful.')}</p>
          </div>
        </SetupColumns>
      }
      main={{ id: 'irregular-workspace', className: 'main-area' }}
      header={{
        order: ['Every shape has its place.', 'Bring your contours, set the spacing and make more of every sheet.'],
        results: ['Your nesting results', 'Inspect the fit and keep the useful offcuts.'],
      }}
      projectId={project.id}
      after={
        <>
          <MobileRunBar
            heading={running ? 'Polygon optimization running' : runLabel}
            figures={figures ? [counter_text(figures.used_sheet_count), format_ppm_percent(Number(figures.utilization_ppm ?? 0))] : null}
            profile={profile}
          >
            {actionButton('Optimize')}
          </MobileRunBar>
          <RandomFactoryDialog open={factoryOpen} geometry="polygons" disabled={locked} onGenerate={onGenerate} onClose={() => setFactoryOpen(false)} />
        </>
      }
    >
      {view === 'order' && <PolygonReviewSummary project={project} problem={orderProblem} />}
      <NoticeBar
        notice={notice}
        error={error}
        remark={flow.noticeIsRemark}
        onDismiss={() => {
          setNotice(null);
          setErrorText(null);
        }}
      />
      <ProgressPanel job={job} submittingAt={submittingAt} algorithm={translate(runLabel)} connection={connection.connection} />
      <div className="polygon-order" hidden={view !== 'order'}>
        <div className="polygon-tools">
          <PolygonTool className="polygon-tool polygon-tool--import" symbol="↥" title="Import shapes" subtitle="Add contours from an SVG or DXF file">
            <ShapeImportTool shapes={shapes} locked={locked} busy={busy} />
          </PolygonTool>
          <PolygonTool symbol="{ }" title="Project JSON" subtitle="Import or edit the complete project">
            {(open: boolean) => <ProjectJsonTool open={open} text={documentText} onText={setDocumentText} disabled={running} onLoadFile={load_json_file} onApply={apply_json} />}
          </PolygonTool>
          <PolygonTool symbol="▱" title="Stock settings" subtitle="Sheet sizes, quantities and margins">
            <DatasetEditorSection section="stock" project={stockProject} disabled={locked} onChange={(p) => edit_order((copy) => void (copy.stock = deep_copy(p.stock)))} />
          </PolygonTool>
        </div>
        <PolygonPartsCard project={project} disabled={running} onPartChange={onPartChange} />
      </div>
      {view === 'results' && !result && !selectedRun && !running && submittingAt === null && !error && <NextStepCard onOrder={() => setView('order')} />}
      {view === 'results' && selectedRun && selectedRun.family === family && (
        <SelectedRunView
          run={selectedRun}
          limitCut={flow.remark !== null}
          busy={busy}
          onExportSvg={() => {
            if (!job) return;
            download_selected_svg(transport, job.id, polygon_selected_svg_name(selectedRun.project.id)).catch(showError);
          }}
          onExportJson={(name) => void flow.exportResult(name)}
        >
          <PolygonLayoutView {...polygon_run_documents(selectedRun)} />
        </SelectedRunView>
      )}
      {view === 'results' && result && shown.layout && shown.analysis && (
        <PolygonResultCard result={result} layout={shown.layout} analysis={shown.analysis} algorithm={algorithm} project={drawingProject} busy={busy} onExport={export_result} />
      )}
    </WorkspaceFrame>
  );
}

// The polygon capabilities, told in the System card.
function PolygonSystemCard({ transport, connection }: { transport: NativeTransport; connection: ConnectionState }) {
  useLanguage();
  return (
    <SystemCard transport={transport.kind} connection={connection.connection}>
      <dl className="capability-list">
        <dt>{translate('Polygon nesting')}</dt>
        <dd>{translate('Convex and concave shapes with quarter-turn rotations. Holes are not supported.')}</dd>
        <dt>{translate('Reusable offcuts')}</dt>
        <dd>{translate('Optimizes the largest free rectangular offcut automatically.')}</dd>
        <dt>{translate('Cut planning')}</dt>
        <dd>{translate('Guillotine and common-line cutting are not available in polygon mode.')}</dd>
      </dl>
    </SystemCard>
  );
}

// The order at a glance: its counts, its import warnings and whether it can be started.
const PolygonReviewSummary = memo(function PolygonReviewSummary({ project, problem }: { project: PolygonDraft; problem: string | null }) {
  useLanguage();
  return (
    <section className="dataset-overview polygon-review-summary">
      <span className="eyebrow">{translate('Polygon project review')}</span>
      <p>{translate('Review your parts and stock before starting')}</p>
      <span className={`status-pill${problem ? ' status-pill--warning' : ''}`}>{translate(problem ? 'Needs attention' : 'Ready to nest')}</span>
      <div className="summary-tiles">
        <SummaryTile label={translate('Part types')} value={(project.parts ?? []).length} />
        <SummaryTile label={translate('Total parts')} value={total_parts(project)} />
        <SummaryTile label={translate('Stock types')} value={(project.stock ?? []).length} />
        <SummaryTile label={translate('Units')} value={project.unit} />
        <SummaryTile label={translate('Import warnings')} value={import_warning_count(project)} />
      </div>
      <p className="dataset-check">{problem ? translate_native_message(problem) : translate('Ready for optimization. Each layout will be checked for fit and clearance.')}</p>
    </section>
  );
});

// One of the order's tools: a collapsed block with its symbol, title and what it is for. Its
// content may depend on whether the block is open.
function PolygonTool({ className = 'polygon-tool', symbol, title, subtitle, children }: { className?: string; symbol: string; title: string; subtitle: string; children: ReactNode | ((open: boolean) => ReactNode) }) {
  useLanguage();
  const [open, setOpen] = useState(false);
  return (
    <details className={className} onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>
        <span className="polygon-tool__symbol" aria-hidden="true">
          {symbol}
        </span>
        <strong>{translate(title)}</strong>
        <span>{translate(subtitle)}</span>
      </summary>
      <div className="polygon-tool__body">{typeof children === 'function' ? children(open) : children}</div>
    </details>
  );
}

// The stock previews, one editor per part type and the stored import provenance. Drawn again
// only when the order or the running state changes, not for a key elsewhere on the page.
const PolygonPartsCard = memo(function PolygonPartsCard({ project, disabled, onPartChange }: { project: PolygonDraft; disabled: boolean; onPartChange: (index: number, change: (part: PolygonDraftPart) => void) => void }) {
  useLanguage();
  return (
    <section className="polygon-parts-card">
      <header>
        <span className="eyebrow">{translate('Parts')}</span>
        <h2>{translate('Contours and orientations')}</h2>
        <span className="status-pill">{translate('Quarter turns')}</span>
      </header>
      <StockPreviewList project={project} />
      <PolygonPartList parts={project.parts ?? []} unit={project.unit} disabled={disabled} onPartChange={onPartChange} />
      {(project.imports ?? []).length > 0 && <ImportProvenanceList project={project} />}
    </section>
  );
});

// The layout of a refined job's result chosen by the algorithm, with its validity, figures and
// export; drawn again only when one of them changes, not at a key in the order or the settings.
const PolygonResultCard = memo(function PolygonResultCard({ result, layout, analysis, algorithm, project, busy, onExport }: { result: IrregularSolveJobResult; layout: IrregularSolveResult; analysis: IrregularPackingAnalysis; algorithm: string; project: PolygonDraft; busy: boolean; onExport: () => void }) {
  useLanguage();
  const valid = layout.validation?.valid === true;
  // Valid as far as it goes: its only errors are the parts it leaves out.
  const partial = !valid && layout.validation ? short_of_parts_only(layout.validation) : false;
  return (
    <section className="run-summary-card polygon-result">
      <div className="result-toolbar">
        <span className="eyebrow">{`${translate('Validated')} ${translate(polygon_algorithm_label(algorithm))} ${translate('result')}`}</span>
        <span className={`validation-pill${valid ? '' : partial ? ' partial' : ' validation-pill--invalid'}`}>
          {translate(valid ? 'Independent validator passed' : partial ? 'Validated partial layout' : 'Invalid result')}
        </span>
        <button type="button" className="button button--secondary" disabled={busy} onClick={onExport}>
          {translate('Export JSON')}
        </button>
      </div>
      <PolygonRunMetrics run={result} solution={layout} analysis={analysis} selected={algorithm} unit={project.unit} />
      <PolygonLayoutView project={project} result={layout} analysis={analysis} />
    </section>
  );
});

// A selected run of the polygon family carries the polygon order, layout and analysis.
function polygon_run_documents(run: SelectedRun): { project: IrregularNestingProject; result: IrregularSolveResult; analysis: IrregularPackingAnalysis | null } {
  return { project: run.project as unknown as IrregularNestingProject, result: run.solution as unknown as IrregularSolveResult, analysis: run.analysis as unknown as IrregularPackingAnalysis | null };
}

// The "Project JSON" tool: the whole order as text, applied on request or loaded from a file.
// The text of a large order is megabytes, which a text area takes long to hold and lay out: it
// is given one only while the tool is open, and drawn again only when the text changes.
const ProjectJsonTool = memo(function ProjectJsonTool({ open, text, onText, disabled, onLoadFile, onApply }: { open: boolean; text: string; onText: (text: string) => void; disabled: boolean; onLoadFile: (input: HTMLInputElement) => void; onApply: () => void }) {
  useLanguage();
  const file = useRef<HTMLInputElement>(null);
  return (
    <>
      <div className="polygon-tool__heading">
        <h3>{translate('Project document')}</h3>
        <button type="button" className="button button--secondary" disabled={disabled} onClick={() => file.current?.click()}>
          {translate('Load JSON')}
        </button>
        <input ref={file} type="file" accept="application/json,.json" hidden onChange={(e) => onLoadFile(e.currentTarget)} />
      </div>
      {open && <textarea className="polygon-document" aria-label={translate('Irregular project JSON')} spellCheck={false} value={text} disabled={disabled} onChange={(e) => onText(e.target.value)} />}
      <div className="polygon-tool__actions">
        <span>{translate('Apply your changes to update the order preview.')}</span>
        <button type="button" className="button button--primary" disabled={disabled} onClick={onApply}>
          {translate('Apply JSON')}
        </button>
      </div>
    </>
  );
});

type Clearance = 'kerf' | 'item_item_clearance' | 'item_boundary_clearance';

// The cutting gap and the distances between parts and to the sheet's edge, in the order's unit.
function ClearancesCard({ project, disabled, onChange }: { project: PolygonDraft; disabled: boolean; onChange: (key: Clearance, value: NumberEntry) => void }) {
  useLanguage();
  const field = (label: string, key: Clearance) => (
    <label className="sidebar-field">
      <span>{`${translate(label)}${project.unit})`}</span>
      <NumberEntryInput min={0} step={1} value={project[key]} disabled={disabled} onEntry={(entry) => onChange(key, entry)} />
    </label>
  );
  return (
    <SettingsCard title="Clearances" section="clearances">
      <p className="field-help">{translate('Set cutting gaps and distances between parts and sheet edges.')}</p>
      {field('Kerf (', 'kerf')}
      {field('Part to part (', 'item_item_clearance')}
      {field('Part to boundary (', 'item_boundary_clearance')}
    </SettingsCard>
  );
}
