import { useEffect, useState, type ReactNode } from 'react';
import {
  box_cancel_enabled,
  box_entrance_codes,
  box_finished_notice,
  box_instances,
  box_totals_hold,
  box_failure_fallback,
  box_optimize_enabled,
  box_orientation_codes,
  box_order_presets,
  box_plan_file_name,
  box_random_options_valid,
  box_result_file_name,
  box_shown_result,
  box_start_enabled,
  box_terminal_error,
  box_validity_badge,
  check_box_project,
  default_box_project,
  distinct_texts,
  entrance_label,
  next_box_type,
  next_container_type,
  random_options_for,
  support_mode,
  unplaced_boxes_text,
  with_current_support,
  with_entrance,
  type BoxItem,
  type BoxJobResult,
  type BoxResult,
  type BoxProject,
  type ContainerType,
} from '../lib/box';
import { download_document, download_selected_svg } from '../lib/drawing';
import { algorithm_label, format_count, format_fixed } from '../lib/format';
import { current_language, number_locale, translate, translate_native_message } from '../lib/i18n';
import { deep_copy } from '../lib/project';
import { family_jobs, type NativeTransport } from '../lib/transport';
import { PackingViewer } from './box_viewer';
import { AlgorithmSelect, ProgressPanel, SearchSettings, SeedField, time_limit_to_send, useTimeLimitStore } from './calculation';
import { useCalculationFlow } from './calculation_flow';
import { validation_error_count } from '../lib/result_plans';
import { project_handlers } from './project_handlers';
import { useConnectionMonitor, useLastHeldOrder } from './hooks';
import { LocalizedError, useLanguage } from './language';
import { FactoryDialogFrame } from './random_factory';
import { NumberEntryInput } from './number_input';
import { checked_order, type Draft, type NumberEntry } from '../lib/order_numbers';
import { is_number_text } from '../lib/number_text';
import { packing_seed_rule, seed_refusal, seed_to_send, type SeedEntry } from '../lib/search_settings';
import { MobileRunBar, NoticeBar, RunButton, SettingsCard } from './workspace_cards';
import { ProjectCards, SetupColumns, SetupSummary, useLastRun, useProjectFacilities, useStartupLoad, WorkspaceFrame, type WorkspaceContext } from './workspace_frame';
import { LabelledValue, longer_limit_advice, NumberCellInput, SelectedRunView } from './results';
import { SystemCard } from './shell';
import '../box.css';

interface Props {
  transport: NativeTransport;
  onUseNesting: () => void;
}

const axes = ['x', 'y', 'z'] as const;
const scenarios: [string, string][] = [
  ['mixed', 'Mixed cartons · large / flat / tall'],
  ['repeated', 'Repeated SKUs · stackable sizes'],
  ['small_parcels', 'Small parcels · dense containers'],
];

interface FactoryProps {
  open: boolean;
  // Generating: the close buttons wait for it.
  busy: boolean;
  // The workspace is busy or a job runs: no order is generated.
  locked: boolean;
  valid: boolean;
  error: string | null;
  onClose: () => void;
  onGenerate: () => void;
  children: ReactNode;
}

export function BoxRandomFactoryDialog({ open, busy, locked, valid, error, onClose, onGenerate, children }: FactoryProps) {
  useLanguage();
  return (
    <FactoryDialogFrame
      open={open}
      busy={busy}
      titleId="box-random-factory-title"
      eyebrow="3D packing · sample order"
      description="Generate boxes, review the draft, then choose when to optimize."
      onClose={onClose}
      onSubmit={() => {
        if (valid && !locked) onGenerate();
      }}
      error={error ? <LocalizedError message={error} /> : null}
      footerNote="No saved project is changed by generation."
      submitDisabled={locked || !valid}
      submitLabel="Generate new order"
    >
      <div className="factory-controls">{children}</div>
    </FactoryDialogFrame>
  );
}

export function PackingWorkspace({ transport, onUseNesting }: Props) {
  const language = useLanguage();
  const connection = useConnectionMonitor(transport);
  const limits = useTimeLimitStore();
  const [project, setProject] = useState<Draft<BoxProject>>(() => deep_copy(default_box_project));
  // the saved orders, as the project card lists them beside the draft
  const [known, setKnown] = useState<Draft<BoxProject>[]>([]);
  const [seed, setSeed] = useState<SeedEntry>(2026);
  const [factory, setFactory] = useState<FactoryOptions>({ boxCount: 128, scenario: 'mixed', skuCount: 32 });
  const { boxCount, scenario, skuCount } = factory;
  const [factoryOpen, setFactoryOpen] = useState(false);
  const [algorithm, setAlgorithm] = useState('refined');
  const [profile, setProfile] = useState('quick');
  // Besides its event channel, a box job is asked for every 400 ms.
  const flow = useCalculationFlow<BoxJobResult>('boxes', {
    transport,
    order: project,
    drawn: algorithm,
    settings: { setAlgorithm, setProfile, setSeed },
    poll: 400,
    failedText: box_failure_fallback,
    stopNotice: null,
    stoppedWithoutResult: null,
    resultPendingNotice: null,
    // a selected packing that failed validation shows its errors, never a success
    finishedNotice: (_finished, settled) =>
      settled.result ? box_finished_notice(settled.result) : settled.selected?.solution.validation?.valid === false ? null : 'Selected algorithm finished.',
    onSettled: (_finished, settled) => {
      if (settled.result) setAlgorithm('refined');
    },
  });
  const { job, result: jobResult, selectedRun, submittingAt, busy, view, notice, error, setView, setNotice, setError, showError, setSelectedRun } = flow;
  const running = flow.running;
  const locked = busy || running;
  const before = useLastHeldOrder(project, box_totals_hold);
  // the overview reads what the save checks: the order as it is sent
  const problem = check_box_project(with_entrance(project), before);
  const online = connection.connection === 'online';
  const timeLimit = limits.entry('boxes', algorithm);
  // The seed refused by the packing's bounds keeps "Start optimization" from starting; a refused
  // time limit keeps both start buttons.
  const seedRefusal = seed_refusal(seed, packing_seed_rule, language);
  const shown = box_shown_result(jobResult, selectedRun, algorithm);
  const instances = box_instances(project);

  const replaceProject = (next: Draft<BoxProject>) => {
    setProject(next);
    flow.clearRun();
    setError(null);
  };
  // an edit that leaves the order as it was keeps its result
  const editProject = (next: Draft<BoxProject>) => {
    if (JSON.stringify(next) !== JSON.stringify(project)) replaceProject(next);
  };
  const facilities = useProjectFacilities({ family: 'boxes', transport, project, known, replace: replaceProject });
  const { naming, tracker } = facilities;
  const workspace: WorkspaceContext = { family: 'boxes', transport, connection, flow, facilities, locked };

  // Any other order is not what a held selected run was computed for.
  useEffect(() => setSelectedRun(null), [project]);

  // Start-up load: the most recently updated saved box order, every failure shown while it is retried.
  const loaded = useStartupLoad({
    workspace,
    flow,
    rule: 'show_every_failure',
    read: async (id) => (await transport.getBoxProject(id)) as BoxProject,
    setSaved: setKnown,
    adopt: setProject,
  });
  useLastRun(workspace, loaded);

  const guarded = (action: () => Promise<void>): Promise<boolean> => flow.withBusy(action).then(
      () => true,
      () => false,
    );

  const save_box = async (): Promise<BoxProject> => {
    const candidate = checked_order<BoxProject, Draft<BoxProject>>(with_entrance(project), (draft) => check_box_project(draft, before));
    if (!(await tracker.confirmOverwrite(candidate.id))) throw new Error('Save cancelled; the existing project was kept.');
    const saved = (await transport.saveBoxProject(candidate)) as BoxProject;
    await naming.save(saved.id);
    tracker.markLoaded(saved);
    setProject(saved);
    setKnown((list) => [saved, ...list.filter((p) => p.id !== saved.id)]);
    return saved;
  };

  const start_calculation = () =>
    flow.start(async () => {
      // the settings as read now: a refused field fails the start before anything is saved
      const sent = seed_to_send(seed, packing_seed_rule, current_language());
      const seconds = time_limit_to_send(timeLimit);
      const saved = await save_box();
      return family_jobs(transport, 'boxes').submit({ algorithm, projectId: saved.id, profile, seed: sent, timeLimitSeconds: seconds });
    }, null);

  const export_plan = () =>
    guarded(async () => {
      if (!job || !jobResult) return;
      const svg = await transport.exportBoxSvg(job.id, algorithm);
      download_document(box_plan_file_name(jobResult), 'image/svg+xml', svg);
    });

  const handlers = project_handlers({
    family: 'boxes',
    transport,
    flow,
    tracker,
    project,
    saved: known,
    replace: replaceProject,
    setSaved: setKnown,
    load: async (id) => (await transport.getBoxProject(id)) as BoxProject,
    normalize: (p) => p as BoxProject,
    openedNotice: () => 'Project loaded.',
  });

  const factoryValid = box_random_options_valid(boxCount, skuCount) && seedRefusal === null;
  const generate = () =>
    guarded(async () => {
      if (typeof boxCount !== 'number' || typeof skuCount !== 'number' || !box_random_options_valid(boxCount, skuCount)) throw new Error('Choose a positive whole-number box count and 1–128 SKUs, no more SKUs than boxes.');
      const reply = (await transport.generateBoxRandomProject(random_options_for(project, seed_to_send(seed, packing_seed_rule, current_language()), boxCount, scenario, skuCount))) as BoxProject;
      tracker.startDraft();
      replaceProject(with_current_support(reply, project));
      setFactoryOpen(false);
      setView('order');
      setNotice('Random order generated as an unsaved draft.');
    });

  const gate = { busy, locked, problem, online, seed: is_number_text(seed) ? Number.NaN : seed, settings: timeLimit.refusal };
  const algorithmText = translate(algorithm_label(algorithm));
  const profileName = profile === 'quick' ? 'Quick' : profile === 'standard' ? 'Standard' : profile === 'strong' ? 'Strong' : profile;
  // The sidebar's and the narrow bar's run buttons: each its own texts and rules.
  const stopAction = (label: string) => ({ label, disabled: !box_cancel_enabled(job, busy) });
  const runButton = (label: string, enabled: boolean, stop: string, runClass: string) => (
    <RunButton label={label} running={running} disabled={!enabled} onStart={() => void start_calculation()} onStop={() => void flow.stop()} stop={stopAction(stop)} runClass={runClass} />
  );
  const metrics = shown?.metrics;
  const failedJob = job !== null && job.status === 'failed' ? box_terminal_error(job) : null;

  const resultsView = () => {
    if (selectedRun && selectedRun.family === 'boxes') {
      return (
        <SelectedRunView run={selectedRun} limitCut={flow.remark !== null} busy={busy} onExportSvg={() => job && download_selected_svg(transport, job.id, selectedRun.project.id).catch(showError)} onExportJson={(name) => void flow.exportResult(name)}>
          <PackingViewer project={selectedRun.project as unknown as BoxProject} result={selectedRun.solution as never} />
        </SelectedRunView>
      );
    }
    if (jobResult && shown) {
      return <BoxJobResultView jobResult={jobResult} shown={shown} algorithmText={algorithmText} viewerKey={`${job?.id ?? ''}:${algorithm}`} busy={busy} limitCut={flow.remark !== null} onExportPlan={() => void export_plan()} onExport={() => void flow.exportResult(box_result_file_name(jobResult))} />;
    }
    if (running || submittingAt !== null) return null;
    if (failedJob) {
      // A failed job is said so where its result would stand, never with the idle panel.
      return (
        <section className="packing-panel result-empty" role="alert">
          <span className="eyebrow">{translate('Packing interrupted')}</span>
          <h2>{translate_native_message(failedJob)}</h2>
          <button type="button" className="button button--primary" onClick={() => setView('order')}>
            {translate('Review order')}
          </button>
        </section>
      );
    }
    return (
      <section className="packing-panel result-empty">
        <span className="eyebrow">{translate('Ready when you are')}</span>
        <h2>{translate('See your order in three dimensions.')}</h2>
        <p>{translate('Prepare boxes and containers, then optimize to inspect layers and review the result.')}</p>
        <button type="button" className="button button--primary" onClick={() => setView('order')}>
          {translate('Review order')}
        </button>
      </section>
    );
  };


  return (
    <WorkspaceFrame
      workspace={workspace}
      className={`app-shell packing-shell${view === 'results' ? ' results-view' : ''}`}
      topBar={{ mode: 'box', onSwitch: onUseNesting, disabled: busy }}
      summary={<SetupSummary eyebrow="Optimization setup" label={algorithm_label(algorithm)} profile={profileName} toggle />}
      sidebar={
        <SetupColumns
          stack={{ eyebrow: '3D packing', locked }}
          columns={[
            <>
              <ProjectCards
                workspace={workspace}
                handlers={handlers}
                save={async () => {
                  await save_box();
                  setNotice('Project saved.');
                }}
                dataset={{
                  count: instances,
                  noun: 'boxes',
                  onEdit: () => setView('order'),
                  onRandomFactory: () => {
                    setError(null);
                    setFactoryOpen(true);
                  },
                }}
              />
              <ConstraintsCard project={project} onReplace={replaceProject} onEdit={editProject} />
              <SettingsCard title="Solve" open form>
                <AlgorithmSelect family="boxes" value={algorithm} onChange={setAlgorithm} disabled={locked} treePackerAvailable={connection.boxTreePackerAvailable} />
                <SearchSettings
                  profile={profile}
                  onProfile={setProfile}
                  timeLimit={timeLimit}
                  onTimeLimitText={(text, committed, typed) => limits.setText('boxes', algorithm, text, committed, typed)}
                  seed={seed}
                  onSeed={setSeed}
                  seedRule={packing_seed_rule}
                  locked={locked}
                  seedLabel="Seed"
                  profileAriaLabel="Packing search profile"
                  seedAriaLabel="Packing seed"
                />
                <p className="field-help">{translate(algorithm === 'tree_packer' ? 'Run the native TreePacker engine only.' : 'Choose the algorithm, then start optimization.')}</p>
              </SettingsCard>
              <SystemCard transport={transport.kind} connection={connection.connection}>
                <p className="field-help">{translate('Strength, axle loads and unloading are not modelled. Geometry validation is not a transport-safety certificate.')}</p>
              </SystemCard>
            </>,
          ]}
          action={runButton(busy ? 'Working…' : 'Start optimization', box_start_enabled(gate), job?.status === 'cancel_requested' ? 'Stopping…' : 'Cancel safely', 'button--run')}
          problem={problem ?? timeLimit.refusal ?? seedRefusal}
        >
          <div className="sidebar-metrics">
            <LabelledValue label={translate('Containers')} value={metrics ? format_count(metrics.used_containers) : '—'} />
            <LabelledValue label={translate('Utilization')} value={metrics ? `${(metrics.utilization_ppm / 10000).toFixed(1)}%` : '—'} />
            <LabelledValue label={translate('Evaluations')} value={job ? format_count(job.decoder_evaluations) : '—'} />
          </div>
        </SetupColumns>
      }
      main={{ id: 'box-workspace', className: 'workspace visualizer-panel packing-workspace' }}
      header={{
        family: '3D packing',
        order: ['Make room for every box.', 'Plan supported arrangements and keep useful space at the entrance.'],
        results: ['Your packing, in perspective.', 'Inspect containers, rotate the view and reveal individual layers.'],
      }}
      projectId={project.id}
      after={
        <>
          <MobileRunBar heading={algorithm_label(algorithm)} figures={null} profile={profileName} status={running ? 'Optimization running' : undefined}>
            {runButton('Optimize', box_optimize_enabled(gate), 'Cancel', '')}
          </MobileRunBar>
          <BoxRandomFactoryDialog open={factoryOpen} busy={busy} locked={locked} valid={factoryValid} error={error} onClose={() => setFactoryOpen(false)} onGenerate={() => void generate()}>
            <BoxFactoryFields options={factory} onChange={setFactory} seed={seed} onSeed={setSeed} locked={locked} />
          </BoxRandomFactoryDialog>
        </>
      }
    >
      <ProgressPanel job={job} submittingAt={submittingAt} algorithm={algorithmText} connection={connection.connection} />
      <NoticeBar notice={notice} error={error} lines="packing-message" remark={flow.noticeIsRemark} />
      <div className="packing-main-content">
        <div className="packing-content">{view === 'order' ? <BoxOrderView project={project} locked={locked} problem={problem} onReplace={replaceProject} onEdit={editProject} /> : resultsView()}</div>
      </div>
    </WorkspaceFrame>
  );
}

// A part of the order: its heading with the add button over a table of one row per entry.
function PackingTableSection({
  eyebrow,
  title,
  addLabel,
  addDisabled,
  onAdd,
  headers,
  footer,
  children,
}: {
  eyebrow: string;
  title: string;
  addLabel: string;
  addDisabled: boolean;
  onAdd: () => void;
  headers: string[];
  footer?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="packing-panel">
      <div className="packing-section-heading">
        <div>
          <span className="eyebrow">{translate(eyebrow)}</span>
          <h2>{translate(title)}</h2>
        </div>
        <button type="button" className="button button--secondary" disabled={addDisabled} onClick={onAdd}>
          {translate(addLabel)}
        </button>
      </div>
      <div className="packing-table-scroll">
        <table className="packing-table">
          <thead>
            <tr>
              {headers.map((h) => (
                <th key={h}>{translate(h)}</th>
              ))}
              <th />
            </tr>
          </thead>
          <tbody>{children}</tbody>
        </table>
      </div>
      {footer}
    </section>
  );
}

function RemoveCell({ label, disabled, onRemove }: { label: string; disabled: boolean; onRemove: () => void }) {
  return (
    <td>
      <button type="button" className="packing-remove" aria-label={label} disabled={disabled} onClick={onRemove}>
        ×
      </button>
    </td>
  );
}

function CellNumber({ label, value, onChange, step, places, locked }: { label: string; value: unknown; onChange: (v: NumberEntry) => void; step?: string; places?: number; locked: boolean }) {
  // a kept thousands group shows as typed, also when the cell is drawn anew (a restored draft, an undo)
  const held = is_number_text(value) || (typeof value === 'number' && Number.isFinite(value)) ? value : '';
  return <NumberCellInput label={label} value={held} onChange={onChange} step={step} places={places} disabled={locked} />;
}

// The packing's own rules: the entrance to pack toward and the base support a box needs.
function ConstraintsCard({ project, onReplace, onEdit }: { project: Draft<BoxProject>; onReplace: (next: Draft<BoxProject>) => void; onEdit: (next: Draft<BoxProject>) => void }) {
  useLanguage();
  const mode = support_mode(project);
  return (
    <SettingsCard title="Constraints">
      <label className="sidebar-field">
        <span>{translate('Entrance face')}</span>
        <select aria-label={translate('Packing entrance')} value={typeof project.entrance === 'string' ? project.entrance : 'x_max'} onChange={(e) => onReplace({ ...project, entrance: e.target.value })}>
          {box_entrance_codes.map((code) => (
            <option key={code} value={code}>{`${entrance_label(code)} ${translate('· pack toward opposite wall')}`}</option>
          ))}
        </select>
      </label>
      {typeof project.entrance !== 'string' && (
        <p className="field-help packing-help">{translate('Legacy project: the next save/run uses the entrance selected above. Stored results retain their original objective.')}</p>
      )}
      <label className="sidebar-field">
        <span>{translate('Base support')}</span>
        <select
          aria-label={translate('Packing base support')}
          value={mode}
          onChange={(e) =>
            onReplace({
              ...project,
              support: e.target.value === 'none' ? { mode: 'none' } : e.target.value === 'partial_base' ? { mode: 'partial_base', minimum_area_percent: 80 } : { mode: 'full_base' },
            })
          }
        >
          <option value="full_base">{translate('Full base · 100%')}</option>
          <option value="partial_base">{translate('Partial base · controlled overhang')}</option>
          <option value="none">{translate('No base-support rule · geometric only')}</option>
        </select>
      </label>
      {mode === 'none' && <p className="field-help">{translate('Boxes may remain above the floor without contact. Select this only when your process does not require base support.')}</p>}
      {mode === 'partial_base' && (
        <>
          <label className="sidebar-field">
            <span>{translate('Minimum supported area (%)')}</span>
            <NumberEntryInput
              aria-label={translate('Minimum supported base area')}
              min={50}
              max={100}
              step={1}
              value={project.support?.minimum_area_percent ?? 80}
              onEntry={(entry) => onEdit({ ...project, support: { mode: 'partial_base', minimum_area_percent: entry } })}
            />
          </label>
          <p className="field-help">
            {translate("The box's geometric center must also be strictly inside the support polygon. Assumes uniform box weight; does not check loads transferred from boxes above.")}
          </p>
        </>
      )}
      <p className="field-help">
        {translate(
          mode === 'none'
            ? 'Both algorithms use geometric containment, identity and collision checks without a base-support requirement.'
            : 'Both algorithms use this validation rule. TreePacker does not enforce support during search; failing native layouts remain inspection-only. No additional supports are generated.',
        )}
      </p>
    </SettingsCard>
  );
}

// The result of a refined box job: its validity, exports, figures, packing and notes. `limitCut`:
// the time limit ended its first layout early (the job's remark says so).
function BoxJobResultView({
  jobResult,
  shown,
  algorithmText,
  viewerKey,
  busy,
  limitCut,
  onExportPlan,
  onExport,
}: {
  jobResult: BoxJobResult;
  shown: BoxResult;
  algorithmText: string;
  viewerKey: string;
  busy: boolean;
  limitCut: boolean;
  onExportPlan: () => void;
  onExport: () => void;
}) {
  useLanguage();
  const badge = box_validity_badge(shown);
  const valid = shown.validation.valid;
  const m = shown.metrics;
  const legacy = m.entrance_free_volume === null || m.entrance_free_volume === undefined;
  const errors = distinct_texts(shown.validation.errors);
  const out = jobResult.output;
  return (
    <>
      <div className="packing-result-toolbar">
        <strong>{algorithmText}</strong>
        <span className={`packing-validity${badge.partial ? ' packing-validity--partial' : ''}`}>{translate(badge.text)}</span>
        <button type="button" className="button button--secondary" disabled={busy} onClick={onExport}>
          {translate('Export result')}
        </button>
        <button
          type="button"
          className="button button--secondary"
          disabled={!valid || busy}
          title={valid ? undefined : translate('Unsupported native geometry can be exported as JSON, not as a validated packing plan.')}
          onClick={onExportPlan}
        >
          {translate('Export plan SVG')}
        </button>
      </div>
      {!valid && (
        <div className="packing-message packing-message--error" role="alert">
          <strong>{translate('Native layout failed validation.')}</strong> {translate("This is an inspection of TreePacker's output, not an accepted packing plan.")}{' '}
          {`${validation_error_count(shown.validation)} ${translate('validation checks failed.')}`}
          <details>
            <summary>{translate('Validation details')}</summary>
            <ul>
              {errors.map((e) => (
                <li key={e}>{translate_native_message(e)}</li>
              ))}
            </ul>
          </details>
        </div>
      )}
      <div className="packing-metrics">
        <LabelledValue label={translate('Containers')} value={format_count(m.used_containers)} />
        <LabelledValue label={translate('Cost units')} value={new Intl.NumberFormat(number_locale(), { maximumFractionDigits: 2 }).format(m.cost_micros / 1000000)} />
        <LabelledValue label={translate('Volume used')} value={`${format_fixed(m.utilization_ppm / 10000, 1)}%`} />
        <LabelledValue
          label={translate(legacy ? 'Legacy boundary space*' : 'Free space at entrance*')}
          value={`${format_fixed((legacy ? m.guaranteed_free_volume : (m.entrance_free_volume as number)) / 1000000000, 3)} m³`}
        />
        <LabelledValue label={translate('Boxes placed')} value={`${m.packed_items} / ${m.requested_items}`} />
      </div>
      <PackingViewer key={viewerKey} project={out.project} result={shown} />
      {shown.unplaced.length > 0 && (
        <p className="packing-message packing-message--error">
          {`${translate('Unplaced boxes:')} ${unplaced_boxes_text(shown.unplaced)}${translate('. This is not proof that the order is impossible.')}${limitCut ? ` ${translate(longer_limit_advice)}` : ''}`}
        </p>
      )}
      <section className="packing-panel packing-result-notes">
        <h2>{translate(valid ? 'Best known arrangement' : 'Native geometry inspection')}</h2>
        <p>
          {`${translate('Refined search:')} ${format_count(out.progress.decoder_evaluations)} ${translate('decodes ·')} ${format_count(out.runtime_ms)} ms · ${translate(
            out.primary_objective_certified ? 'Minimum cost and count certified for this order; free-space optimality is not certified.' : 'No global optimality claim.',
          )}`}
        </p>
        <p>
          {`${translate(legacy ? '*Legacy objective: largest outer boundary slab, not necessarily at the entrance.' : '*Guaranteed empty slab across the selected entrance. Cost and container count remain higher-priority objectives.')} ${translate('Total unused volume:')} ${format_fixed(m.unused_volume / 1000000000, 3)} m³.`}
        </p>
        <p>{translate('Results are shown against their saved input snapshot, including when the current project has since changed.')}</p>
      </section>
    </>
  );
}

// The order: its overview, then the containers and the boxes, one editable row each.
function BoxOrderView({ project, locked, problem, onReplace, onEdit }: { project: Draft<BoxProject>; locked: boolean; problem: string | null; onReplace: (next: Draft<BoxProject>) => void; onEdit: (next: Draft<BoxProject>) => void }) {
  useLanguage();
  const instances = box_instances(project);
  return (
    <>
      <section className="dataset-summary-card">
        <div className="dataset-summary-card__header">
          <div>
            <h2>{translate('Dataset overview')}</h2>
            <p>{translate('Orthogonal boxes · Dimensions in mm')}</p>
          </div>
          <span className={`validation-pill${problem ? ' validation-pill--invalid' : ''}`}>{translate(problem ? 'Needs attention' : 'Ready to pack')}</span>
        </div>
        <div className="dataset-summary-grid">
          <LabelledValue label={translate('Box types')} value={format_count(project.items.length)} />
          <LabelledValue label={translate('Box instances')} value={instances === null ? '—' : format_count(instances)} />
          <LabelledValue label={translate('Container types')} value={format_count(project.containers.length)} />
          <LabelledValue label={translate('Entrance')} value={entrance_label(project.entrance)} />
        </div>
        <p className={`dataset-validation ${problem ? 'warning' : 'valid'}`}>{problem ? translate_native_message(problem) : translate('Dataset is valid and ready for optimization.')}</p>
      </section>
      {problem && <p className="packing-message packing-message--error">{translate_native_message(problem)}</p>}
      <ContainersPanel project={project} locked={locked} onReplace={onReplace} onEdit={onEdit} />
      <BoxesPanel project={project} locked={locked} onReplace={onReplace} onEdit={onEdit} />
    </>
  );
}

// The Random Factory's options besides the seed, which the workspace shares with the calculation.
interface FactoryOptions {
  boxCount: NumberEntry;
  scenario: string;
  skuCount: NumberEntry;
}

function BoxFactoryFields({ options, onChange, seed, onSeed, locked }: { options: FactoryOptions; onChange: (change: (o: FactoryOptions) => FactoryOptions) => void; seed: SeedEntry; onSeed: (seed: SeedEntry) => void; locked: boolean }) {
  useLanguage();
  const { boxCount, scenario, skuCount } = options;
  const setScenario = (value: string) => onChange((o) => ({ ...o, scenario: value }));
  const setBoxCount = (value: NumberEntry) => onChange((o) => ({ ...o, boxCount: value }));
  const setSkuCount = (value: NumberEntry | ((s: NumberEntry) => NumberEntry)) => onChange((o) => ({ ...o, skuCount: typeof value === 'function' ? value(o.skuCount) : value }));
  const presetValue = typeof boxCount === 'number' && box_order_presets.includes(boxCount) ? String(boxCount) : 'custom';
  return (
    <>
      <SeedField seed={seed} onSeed={onSeed} rule={packing_seed_rule} disabled={locked} heading="Seed" label="Random packing seed" />
      <p className="field-help">{translate("Uses the first container's dimensions. SKUs are distinct box types; quantities add up to the exact order size.")}</p>
      <label className="sidebar-field">
        <span>{translate('Scenario')}</span>
        <select aria-label={translate('Random packing scenario')} value={scenario} disabled={locked} onChange={(e) => setScenario(e.target.value)}>
          {scenarios.map(([code, text]) => (
            <option key={code} value={code}>
              {translate(text)}
            </option>
          ))}
        </select>
      </label>
      <label className="sidebar-field">
        <span>{translate('Order preset')}</span>
        <select
          aria-label={translate('Random packing size')}
          value={presetValue}
          disabled={locked}
          onChange={(e) => {
            if (e.target.value === 'custom') return;
            const count = Number(e.target.value);
            setBoxCount(count);
            setSkuCount((s) => (typeof s === 'number' ? Math.min(s, count) : s));
          }}
        >
          {box_order_presets.map((count) => (
            <option key={count} value={String(count)}>{`${new Intl.NumberFormat(number_locale()).format(count)} ${translate('boxes')}`}</option>
          ))}
          <option value="custom">{translate('Custom count below')}</option>
        </select>
      </label>
      <label className="sidebar-field">
        <span>{translate('Box count')}</span>
        <NumberEntryInput aria-label={translate('Random packing box count')} min={1} step={1} value={boxCount} disabled={locked} onEntry={setBoxCount} />
      </label>
      <label className="sidebar-field">
        <span>{translate('Distinct SKUs')}</span>
        <NumberEntryInput
          aria-label={translate('Random packing SKU count')}
          min={1}
          max={Math.min(128, typeof boxCount === 'number' ? boxCount : 128)}
          value={skuCount}
          disabled={locked}
          onEntry={setSkuCount}
        />
      </label>
    </>
  );
}

interface RowsProps {
  project: Draft<BoxProject>;
  locked: boolean;
  onReplace: (next: Draft<BoxProject>) => void;
  onEdit: (next: Draft<BoxProject>) => void;
}

// The container types, one editable row each.
function ContainersPanel({ project, locked, onReplace, onEdit }: RowsProps) {
  useLanguage();
  const editContainer = (index: number, change: Partial<Draft<ContainerType>>) =>
    onEdit({ ...project, containers: project.containers.map((c, i) => (i === index ? { ...c, ...change } : c)) });
  return (
    <PackingTableSection
      eyebrow="01 / Available space"
      title="Containers"
      addLabel="Add container"
      addDisabled={locked || project.containers.length >= 16}
      onAdd={() => onReplace({ ...project, containers: [...project.containers, next_container_type(project.containers)] })}
      headers={['ID', 'Length X', 'Width Y', 'Height Z', 'Available', 'Cost units', 'Capacity kg']}
    >
      {project.containers.map((c, i) => {
        const n = i + 1;
        return (
          <tr key={i}>
            <td>
              <input type="text" aria-label={translate('Container {0} ID', [n])} value={c.id} disabled={locked} onChange={(e) => editContainer(i, { id: e.target.value })} />
            </td>
            {axes.map((a) => (
              <td key={a}>
                <CellNumber locked={locked} label={translate('Container {0} {1}', [n, a])} value={c.dimensions?.[a]} onChange={(v) => editContainer(i, { dimensions: { ...c.dimensions, [a]: v } })} />
              </td>
            ))}
            <td>
              <CellNumber locked={locked} label={translate('Container {0} quantity', [n])} value={c.quantity} onChange={(v) => editContainer(i, { quantity: v })} />
            </td>
            <td>
              <CellNumber locked={locked} step="0.01" places={6} label={translate('Container {0} cost', [n])} value={c.cost_micros} onChange={(v) => editContainer(i, { cost_micros: v })} />
            </td>
            <td>
              <CellNumber
                locked={locked}
                step="0.001"
                places={3}
                label={translate('Container {0} capacity kg', [n])}
                value={c.max_weight_grams}
                onChange={(v) => editContainer(i, { max_weight_grams: v })}
              />
            </td>
            <RemoveCell
              label={translate('Remove container {0}', [n])}
              disabled={locked || project.containers.length <= 1}
              onRemove={() => onReplace({ ...project, containers: project.containers.filter((_, k) => k !== i) })}
            />
          </tr>
        );
      })}
    </PackingTableSection>
  );
}

// The box types, one editable row each with its allowed orientations.
function BoxesPanel({ project, locked, onReplace, onEdit }: RowsProps) {
  useLanguage();
  const editItem = (index: number, change: Partial<Draft<BoxItem>>) => onEdit({ ...project, items: project.items.map((item, i) => (i === index ? { ...item, ...change } : item)) });
  return (
    <PackingTableSection
      eyebrow="02 / Items to arrange"
      title="Boxes"
      addLabel="Add box"
      addDisabled={locked || project.items.length >= 128}
      onAdd={() => onReplace({ ...project, items: [...project.items, next_box_type(project.items)] })}
      headers={['ID / label', 'Length X', 'Width Y', 'Height Z', 'Quantity', 'Weight kg', 'Orientations']}
      footer={<p className="packing-help">{translate('Orientation letters describe which original dimension becomes placed X, Y and Z. Keep only XYZ/YXZ to keep a box upright.')}</p>}
    >
      {project.items.map((item, i) => {
        const n = i + 1;
        const codes = Array.isArray(item.orientations) ? item.orientations : [];
        return (
          <tr key={i}>
            <td>
              <input type="text" aria-label={translate('Box {0} ID', [n])} value={item.id} disabled={locked} onChange={(e) => editItem(i, { id: e.target.value })} />
              <input
                type="text"
                className="packing-item-label"
                aria-label={translate('Box {0} label', [n])}
                value={item.label}
                disabled={locked}
                onChange={(e) => editItem(i, { label: e.target.value })}
              />
            </td>
            {axes.map((a) => (
              <td key={a}>
                <CellNumber locked={locked} label={translate('Box {0} {1}', [n, a])} value={item.dimensions?.[a]} onChange={(v) => editItem(i, { dimensions: { ...item.dimensions, [a]: v } })} />
              </td>
            ))}
            <td>
              <CellNumber locked={locked} label={translate('Box {0} quantity', [n])} value={item.quantity} onChange={(v) => editItem(i, { quantity: v })} />
            </td>
            <td>
              <CellNumber locked={locked} step="0.001" places={3} label={translate('Box {0} weight kg', [n])} value={item.weight_grams} onChange={(v) => editItem(i, { weight_grams: v })} />
            </td>
            <td>
              <details className="packing-rotations">
                <summary>{`${codes.length} ${translate('allowed')}`}</summary>
                {box_orientation_codes.map((code) => (
                  <label key={code}>
                    <input
                      type="checkbox"
                      aria-label={translate('Box {0} orientation {1}', [n, code])}
                      checked={codes.includes(code)}
                      disabled={locked}
                      onChange={(e) =>
                        editItem(i, { orientations: e.target.checked ? box_orientation_codes.filter((k) => k === code || codes.includes(k)) : codes.filter((k) => k !== code) })
                      }
                    />
                    {code.toUpperCase()}
                  </label>
                ))}
              </details>
            </td>
            <RemoveCell
              label={translate('Remove box {0}', [n])}
              disabled={locked || project.items.length <= 1}
              onRemove={() => onReplace({ ...project, items: project.items.filter((_, k) => k !== i) })}
            />
          </tr>
        );
      })}
    </PackingTableSection>
  );
}
