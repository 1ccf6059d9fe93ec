import { is_selected_job_id, type Family } from './format';
import type { JobEvent, JobSnapshot, NestingProjectWire, SelectedRun } from './records';
import type { IrregularNestingProject } from './polygon_records';
import type { BoxProject } from './box';
import { connection_lost_text } from './connection';
import { indented_blob, KeepingBuilder, pour_json, unreadable_reply_text, type Keep } from './json_stream';
import { job_result_plan, selected_run_plan } from './result_plans';

export interface JobWatchHandlers {
  onSnapshot: (snapshot: JobSnapshot) => void;
  onEvent: (event: JobEvent) => void;
  onError: (error: unknown) => void;
}

export type StopWatch = () => void;

function random_channel_id(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return `ch-${[...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

// A one-way stream of messages from the native side; passed to a command as an argument value.
// Server-sent events arrive in the order sent; the end marker closes the stream and releases it.
export class EventChannel<T = unknown> {
  readonly id: string;
  private source: EventSource | null;

  constructor(handler: (message: T) => void, base = '') {
    this.id = random_channel_id();
    const source = new EventSource(`${base}/api/events/${this.id}`);
    this.source = source;
    source.onmessage = (event: MessageEvent<string>) => {
      let message: T;
      try {
        message = JSON.parse(event.data) as T;
      } catch {
        return;
      }
      handler(message);
    };
    source.addEventListener('end', () => this.close());
    source.onerror = () => {
      if (source.readyState === EventSource.CLOSED) this.close();
    };
  }

  close(): void {
    this.source?.close();
    this.source = null;
  }

  toJSON(): string {
    return this.id;
  }
}

export interface BridgeOptions {
  base?: string;
}

async function post_command(command: string, args: Record<string, unknown>, options: BridgeOptions, signal?: AbortSignal): Promise<Response> {
  try {
    return await fetch(`${options.base ?? ''}/api/invoke/${encodeURIComponent(command)}`, {
      method: 'POST',
      // Refusals come back as successful replies marked refused: a refusal the page expects (the
      // probe for a free project id) is then no failed request in the browser's log.
      headers: { 'Content-Type': 'application/json', 'X-Brivane-Refusal': 'body' },
      credentials: 'same-origin',
      body: JSON.stringify(args),
      signal,
    });
  } catch {
    if (signal?.aborted) throw abort_reason(signal);
    // no reply came (the connection was refused or dropped before a header): the browser's words
    // for it are in no language of the page
    throw connection_lost_text;
  }
}

// What a read given up by its caller fails with: the signal's own reason, an "AbortError".
const abort_reason = (signal: AbortSignal): unknown => signal.reason ?? new DOMException('The read was given up.', 'AbortError');

const answered = (response: Response) => response.ok && response.headers?.get('X-Brivane-Refused') !== '1';

// The refusal a reply carries: the command's own text; a refusal whose text cannot be read is
// said in the page's words, as any reply it cannot read.
function refusal(response: Response, body: string): string {
  try {
    const parsed = JSON.parse(body);
    if (parsed && typeof parsed.error === 'string') return parsed.error;
  } catch {
    // no command refusal
  }
  return unreadable_reply_text;
}

export async function invoke_command<T = unknown>(command: string, args: Record<string, unknown> = {}, options: BridgeOptions = {}): Promise<T> {
  const response = await post_command(command, args, options);
  let body: string;
  try {
    body = await response.text();
  } catch {
    throw unreadable_reply_text;
  }
  if (answered(response)) {
    if (body === '') return null as T;
    try {
      return JSON.parse(body) as T;
    } catch {
      throw unreadable_reply_text;
    }
  }
  throw refusal(response, body);
}

// The reply's body as it arrives, once the command has answered; a refusal is thrown as its text.
async function reply_body(command: string, args: Record<string, unknown>, options: BridgeOptions, signal?: AbortSignal): Promise<ReadableStream<Uint8Array>> {
  const response = await post_command(command, args, options, signal);
  if (!answered(response)) {
    let body = '';
    try {
      body = await response.text();
    } catch {
      if (signal?.aborted) throw abort_reason(signal);
      // the page's words tell it
    }
    throw refusal(response, body);
  }
  // No result command answers with no data: a reply without a body is as unreadable as one cut off.
  if (response.body === null) throw unreadable_reply_text;
  return response.body;
}

// A reply read as a stream, keeping what `keep` names: a stored result may be larger than the
// longest string the browser holds. A reply that cannot be read fails with the page's own text,
// and an empty one too (it is no JSON, and the page never shows nothing for a result); a read
// given up through `signal` fails with the signal's reason.
export async function invoke_kept<T = unknown>(command: string, args: Record<string, unknown>, keep: Keep, options: BridgeOptions = {}, signal?: AbortSignal): Promise<T> {
  const body = await reply_body(command, args, options, signal);
  const builder = new KeepingBuilder(keep);
  try {
    await pour_json(body, builder);
    return builder.value as T;
  } catch {
    if (signal?.aborted) throw abort_reason(signal);
    throw unreadable_reply_text;
  }
}

// A reply written out as indented JSON (as `JSON.stringify(JSON.parse(reply), null, 2)` writes
// it), in a Blob of many pieces, read as it arrives. An empty reply, being no JSON, has no such
// file: it is refused as unreadable, as the views refuse it.
export async function invoke_indented(command: string, args: Record<string, unknown>, options: BridgeOptions = {}): Promise<Blob> {
  const body = await reply_body(command, args, options);
  try {
    return await indented_blob(body);
  } catch {
    throw unreadable_reply_text;
  }
}

// The commands whose replies are stored results.
export type ResultCommand = 'get_result' | 'get_irregular_result' | 'get_box_result' | 'get_selected_result';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Json = any;

export class NativeTransport {
  readonly kind = 'native';

  constructor(private readonly options: BridgeOptions = {}) {}

  private call<T = Json>(command: string, args?: Record<string, unknown>): Promise<T> {
    return invoke_command<T>(command, args ?? {}, this.options);
  }

  // A stored result, read as it arrives with the drawing of the layout of `drawn` only; `signal`
  // gives the read up.
  private kept<T = Json>(command: string, args: Record<string, unknown>, keep: Keep, signal?: AbortSignal): Promise<T> {
    return invoke_kept<T>(command, args, keep, this.options, signal);
  }

  health() { return this.call('health'); }
  getProject(id: string) { return this.call('get_project', { id }); }
  // a save takes the checked order, never an editor's draft
  saveProject(project: NestingProjectWire) { return this.call('save_project', { project }); }
  listProjects() { return this.call('list_projects'); }
  getIrregularProject(id: string) { return this.call('get_irregular_project', { id }); }
  saveIrregularProject(project: IrregularNestingProject) { return this.call('save_irregular_project', { project }); }
  listIrregularProjects() { return this.call('list_irregular_projects'); }
  reviewIrregularImport(request: unknown) { return this.call('review_irregular_import', { request }); }
  generateIrregularRandomProject(options: unknown) { return this.call('generate_irregular_random_project', { options }); }
  getBoxProject(id: string) { return this.call('get_box_project', { id }); }
  saveBoxProject(project: BoxProject) { return this.call('save_box_project', { project }); }
  listBoxProjects() { return this.call('list_box_projects'); }
  generateBoxRandomProject(options: unknown) { return this.call('generate_box_random_project', { options }); }
  deleteSavedProject(family: Family, id: string) { return this.call('delete_saved_project', { family, id }); }
  projectPage(family: Family, query: unknown) { return this.call('project_page', { family, query }); }
  projectMetadata(family: Family, id: string) { return this.call('project_metadata', { family, id }); }
  updateProjectMetadata(family: Family, id: string, change: unknown) { return this.call('update_project_metadata', { family, id, change }); }
  runHistory(family: Family, query: unknown) { return this.call('run_history', { family, query }); }
  runContext(family: Family, id: string) { return this.call('run_context', { family, id }); }
  submitJob(projectId: string, profile: string, seed: number, remnantIds: string[], wasteOptimization: unknown, timeLimitSeconds = 0) {
    return this.call<JobSnapshot>('submit_job', { projectId, profile, seed, remnantIds, wasteOptimization, timeLimitSeconds });
  }
  getJob(id: string) { return this.call<JobSnapshot>('get_job', { id }); }
  getResult(id: string, drawn = 'refined', signal?: AbortSignal) { return this.kept('get_result', { id }, job_result_plan('rectangles', drawn), signal); }
  cancelJob(id: string) { return this.call<JobSnapshot>('cancel_job', { id }); }
  watchJob(id: string, handlers: JobWatchHandlers) { return this.watchCommand('watch_job', id, handlers); }
  reserveInventory(id: string, drawn = 'refined') { return this.kept('reserve_inventory', { id }, job_result_plan('rectangles', drawn)); }
  releaseInventory(id: string, drawn = 'refined') { return this.kept('release_inventory', { id }, job_result_plan('rectangles', drawn)); }
  listRemnants() { return this.call('list_remnants'); }
  saveRemnant(remnant: unknown) { return this.call('save_remnant', { remnant }); }
  submitIrregularJob(projectId: string, profile: string, seed: number, timeLimitSeconds = 0) {
    return this.call<JobSnapshot>('submit_irregular_job', { projectId, profile, seed, timeLimitSeconds });
  }
  getIrregularJob(id: string) { return this.call<JobSnapshot>('get_irregular_job', { id }); }
  getIrregularResult(id: string, drawn = 'refined', signal?: AbortSignal) { return this.kept('get_irregular_result', { id }, job_result_plan('polygons', drawn), signal); }
  cancelIrregularJob(id: string) { return this.call<JobSnapshot>('cancel_irregular_job', { id }); }
  watchIrregularJob(id: string, handlers: JobWatchHandlers) { return this.watchCommand('watch_irregular_job', id, handlers); }
  submitBoxJob(projectId: string, profile: string, seed: number, compareTreePacker = false, timeLimitSeconds = 0) {
    return this.call<JobSnapshot>('submit_box_job', { projectId, profile, seed, compareTreePacker, timeLimitSeconds });
  }
  getBoxJob(id: string) { return this.call<JobSnapshot>('get_box_job', { id }); }
  getBoxResult(id: string, drawn = 'refined', signal?: AbortSignal) { return this.kept('get_box_result', { id }, job_result_plan('boxes', drawn), signal); }
  cancelBoxJob(id: string) { return this.call<JobSnapshot>('cancel_box_job', { id }); }
  watchBoxJob(id: string, handlers: JobWatchHandlers) { return this.watchCommand('watch_box_job', id, handlers); }
  listBoxJobs(projectId: string) { return this.call('list_box_jobs', { projectId }); }
  exportBoxSvg(id: string, algorithm: string) { return this.call<string>('export_box_svg', { id, algorithm }); }
  submitSelectedJob(request: unknown) { return this.call<JobSnapshot>('submit_selected_job', { request }); }
  getSelectedJob(id: string) { return this.call<JobSnapshot>('get_selected_job', { id }); }
  getSelectedResult(id: string, signal?: AbortSignal) { return this.kept('get_selected_result', { id }, selected_run_plan, signal); }
  listSelectedJobs(family: Family, projectId: string) { return this.call('list_selected_jobs', { family, projectId }); }
  cancelSelectedJob(id: string) { return this.call<JobSnapshot>('cancel_selected_job', { id }); }
  watchSelectedJob(id: string, handlers: JobWatchHandlers) { return this.watchCommand('watch_selected_job', id, handlers); }
  exportSelectedSvg(id: string) { return this.call<string>('export_selected_svg', { id }); }
  // The stored result as the file "Export JSON" saves: the reply of its command, indented.
  resultDocument(command: ResultCommand, id: string) { return invoke_indented(command, { id }, this.options); }

  async watchCommand(command: string, id: string, handlers: JobWatchHandlers): Promise<StopWatch> {
    let active = true;
    const channel = new EventChannel<JobEvent>((message) => {
      if (active) handlers.onEvent(message);
    }, this.options.base ?? '');
    let snapshot: JobSnapshot;
    try {
      snapshot = await this.call<JobSnapshot>(command, { id, onEvent: channel });
    } catch (error) {
      channel.close();
      throw error;
    }
    handlers.onSnapshot(snapshot);
    return () => {
      active = false;
    };
  }
}

// A calculation to start, as every family's start gives it.
export interface CalculationRequest {
  algorithm: string;
  projectId: string;
  profile: string;
  seed: number;
  timeLimitSeconds: number;
  // Only the rectangles' own solver takes these: the ticked remnants and its waste objective.
  remnantIds?: ReadonlyArray<string>;
  wasteOptimization?: unknown;
}

// What a finished job brought: the family's job result, or the run of a selected-algorithm job.
export interface FinishedRun<R> {
  result: R | null;
  selected: SelectedRun | null;
}

// The job commands of one family. The family's refined solver is started by its own submit and
// any other algorithm by `submit_selected_job`; every later command of a "selected-" job goes to
// the selected-algorithm service, and its result is its selected run. This is the one place
// that tells a selected job by its id.
export interface FamilyJobs<R> {
  submit: (request: CalculationRequest) => Promise<JobSnapshot>;
  watch: (id: string, handlers: JobWatchHandlers) => Promise<StopWatch>;
  get: (id: string) => Promise<JobSnapshot>;
  cancel: (id: string) => Promise<JobSnapshot>;
  // The stored result as the page keeps it, the layout of `drawn` (an algorithm) with its drawing:
  // the selected run of a "selected-" job, else the family's job result. `signal` gives the read
  // up, which then fails with the signal's reason.
  result: (id: string, drawn?: string, signal?: AbortSignal) => Promise<unknown>;
  finished: (id: string, drawn?: string, signal?: AbortSignal) => Promise<FinishedRun<R>>;
  // The stored result as the file "Export JSON" saves, read from the service, never from a view.
  document: (id: string) => Promise<Blob>;
}

// What follows a job's start: the commands of the service that runs it.
interface JobCommands {
  watch: (id: string, handlers: JobWatchHandlers) => Promise<StopWatch>;
  get: (id: string) => Promise<JobSnapshot>;
  cancel: (id: string) => Promise<JobSnapshot>;
  result: (id: string, drawn?: string, signal?: AbortSignal) => Promise<unknown>;
  result_command: ResultCommand;
}

interface OwnJobCommands extends JobCommands {
  submit: (r: CalculationRequest) => Promise<JobSnapshot>;
}

function own_job_commands(t: NativeTransport, family: Family): OwnJobCommands {
  if (family === 'boxes') {
    return {
      // the comparison run is never asked for from the page
      submit: (r) => t.submitBoxJob(r.projectId, r.profile, r.seed, false, r.timeLimitSeconds),
      watch: (id, h) => t.watchBoxJob(id, h),
      get: (id) => t.getBoxJob(id),
      cancel: (id) => t.cancelBoxJob(id),
      result: (id, drawn, signal) => t.getBoxResult(id, drawn, signal),
      result_command: 'get_box_result',
    };
  }
  if (family === 'polygons') {
    return {
      submit: (r) => t.submitIrregularJob(r.projectId, r.profile, r.seed, r.timeLimitSeconds),
      watch: (id, h) => t.watchIrregularJob(id, h),
      get: (id) => t.getIrregularJob(id),
      cancel: (id) => t.cancelIrregularJob(id),
      result: (id, drawn, signal) => t.getIrregularResult(id, drawn, signal),
      result_command: 'get_irregular_result',
    };
  }
  return {
    submit: (r) => t.submitJob(r.projectId, r.profile, r.seed, [...(r.remnantIds ?? [])], r.wasteOptimization, r.timeLimitSeconds),
    watch: (id, h) => t.watchJob(id, h),
    get: (id) => t.getJob(id),
    cancel: (id) => t.cancelJob(id),
    result: (id, drawn, signal) => t.getResult(id, drawn, signal),
    result_command: 'get_result',
  };
}

export function family_jobs<R = unknown>(transport: NativeTransport, family: Family): FamilyJobs<R> {
  const own = own_job_commands(transport, family);
  const selected: JobCommands = {
    watch: (id, h) => transport.watchSelectedJob(id, h),
    get: (id) => transport.getSelectedJob(id),
    cancel: (id) => transport.cancelSelectedJob(id),
    result: (id, _drawn, signal) => transport.getSelectedResult(id, signal),
    result_command: 'get_selected_result',
  };
  const runs = (id: string): JobCommands => (is_selected_job_id(id) ? selected : own);
  return {
    submit: (r) =>
      r.algorithm === 'refined'
        ? own.submit(r)
        : transport.submitSelectedJob({ family, algorithm: r.algorithm, project_id: r.projectId, profile: r.profile, seed: r.seed, time_limit_seconds: r.timeLimitSeconds }),
    watch: (id, h) => runs(id).watch(id, h),
    get: (id) => runs(id).get(id),
    cancel: (id) => runs(id).cancel(id),
    result: (id, drawn, signal) => runs(id).result(id, drawn, signal),
    finished: async (id, drawn, signal) => {
      const result = await runs(id).result(id, drawn, signal);
      return runs(id) === selected ? { result: null, selected: result as SelectedRun } : { result: result as R, selected: null };
    },
    document: (id) => transport.resultDocument(runs(id).result_command, id),
  };
}

export function bridge_present(): boolean {
  if (typeof window === 'undefined') return false;
  const { protocol } = window.location;
  return (protocol === 'http:' || protocol === 'https:') && typeof window.fetch === 'function' && typeof window.EventSource === 'function';
}

export function select_transport(): NativeTransport {
  if (!bridge_present()) throw new Error('The desktop application requires the native transport; open the interface through the Brivane application.');
  return new NativeTransport();
}
