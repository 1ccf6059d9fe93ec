import { useState } from 'react';
import { download_selected_svg, result_file_name } from '../lib/drawing';
import { algorithm_label, format_count, format_ppm_percent } from '../lib/format';
import { current_language, translate, translate_native_message } from '../lib/i18n';
import { deep_copy, default_rectangle_order, normalize_rectangle_project, normalize_remnant } from '../lib/project';
import { generate_rectangle_order, type RandomFactoryOptions } from '../lib/random_factory';
import type { JobSnapshot, NestingProjectWire, Remnant, SolveJobResult, SolveMetrics, SolveResultWire } from '../lib/records';
import { check_rectangle_order, choose_rectangle_algorithm, incomplete_layout_notice, rectangle_shown_solution, rectangle_start_refusal, submit_rectangle_calculation } from '../lib/rectangle';
import { checked_order, instances_within_limit, rectangle_part_instances, type Draft } from '../lib/order_numbers';
import type { NativeTransport } from '../lib/transport';
import { AlgorithmSelect, ProgressPanel, SearchSettings, settings_refusal, time_limit_to_send, useTimeLimitStore } from './calculation';
import { useCalculationFlow } from './calculation_flow';
import { project_handlers } from './project_handlers';
import { DatasetEditorDialog, type EditorSection } from './dataset_editor';
import { useCheckErrorFollowsOrder, useConnectionMonitor, useLastHeldOrder } from './hooks';
import { useLanguage } from './language';
import { MobileRunBar, NextStepCard, NoticeBar, RunButton, SettingsCard, SummaryTile } from './workspace_cards';
import { ProjectCards, SetupColumns, SetupSummary, useLastRun, useProjectFacilities, useStartupLoad, WorkspaceFrame, type WorkspaceContext } from './workspace_frame';
import { RandomFactoryDialog } from './random_factory';
import { OrderPreview, SelectedRunView, SheetLayoutView, SolutionMetrics } from './results';
import { SystemCard } from './shell';
import { search_seed_rule, seed_to_send, type SeedEntry } from '../lib/search_settings';

interface Props {
  transport: NativeTransport;
  onUsePolygons: () => void;
  onUsePacking: () => void;
}

export function RectangleWorkspace({ transport, onUsePolygons, onUsePacking }: Props) {
  const language = useLanguage();
  const connection = useConnectionMonitor(transport);
  const [project, setProject] = useState<Draft<NestingProjectWire>>(() => deep_copy(default_rectangle_order));
  // the saved orders, as the project card lists them beside the draft
  const [savedProjects, setSavedProjects] = useState<Draft<NestingProjectWire>[]>([]);
  const [remnants, setRemnants] = useState<Remnant[]>([]);
  const [ticked, setTicked] = useState<string[]>([]);
  const [profile, setProfile] = useState('quick');
  const [algorithm, setAlgorithm] = useState('refined');
  const [seed, setSeed] = useState<SeedEntry>(2026);
  const [runInput, setRunInput] = useState<NestingProjectWire | null>(null);
  const flow = useCalculationFlow<SolveJobResult>('rectangles', {
    transport,
    order: project,
    drawn: algorithm,
    settings: { setAlgorithm, setProfile, setSeed, setRunInput },
    failedText: 'Calculation failed',
    stopNotice: 'Cancellation requested; the solver will stop at the next safe checkpoint',
    stoppedWithoutResult: 'Stopped before a valid result was found.',
    finishedNotice: (finished, settled) => {
      // Selected runs count "items", refined results "parts".
      const layout = settled.selected ? (settled.selected.family === 'rectangles' ? settled.selected.solution : null) : (settled.result?.refined ?? settled.result?.baselines[0] ?? null);
      const counts = (layout?.metrics ?? {}) as unknown as Record<string, unknown>;
      const placed = Number(counts.placed_items ?? counts.placed_part_count ?? 0);
      const requested = Number(counts.requested_items ?? counts.requested_part_count ?? 0);
      if (layout !== null && placed < requested) return incomplete_layout_notice(placed, requested);
      return finished.status === 'cancelled' ? 'Optimization stopped. The best available layout is shown.' : 'Optimization complete. Your layout is ready to review.';
    },
  });
  const { job, result, selectedRun, submittingAt, busy, view, notice, error, setView, setNotice, setError: setErrorText, showError, setResult, withBusy } = flow;
  const [editor, setEditor] = useState<{ open: boolean; section: EditorSection }>({ open: false, section: 'general' });
  const [factoryOpen, setFactoryOpen] = useState(false);
  const limits = useTimeLimitStore();

  const effective = choose_rectangle_algorithm(project, algorithm, ticked);
  const running = flow.running;
  const multiStock = project.stock.length + ticked.length > 1;
  const selectValue = running ? algorithm : effective;
  const timeLimit = limits.entry('rectangles', effective);
  const before = useLastHeldOrder(project, (p) => instances_within_limit(p.parts));
  const orderCheck = check_rectangle_order(project, before);
  useCheckErrorFollowsOrder(orderCheck, setErrorText);
  // The fields of the calculation settings block a start as the order does, each with its text.
  const settingsBlock = settings_refusal(timeLimit, seed, search_seed_rule, language);
  const startBlock = orderCheck ?? settingsBlock ?? rectangle_start_refusal(project, algorithm, connection.rectangleTreePackerAvailable, ticked);
  const partInstances = part_instances(project);
  const shown = rectangle_shown_solution(result, selectedRun, algorithm, effective, running);
  const shownSolution = shown.solution;
  const refinedShown = shown.refined;
  const shownLabel = shown.label;
  const unit = runInput?.unit ?? project.unit;
  const figures = shownSolution?.metrics;

  const replaceProject = (next: Draft<NestingProjectWire>) => {
    setProject(next);
    flow.clearRun();
    setView('order');
  };
  const facilities = useProjectFacilities({ family: 'rectangles', transport, project, known: savedProjects, replace: replaceProject });
  const { naming, tracker } = facilities;
  const locked = running || busy;
  const workspace: WorkspaceContext = { family: 'rectangles', transport, connection, flow, facilities, locked };

  // Start-up load: the newest saved project and the remnants, retried while the service answers.
  const loaded = useStartupLoad({
    workspace,
    flow,
    rule: 'quiet_connection_errors',
    read: async (id) => normalize_rectangle_project(await transport.getProject(id)),
    setSaved: setSavedProjects,
    adopt: setProject,
    alongside: { load: () => transport.listRemnants() as Promise<Remnant[]>, take: (list) => setRemnants(list.map(normalize_remnant)) },
  });

  useLastRun(workspace, loaded);

  const save_order = async (): Promise<NestingProjectWire> => {
    // the overview's check: the save refuses what it names, in its words
    const order = checked_order<NestingProjectWire, Draft<NestingProjectWire>>(project, (draft) => check_rectangle_order(draft, before));
    if (!(await tracker.confirmOverwrite())) throw new Error('Save cancelled; the existing project was kept.');
    const saved = normalize_rectangle_project(await transport.saveProject(order));
    await naming.save(saved.id);
    tracker.markLoaded(saved);
    setSavedProjects((list) => [saved, ...list.filter((p) => p.id !== saved.id)]);
    setProject(saved);
    setNotice(`Project ${saved.id} saved`);
    return saved;
  };

  const start_calculation = () =>
    flow.start(async () => {
      const refusal = rectangle_start_refusal(project, algorithm, connection.rectangleTreePackerAvailable, ticked);
      if (refusal) throw new Error(refusal);
      // the settings as read now: a refused field fails the start before anything is saved
      const seconds = time_limit_to_send(timeLimit);
      const sent = seed_to_send(seed, search_seed_rule, current_language());
      const saved = await save_order();
      setRunInput(deep_copy(saved));
      const snapshot = await submit_rectangle_calculation(transport, saved, algorithm, profile, sent, ticked, seconds, connection.rectangleTreePackerAvailable);
      setAlgorithm(choose_rectangle_algorithm(saved, algorithm, ticked));
      return snapshot;
    }, `${profile} optimization queued`);

  const handlers = project_handlers({
    family: 'rectangles',
    transport,
    flow,
    tracker,
    project,
    saved: savedProjects,
    replace: replaceProject,
    setSaved: setSavedProjects,
    load: async (id) => normalize_rectangle_project(await transport.getProject(id)),
    normalize: (p) => p as NestingProjectWire,
    onNew: () => setEditor({ open: true, section: 'general' }),
    onReplaced: () => setTicked([]),
  });

  const onGenerate = async (options: RandomFactoryOptions) => {
    const order = generate_rectangle_order(options);
    tracker.startDraft();
    replaceProject(order);
    setTicked([]);
    setErrorText(null);
    setFactoryOpen(false);
    setNotice(`Random Factory created ${order.parts.length} types and ${order.parts.reduce((s, p) => s + p.quantity, 0)} parts. Review and save the draft when ready.`);
    return order;
  };

  const onSaveRemnant = async (remnant: Remnant) => {
    setErrorText(null);
    try {
      // A stored remnant of the same id is replaced by the save: ask first, as project saves do.
      const stored = ((await transport.listRemnants()) as Remnant[]).map(normalize_remnant);
      if (stored.some((r) => r.id === remnant.id) && !window.confirm(translate('Remnant {0} already exists. Replace its stored data?', [remnant.id]))) {
        throw new Error('Save cancelled; the existing remnant was kept.');
      }
      const saved = normalize_remnant(await transport.saveRemnant(remnant));
      setRemnants((list) => [...list.filter((r) => r.id !== saved.id), saved]);
      setNotice(`Remnant ${saved.id} saved`);
    } catch (e) {
      showError(e);
      throw e;
    }
  };

  const setReservation = (reserve: boolean) =>
    withBusy(async () => {
      if (!job || !result) return;
      const updated = (await (reserve ? transport.reserveInventory(job.id, algorithm) : transport.releaseInventory(job.id, algorithm))) as SolveJobResult;
      setResult(updated);
      const list = ((await transport.listRemnants()) as Remnant[]).map(normalize_remnant);
      setRemnants(list);
      setTicked((ids) => ids.filter((id) => list.some((r) => r.id === id)));
      setNotice(reserve ? 'Used remnants reserved for this layout' : 'Remnant reservation released');
    }).catch(() => {});

  const startDisabled = busy || connection.connection === 'offline' || startBlock !== null;
  const runLabel = translate(algorithm_label(algorithm));
  const actionButton = (label: string) => (
    <RunButton label={label} running={running} disabled={startDisabled} onStart={() => void start_calculation()} onStop={() => void flow.stop()} />
  );

  return (
    <WorkspaceFrame
      workspace={workspace}
      className="app-shell"
      topBar={{ mode: 'rectangular', onSwitch: onUsePolygons, onUsePacking }}
      summary={<SetupSummary eyebrow="Optimization setup" label={shownLabel} profile={profile} />}
      sidebar={
        <SetupColumns
          columns={[
            <ProjectCards
              workspace={workspace}
              handlers={handlers}
              save={save_order}
              dataset={{ count: partInstances, noun: 'parts', onEdit: () => setEditor({ open: true, section: 'general' }), onRandomFactory: () => setFactoryOpen(true) }}
            />,
            <SettingsCard title="Solve" open>
              <AlgorithmSelect
                family="rectangles"
                value={selectValue}
                onChange={setAlgorithm}
                disabled={locked}
                treePackerAvailable={connection.rectangleTreePackerAvailable}
                refinedAvailable={!multiStock}
                refinedUnavailableReason="Refined supports one sheet type. Orders with multiple sheet types automatically use TreePacker."
              />
              <SearchSettings
                profile={profile}
                onProfile={setProfile}
                timeLimit={timeLimit}
                onTimeLimitText={(text, committed, typed) => limits.setText('rectangles', effective, text, committed, typed)}
                seed={seed}
                onSeed={setSeed}
                seedRule={search_seed_rule}
                locked={locked}
                running={running}
              />
            </SettingsCard>,
            <>
              <MachineCard project={project} disabled={running} onEdit={() => setEditor({ open: true, section: 'machine' })} />
              <SettingsCard title="Material inventory">
                <p className="field-help">{translate('Existing material available for this order. Offcut optimization is automatic.')}</p>
                <button type="button" className="button button--secondary" disabled={locked} onClick={() => setEditor({ open: true, section: 'remnants' })}>
                  {translate('Manage material stock')}
                </button>
              </SettingsCard>
              <SystemCard transport={transport.kind} connection={connection.connection} workers={connection.workerCount} />
            </>,
          ]}
          action={actionButton('Start optimization')}
          problem={running ? null : startBlock}
        >
          <SidebarFigures metrics={figures ?? null} job={job} />
        </SetupColumns>
      }
      main={{ id: 'rectangular-workspace', className: 'main-area' }}
      header={{
        order: ['Make room for a better fit.', 'Review your material and cut list. We’ll find where every part belongs.'],
        results: ['Your nesting results', 'Inspect the selected layout and make the most of your material.'],
      }}
      projectId={project.id}
      after={
        <>
          <MobileRunBar
            heading={running ? 'Optimization running' : shownLabel}
            figures={figures ? [format_count(Number(figures.used_sheet_count ?? 0)), format_ppm_percent(Number(figures.utilization_ppm ?? 0))] : null}
            profile={profile}
          >
            {actionButton('Optimize')}
          </MobileRunBar>
          <RandomFactoryDialog open={factoryOpen} geometry="rectangles" disabled={locked} onGenerate={onGenerate} onClose={() => setFactoryOpen(false)} />
          <DatasetEditorDialog
            open={editor.open}
            section={editor.section}
            project={project}
            remnants={remnants}
            selectedRemnantIds={ticked}
            disabled={locked}
            unkept={facilities.draft.unkept}
            onSectionChange={(section) => setEditor({ open: true, section })}
            onProjectChange={(p) => {
              // an edit that leaves the order as it was keeps its result
              if (JSON.stringify(p) === JSON.stringify(project)) return;
              setProject(p);
              flow.clearRun();
            }}
            onRemnantSelectionChange={setTicked}
            onSaveRemnant={onSaveRemnant}
            onSave={() => void withBusy(async () => void (await save_order())).catch(() => {})}
            onClose={() => setEditor((e) => ({ ...e, open: false }))}
          />
        </>
      }
    >
      {view === 'order' && <RectangleOverview project={project} check={orderCheck} />}
      {view === 'results' && result && shownSolution && (
        <RunSummaryCard
          result={result}
          solution={shownSolution}
          label={shownLabel}
          refined={refinedShown}
          unit={unit}
          project={runInput ?? project}
          busy={busy}
          limitCut={flow.remark !== null}
          onReservation={(reserve) => void setReservation(reserve)}
          onExport={() => void flow.exportResult(result_file_name(result))}
        />
      )}
      <NoticeBar
        notice={notice}
        error={error}
        remark={flow.noticeIsRemark}
        onDismiss={() => {
          setNotice(null);
          setErrorText(null);
        }}
      />
      <ProgressPanel job={job} submittingAt={submittingAt} algorithm={runLabel} connection={connection.connection} />
      {view === 'order' && <OrderPreview project={project} onEdit={() => setEditor({ open: true, section: 'parts' })} disabled={locked} />}
      {view === 'results' && selectedRun && selectedRun.family === 'rectangles' && (
        <SelectedRunView
          run={selectedRun}
          limitCut={flow.remark !== null}
          busy={busy}
          onExportSvg={() => {
            if (!job) return;
            download_selected_svg(transport, job.id, selectedRun.project.id).catch(showError);
          }}
          onExportJson={(name) => void flow.exportResult(name)}
        >
          <SheetLayoutView title={translate(algorithm_label(selectedRun.algorithm))} result={selectedRun.solution as never} tone="baseline" unit={selectedRun.project.unit ?? unit} offcut={selectedRun.analysis?.waste} />
        </SelectedRunView>
      )}
      {view === 'results' && result && shownSolution && (
        <section className="single-layout">
          <SheetLayoutView
            title={translate(shownLabel)}
            result={shownSolution}
            tone={refinedShown ? 'refined' : 'baseline'}
            unit={unit}
            offcut={refinedShown ? result.refined_reusable_waste : result.baseline_reusable_waste}
          />
        </section>
      )}
      {view === 'results' && !(result && shownSolution) && !running && submittingAt === null && !selectedRun && <NextStepCard onOrder={() => setView('order')} />}
    </WorkspaceFrame>
  );
}

// The machine settings the order carries, and the way to them.
function MachineCard({ project, disabled, onEdit }: { project: Draft<NestingProjectWire>; disabled: boolean; onEdit: () => void }) {
  useLanguage();
  const speed = project.machine?.cut_speed_units_per_minute;
  return (
    <SettingsCard title="Machine">
      <p>{translate(project.machine?.require_guillotine ? 'Guillotine required' : 'Free placement')}</p>
      <p>{translate(project.machine?.allow_common_line ? 'Common-line enabled' : 'Separate contours')}</p>
      <p>{typeof speed === 'number' && speed ? `${format_count(speed)} ${project.unit}/min` : translate('Cut speed not set')}</p>
      <button type="button" className="button button--secondary" disabled={disabled} onClick={onEdit}>
        {translate('Machine settings')}
      </button>
    </SettingsCard>
  );
}

// The sheets and utilization of the layout shown, and the evaluations of the job followed.
function SidebarFigures({ metrics, job }: { metrics: SolveMetrics | null; job: JobSnapshot | null }) {
  useLanguage();
  const figure = (value: number | null | undefined, show: (v: number) => string) => (value !== undefined && value !== null ? show(Number(value)) : '—');
  return (
    <div className="sidebar-figures">
      <div>
        <span>{translate('Sheets')}</span>
        <strong>{figure(metrics?.used_sheet_count, format_count)}</strong>
      </div>
      <div>
        <span>{translate('Utilization')}</span>
        <strong>{figure(metrics?.utilization_ppm, format_ppm_percent)}</strong>
      </div>
      <div>
        <span>{translate('Evaluations')}</span>
        <strong>{job ? format_count(job.decoder_evaluations) : '—'}</strong>
      </div>
    </div>
  );
}

// The order at a glance: its counts and whether it can be started.
function RectangleOverview({ project, check }: { project: Draft<NestingProjectWire>; check: string | null }) {
  useLanguage();
  const named = (values: ReadonlyArray<string | null | undefined>) => new Set(values.filter((v): v is string => typeof v === 'string' && v !== '')).size;
  return (
    <section className="dataset-overview">
      <span className="eyebrow">{translate('Dataset overview')}</span>
      <p>{`${translate('Rectangular parts · Dimensions in')} ${project.unit}`}</p>
      <span className={`status-pill${check ? ' status-pill--warning' : ''}`}>{translate(check ? 'Needs attention' : 'Ready to nest')}</span>
      <div className="summary-tiles">
        <SummaryTile label={translate('Stock types')} value={project.stock.length} />
        <SummaryTile label={translate('Part instances')} value={part_instances(project)} />
        <SummaryTile label={translate('Materials')} value={named([...project.stock.map((s) => s.material_id), ...project.parts.map((p) => p.material_id)])} />
        <SummaryTile label={translate('Orders')} value={named(project.parts.map((p) => p.order_id))} />
      </div>
      <p className="dataset-check">{check ? translate_native_message(check) : translate('Dataset is valid and ready for optimization.')}</p>
    </section>
  );
}

const part_instances = (project: Draft<NestingProjectWire>) => rectangle_part_instances(project.parts);

// The run's own card: the remnants it used and their reservation, its export and its metrics.
function RunSummaryCard({
  result,
  solution,
  label,
  refined,
  unit,
  project,
  busy,
  limitCut,
  onReservation,
  onExport,
}: {
  result: SolveJobResult;
  solution: SolveResultWire;
  label: string;
  refined: boolean;
  unit: string;
  project: Draft<NestingProjectWire>;
  busy: boolean;
  limitCut: boolean;
  onReservation: (reserve: boolean) => void;
  onExport: () => void;
}) {
  useLanguage();
  const used = result.consumed_remnants ?? [];
  return (
    <section className="run-summary-card">
      <div className="result-toolbar">
        <span className="eyebrow">{translate('Current run result')}</span>
        {used.length > 0 && (
          <>
            <span>{`${translate('Used')} ${used.map((c) => `${c.remnant_id} × ${c.quantity}`).join(', ')}`}</span>
            <button type="button" className="button button--secondary" disabled={busy} onClick={() => onReservation(!result.inventory_reserved)}>
              {translate(result.inventory_reserved ? 'Release remnants' : 'Reserve remnants')}
            </button>
          </>
        )}
        <button type="button" className="button button--secondary" disabled={busy} onClick={onExport}>
          {translate('Export JSON')}
        </button>
      </div>
      <SolutionMetrics run={result} solution={solution} algorithmLabel={label} refined={refined} unit={unit} project={project} limitCut={limitCut} />
    </section>
  );
}
