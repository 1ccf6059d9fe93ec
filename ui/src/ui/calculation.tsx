import { useEffect, useRef, useState } from 'react';
import { algorithm_label, format_count, format_decimal, format_elapsed, offered_algorithms, stop_reason_label, type Family } from '../lib/format';
import { current_language, translate, translate_native_message } from '../lib/i18n';
import { is_number_text, type PageLanguage } from '../lib/number_text';
import { kept_time_limit_refusal, read_seed, read_time_limit, seed_refusal, type SeedEntry, type SeedRule } from '../lib/search_settings';
import { load_time_limits, store_time_limit } from '../lib/rectangle';
import { parse_project_document } from '../lib/project';
import { storage_read, storage_write } from '../lib/storage';
import type { Connection } from '../lib/connection';
import type { JobSnapshot, RunContext, RunHistoryEntry } from '../lib/records';
import { is_terminal } from '../lib/records';
import { family_jobs, type NativeTransport } from '../lib/transport';
import { useLanguage } from './language';
import { DraftNumberInput } from './number_input';

interface AlgorithmSelectProps {
  family: Family;
  value: string;
  onChange: (value: string) => void;
  disabled: boolean;
  treePackerAvailable: boolean;
  refinedAvailable?: boolean;
  refinedUnavailableReason?: string;
}

export function AlgorithmSelect({ family, value, onChange, disabled, treePackerAvailable, refinedAvailable = true, refinedUnavailableReason }: AlgorithmSelectProps) {
  useLanguage();
  const options = offered_algorithms(family);
  if (!options.includes(value)) options.push(value);
  const unavailable = (code: string) => (code === 'tree_packer' && !treePackerAvailable) || (code === 'refined' && !refinedAvailable);
  return (
    <div className="sidebar-field algorithm-select">
      <label>
        <span>{translate('Algorithm')}</span>
        <select
          aria-label={translate('Algorithm')}
          value={value}
          disabled={disabled}
          onChange={(e) => {
            if (!unavailable(e.target.value)) onChange(e.target.value);
          }}
        >
          {options.map((code) => (
            <option key={code} value={code} disabled={unavailable(code)}>
              {translate(algorithm_label(code)) + (unavailable(code) ? translate(' · unavailable') : '')}
            </option>
          ))}
        </select>
      </label>
      {!refinedAvailable && refinedUnavailableReason && <p className="field-help">{translate_native_message(refinedUnavailableReason)}</p>}
      {value === 'tree_packer' && (
        <p className="field-help">
          {family === 'rectangles'
            ? translate('Native search optimizes cost; single-stock jobs also optimize offcuts.')
            : family === 'polygons'
              ? translate('Native nesting optimizes sheet count and offcuts.')
              : `${translate('Native cost/count optimization.')} ${translate('Entrance space is measured, not optimized by the native engine.')}`}
        </p>
      )}
    </div>
  );
}

// The time limit as its field holds it: the seconds it gives, or the text it refused (shown as
// typed) with the refusal's text.
export interface TimeLimitEntry {
  value: number | string;
  refusal: string | null;
}

// `onText` hears every keystroke (`committed` false) and the text the field is left with, each with
// the language it was typed in.
export function TimeLimitField({ entry, onText, disabled }: { entry: TimeLimitEntry; onText: (text: string, committed: boolean, language: PageLanguage) => void; disabled: boolean }) {
  useLanguage();
  return (
    <div className="sidebar-field">
      <label>
        <span>{translate('Time limit (seconds)')}</span>
        <DraftNumberInput aria-label={translate('Time limit (seconds)')} min={0} max={86400} step={1} value={entry.value} disabled={disabled} onDraft={(text, language) => onText(text, false, language)} onCommit={(text, language) => onText(text, true, language)} />
      </label>
      {entry.refusal !== null && (
        <p className="sidebar-validation" role="alert">
          {translate_native_message(entry.refusal)}
        </p>
      )}
      <p className="field-help">{translate('0 = profile budget. A positive value limits the entire solve. Stop keeps the best valid result. A proven optimum may finish earlier.')}</p>
    </div>
  );
}

// One value per family and algorithm, read once at mount and written over the stored object when
// the field is left with it: the keystrokes on the way ("0" of "0,5") are held in memory only, so
// a refused entry leaves the stored value as it was. A text the field refuses is held in memory in
// its place, refused in every language until it is typed over.
export function useTimeLimitStore() {
  // seconds as read (clamped), or the text refused
  const [held, setHeld] = useState<Record<string, number | string>>(() => load_time_limits());
  const take = (key: string, seconds: number, committed = true) => {
    setHeld((h) => ({ ...h, [key]: seconds }));
    if (committed) store_time_limit(key, seconds);
  };
  const key_of = (family: Family, algorithm: string) => `${family}:${algorithm}`;
  return {
    // What the field shows and whether it refuses it.
    entry: (family: Family, algorithm: string): TimeLimitEntry => {
      const value = held[key_of(family, algorithm)] ?? 0;
      return { value, refusal: typeof value === 'string' ? kept_time_limit_refusal(value) : null };
    },
    // `language` is the one the text was typed in.
    setText: (family: Family, algorithm: string, text: string, committed: boolean, language: PageLanguage) => {
      const key = key_of(family, algorithm);
      const reading = read_time_limit(text, language);
      if (reading.seconds !== null) take(key, reading.seconds, committed);
      else setHeld((h) => ({ ...h, [key]: text }));
    },
  };
}

interface ProgressPanelProps {
  job: JobSnapshot | null;
  submittingAt: number | null;
  algorithm: string;
  connection: Connection;
}

export function ProgressPanel({ job, submittingAt, algorithm, connection }: ProgressPanelProps) {
  useLanguage();
  const visible = submittingAt !== null || (job !== null && !is_terminal(job.status));
  const [clock, setClock] = useState(() => Date.now());
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!visible) return;
    const start = Date.now();
    setClock(start);
    setNow(start);
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [visible, submittingAt, job?.id]);
  if (!visible) return null;
  const submitting = submittingAt !== null;
  const status = submitting ? 'submitting' : job?.status;
  const title =
    status === 'submitting' ? 'Preparing optimization…' : status === 'queued' ? 'Waiting for an available solver…' : status === 'cancel_requested' ? 'Stopping safely…' : 'Optimization in progress';
  const explanation =
    connection !== 'online'
      ? 'Connection interrupted. Waiting for confirmed solver status; elapsed time is not a progress estimate.'
      : status === 'submitting'
        ? 'Saving the order and submitting the calculation.'
        : status === 'queued'
          ? 'The calculation will start automatically when a worker is free.'
          : status === 'cancel_requested'
            ? 'Waiting for the solver to confirm cancellation.'
            : 'The solver is searching. The result will appear automatically.';
  const since = submittingAt ?? job?.submitted_at_ms ?? clock;
  return (
    <section className="progress-panel solve-progress" aria-label={translate('Calculation progress')}>
      <span className="progress-spinner" aria-hidden="true" />
      <div className="solve-progress__body">
        <span className="eyebrow">{algorithm}</span>
        <h2 role="status" aria-live="polite">
          {translate(title)}
        </h2>
        <p>{translate(explanation)}</p>
        {!submitting && job && job.decoder_evaluations > 0 && (
          <p className="solve-progress__evaluations">{translate('Evaluations: {0} · Feasible: {1}', [format_count(job.decoder_evaluations), format_count(job.feasible_evaluations)])}</p>
        )}
      </div>
      <div className="solve-progress__time">
        <span>{translate('Elapsed since submission')}</span>
        <strong role="timer">{format_elapsed(since, now)}</strong>
      </div>
    </section>
  );
}

export function CalculationSettingsView({ family, transport, job }: { family: Family; transport: NativeTransport; job: JobSnapshot | null }) {
  useLanguage();
  const [entry, setEntry] = useState<RunHistoryEntry | null>(null);
  useEffect(() => {
    setEntry(null);
    if (!job) return;
    let live = true;
    transport.runHistory(family, { job_id: job.id, limit: 1 }).then(
      (page: { items: RunHistoryEntry[] }) => live && setEntry(page.items[0] ?? null),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [family, transport, job?.id, job?.status, job?.finished_at_ms]);
  if (!job || !entry) return null;
  const limit = entry.time_limit_seconds === null ? translate('Not recorded') : entry.time_limit_seconds === 0 ? translate('No clock limit') : `${entry.time_limit_seconds} s`;
  const elapsed = job.started_at_ms === null ? '—' : `${format_decimal(((job.finished_at_ms ?? Date.now()) - job.started_at_ms) / 1000, 2)} s`;
  return (
    <section className="run-settings-summary" aria-label={translate('Calculation settings')}>
      <span>
        <strong>{translate(algorithm_label(entry.algorithm))}</strong>
        {` · ${translate(job.profile)}`}
      </span>
      <span>{`${translate('Time limit')}: ${limit}`}</span>
      <span>{`${translate('Elapsed')}: ${elapsed}`}</span>
      <span>{stop_reason_label(entry)}</span>
    </section>
  );
}

export function remember_last_run(family: Family, id: string): void {
  storage_write(`brivane.last-run.${family}`, id);
}

export function get_job_for_family(transport: NativeTransport, family: Family, id: string): Promise<JobSnapshot> {
  return family_jobs(transport, family).get(id);
}

export async function load_run_input(transport: NativeTransport, family: Family, id: string): Promise<RunContext> {
  const context = (await transport.runContext(family, id)) as RunContext | null;
  if (context === null || context === undefined) throw new Error('This older run has no saved input snapshot. Its result can still be exported as JSON.');
  return { ...context, project: parse_project_document(family, context.project) };
}

// Reopens the family's last followed run once, when the start is clean: the stored job if the
// service still knows it, else the newest active run of the family.
export function useLastRunReopen(
  family: Family,
  transport: NativeTransport,
  online: boolean,
  blocked: boolean,
  onOpen: (snapshot: JobSnapshot, context: RunContext) => void | Promise<void>,
): void {
  const tried = useRef(false);
  const latest = useRef(onOpen);
  latest.current = onOpen;
  useEffect(() => {
    if (tried.current || !online || blocked) return;
    tried.current = true;
    let live = true;
    (async () => {
      const stored = storage_read(`brivane.last-run.${family}`);
      let snapshot: JobSnapshot | null = null;
      if (stored) snapshot = await get_job_for_family(transport, family, stored).catch(() => null);
      if (!snapshot) {
        const page = (await transport.runHistory(family, { active_only: true, limit: 1 })) as { items: { snapshot: JobSnapshot }[] };
        snapshot = page.items[0]?.snapshot ?? null;
      }
      if (!snapshot) return;
      const context = await load_run_input(transport, family, snapshot.id);
      if (live) await latest.current(snapshot, context);
    })().catch(() => {});
    return () => {
      live = false;
    };
  }, [family, transport, online, blocked]);
}

// The job shown is the one a restart reopens.
export function useRememberLastRun(family: Family, job: JobSnapshot | null): void {
  useEffect(() => {
    if (job) remember_last_run(family, job.id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [job?.id]);
}

interface SearchSettingsProps {
  profile: string;
  onProfile: (profile: string) => void;
  timeLimit: TimeLimitEntry;
  onTimeLimitText: (text: string, committed: boolean, language: PageLanguage) => void;
  seed: SeedEntry;
  onSeed: (seed: SeedEntry) => void;
  // The workspace's bounds of its seed and the text that refuses one beyond them.
  seedRule: SeedRule;
  // Holds the time limit while a calculation is running or the page is busy.
  locked: boolean;
  // Holds profile and seed while a calculation runs; left out where they stay editable.
  running?: boolean;
  seedLabel?: string;
  profileAriaLabel?: string;
  seedAriaLabel?: string;
}

// The seed field of every workspace, read by the one seed rule: an empty or non-numeric entry is
// seed 0, a number is held as typed, and one beyond the workspace's bounds is named under it.
export function SeedField({ seed, onSeed, rule, disabled, heading, label }: { seed: SeedEntry; onSeed: (seed: SeedEntry) => void; rule: SeedRule; disabled?: boolean; heading: string; label?: string }) {
  const language = useLanguage();
  const refusal = seed_refusal(seed, rule, language);
  return (
    <div className="sidebar-field">
      <label>
        <span>{translate(heading)}</span>
        <DraftNumberInput aria-label={label && translate(label)} min={0} max={rule.max} value={is_number_text(seed) ? seed.typed : seed} disabled={disabled} onCommit={(text, language) => onSeed(read_seed(text, language))} />
      </label>
      {refusal !== null && (
        <p className="sidebar-validation" role="alert">
          {translate_native_message(refusal)}
        </p>
      )}
    </div>
  );
}

// What keeps a start from being sent in the calculation settings: the time limit's refusal, then
// the seed's; null when both are read.
export function settings_refusal(timeLimit: TimeLimitEntry, seed: SeedEntry, rule: SeedRule, language = current_language()): string | null {
  return timeLimit.refusal ?? seed_refusal(seed, rule, language);
}

// The seconds a start sends; a refused time limit fails the start with its text, and a kept text
// is never read again here.
export function time_limit_to_send(timeLimit: TimeLimitEntry): number {
  if (typeof timeLimit.value !== 'number') throw new Error(timeLimit.refusal ?? kept_time_limit_refusal(timeLimit.value));
  if (timeLimit.refusal !== null) throw new Error(timeLimit.refusal);
  return timeLimit.value;
}

// Search profile, time limit and seed: the part of the Solve card every workspace shows.
export function SearchSettings({ profile, onProfile, timeLimit, onTimeLimitText, seed, onSeed, seedRule, locked, running, seedLabel = 'Random seed', profileAriaLabel, seedAriaLabel }: SearchSettingsProps) {
  useLanguage();
  return (
    <>
      <label className="sidebar-field">
        <span>{translate('Search profile')}</span>
        <select aria-label={profileAriaLabel && translate(profileAriaLabel)} value={profile} disabled={running} onChange={(e) => onProfile(e.target.value)}>
          <option value="quick">{translate('Quick')}</option>
          <option value="standard">{translate('Standard')}</option>
          <option value="strong">{translate('Strong')}</option>
        </select>
      </label>
      <p className="field-help">{translate('Profiles set search effort, not a hidden time limit.')}</p>
      <TimeLimitField entry={timeLimit} disabled={locked} onText={onTimeLimitText} />
      <details className="advanced-options">
        <summary>{translate('Advanced settings')}</summary>
        <SeedField seed={seed} onSeed={onSeed} rule={seedRule} disabled={running} heading={seedLabel} label={seedAriaLabel} />
      </details>
    </>
  );
}
