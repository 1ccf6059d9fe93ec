import { useCallback, useEffect, useRef, useState } from 'react';
import type { Family } from '../lib/format';
import { error_text } from '../lib/format';
import { is_terminal, job_remark, with_progress_event, type JobSnapshot, type RunContext, type SelectedRun } from '../lib/records';
import { family_jobs, type FinishedRun, type JobWatchHandlers, type NativeTransport, type StopWatch } from '../lib/transport';
import { drawing_unread } from '../lib/result_plans';
import { download_blob } from '../lib/drawing';
import { useJobWatch } from './hooks';

// What a settled job brought: the family's job result or a selected-algorithm run.
export type SettledRun<R> = FinishedRun<R>;

export interface CalculationFlowOptions<R> {
  transport: NativeTransport;
  // Besides the event channel the job is asked for every `poll` ms; a failed subscription is
  // then left to the poll alone.
  poll?: number;
  // The error of a failed job that brought no text of its own.
  failedText: string;
  // The notice after a stop request, if the family gives one.
  stopNotice: string | null;
  // The notice of a job cancelled before it had a result, if the family gives one.
  stoppedWithoutResult: string | null;
  // The notice while a finished job's result is on its way; none where the family announces only
  // the result itself.
  resultPendingNotice?: string | null;
  // The notice once the result of a finished job is shown; none where nothing succeeded.
  finishedNotice: (finished: JobSnapshot, settled: SettledRun<R>) => string | null;
  // Called with the result of a finished job as it is shown.
  onSettled?: (finished: JobSnapshot, settled: SettledRun<R>) => void;
  // The order as the workspace holds it: a notice speaks of the order it was raised on, and goes
  // once the order is changed.
  order: unknown;
  // The algorithm whose layout the views draw: a result is read with that layout's drawing only,
  // and read again when another is chosen.
  drawn?: string;
  // The settings an opened run brings back; the run input copy where the workspace keeps one.
  settings: {
    setAlgorithm: (algorithm: string) => void;
    setProfile: (profile: string) => void;
    setSeed: (seed: number) => void;
    setRunInput?: (project: never) => void;
  };
}

export type View = 'order' | 'results';
// 'remark': the standing notice is the finished job's own word on its layout.
type NoticeKind = 'queued' | 'result' | 'remark' | null;

export interface CalculationFlow<R> {
  job: JobSnapshot | null;
  result: R | null;
  selectedRun: SelectedRun | null;
  submittingAt: number | null;
  running: boolean;
  busy: boolean;
  view: View;
  notice: string | null;
  // Whether the notice is the job's remark, said in its place.
  noticeIsRemark: boolean;
  // The shown job's word on its layout (`job_remark`): a result view then says what would give a
  // fuller one.
  remark: string | null;
  error: string | null;
  setView: (view: View) => void;
  setNotice: (text: string | null) => void;
  setError: (change: string | null | ((e: string | null) => string | null)) => void;
  showError: (e: unknown) => void;
  setBusy: (busy: boolean) => void;
  setResult: (result: R | null) => void;
  setSelectedRun: (run: SelectedRun | null) => void;
  // Runs `action` with busy set and the error cleared; a failure is shown and passed on.
  withBusy: (action: () => Promise<void>) => Promise<void>;
  // Saves and submits through `submit`, then follows the job it returns.
  start: (submit: () => Promise<JobSnapshot>, queuedNotice: string | null) => Promise<void>;
  stop: () => Promise<void>;
  // A run from the history or reopened at start, with its settings. A failure passes on.
  openRun: (snapshot: JobSnapshot, context: RunContext) => Promise<void>;
  // The order was replaced: its job, result and their notices no longer stand.
  clearRun: () => void;
  // Saves the current job's stored result as "Export JSON" does, read from the service.
  exportResult: (file_name: string) => Promise<void>;
}

// One calculation flow for every workspace: start, follow (through the event channel and, when
// asked, a poll), stop, settle a finished job, and open a stored run.
export function useCalculationFlow<R>(family: Family, options: CalculationFlowOptions<R>): CalculationFlow<R> {
  const { transport } = options;
  const [job, setJob] = useState<JobSnapshot | null>(null);
  const [result, setResult] = useState<R | null>(null);
  const [selectedRun, setSelectedRun] = useState<SelectedRun | null>(null);
  const [submittingAt, setSubmittingAt] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [view, setView] = useState<View>('order');
  const [notice, setNoticeText] = useState<{ text: string; serial: number; kind: NoticeKind } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { watch, endWatch, follow, resume } = useJobWatch();
  const latest = useRef(options);
  latest.current = options;
  const jobRef = useRef<JobSnapshot | null>(null);
  jobRef.current = job;
  // What the standing notice speaks of, so that it goes when that no longer holds.
  const noticeKind = useRef<NoticeKind>(null);
  // Raised by every start, open and clear: answers for an earlier run are dropped.
  const epoch = useRef(0);
  // The job already settled in this run, so that a poll and an event do not settle it twice.
  const settled = useRef<string | null>(null);
  // The layout drawn, as an opened run sets it before its settings are rendered.
  const drawn = useRef(options.drawn ?? 'refined');
  drawn.current = options.drawn ?? 'refined';
  // The job and layout last read again, so that a layout is read again once, with the read's
  // own stop; and the read of a settling job's result. The flow gives each up when its answer
  // would no longer be taken.
  const readAgain = useRef<{ key: string; stop: AbortController } | null>(null);
  const settling = useRef<AbortController | null>(null);

  // Each notice is told apart from an equal earlier one, so that it is tied to the order it is
  // raised on (the same "saved" after a second save belongs to the order saved then).
  const serial = useRef(0);
  const say = useCallback((text: string | null, kind: NoticeKind = null) => {
    noticeKind.current = text === null ? null : kind;
    serial.current += 1;
    setNoticeText(text === null ? null : { text, serial: serial.current, kind });
  }, []);
  // The order a notice was raised on, taken once the notice is shown (an edit and its notice
  // come in one render); a later change of the order takes the notice away, so that mending a
  // refused save does not bring back a notice of an earlier edit as if it were current.
  const raisedOn = useRef<{ serial: number; order: unknown } | null>(null);
  const order = options.order;
  useEffect(() => {
    if (notice === null) {
      raisedOn.current = null;
      return;
    }
    const mark = raisedOn.current;
    if (mark === null || mark.serial !== notice.serial) {
      raisedOn.current = { serial: notice.serial, order };
      return;
    }
    if (mark.order !== order && JSON.stringify(mark.order) !== JSON.stringify(order)) say(null);
  }, [notice, order, say]);
  const setNotice = useCallback((text: string | null) => say(text), [say]);
  const showError = useCallback((e: unknown) => {
    setError(error_text(e));
    setBusy(false);
  }, []);
  const commands = family_jobs<R>(transport, family);

  // A queued notice stands only while the job is queued.
  useEffect(() => {
    if (job && job.status !== 'queued' && noticeKind.current === 'queued') say(null);
  }, [job?.status, say]);

  const settle = async (finished: JobSnapshot, rethrow = false) => {
    const run = epoch.current;
    if (settled.current === finished.id) return;
    settled.current = finished.id;
    if (watch.current.id === finished.id) endWatch();
    setJob(finished);
    const o = latest.current;
    const text = typeof finished.error === 'string' && finished.error !== '' ? finished.error : null;
    // A completed job's word on the layout it gives (a time limit that cut it short) is said in
    // place of the finished notice; a completed job reports no failure.
    const word = job_remark(finished);
    const failure = finished.status === 'completed' ? null : text ?? (finished.status === 'failed' ? o.failedText : null);
    if (finished.status === 'failed') say(null);
    if (failure) setError(failure);
    const read = new AbortController();
    try {
      if (finished.result_available) {
        // Said at once: a large result takes a while to arrive, and "queued" must not stand meanwhile.
        const pending = o.resultPendingNotice === undefined ? 'Result available' : o.resultPendingNotice;
        if (pending) say(pending, 'result');
        settling.current = read;
        const outcome = await commands.finished(finished.id, drawn.current, read.signal);
        if (run !== epoch.current) return;
        setSelectedRun(outcome.selected);
        setResult(outcome.result);
        setView('results');
        o.onSettled?.(finished, outcome);
        if (word !== null) say(word, 'remark');
        else say(o.finishedNotice(finished, outcome), 'result');
      } else if (finished.status === 'cancelled' && o.stoppedWithoutResult) {
        say(o.stoppedWithoutResult, 'result');
      }
    } catch (e) {
      // a read the flow gave up (a run forgotten, the workspace gone) says nothing
      if (run !== epoch.current || read.signal.aborted) return;
      if (rethrow) throw e;
      showError(e);
    }
  };

  // The family's watch, with the poll beside it when one is asked for.
  const subscribe = async (id: string, handlers: JobWatchHandlers): Promise<StopWatch> => {
    const every = latest.current.poll;
    let live = true;
    let inFlight = false;
    let timer: number | undefined;
    // One request of this job in flight at a time; a failed one is left to the next.
    const ask = () => {
      if (!live || inFlight) return;
      inFlight = true;
      commands
        .get(id)
        .then((snapshot) => live && handlers.onSnapshot(snapshot), () => {})
        .finally(() => {
          inFlight = false;
        });
    };
    if (every) {
      ask();
      timer = window.setInterval(ask, every);
    }
    // Where the job is polled, a terminal event is one more poll, under the same guard.
    const watched: JobWatchHandlers = every ? { ...handlers, onEvent: (event) => (is_terminal(event.status) ? ask() : handlers.onEvent(event)) } : handlers;
    let end: StopWatch | null = null;
    try {
      end = await commands.watch(id, watched);
    } catch (e) {
      if (!every) throw e;
    }
    return () => {
      live = false;
      window.clearInterval(timer);
      end?.();
    };
  };

  const take = (snapshot: JobSnapshot) => {
    setJob(snapshot);
    if (is_terminal(snapshot.status)) void settle(snapshot);
  };

  const follow_job = (target: JobSnapshot) =>
    follow(target, subscribe, {
      onSnapshot: take,
      onEvent: (event) => {
        if (!is_terminal(event.status)) {
          setJob((current) => with_progress_event(current, event));
          return;
        }
        // A terminal event is a reason to ask: the job ends when the service says so (a polled job
        // has asked already, through its poll).
        const run = epoch.current;
        commands.get(event.job_id).then((s) => {
          if (run === epoch.current) take(s);
        }, showError);
      },
      onError: (e) => {
        if (jobRef.current) say(error_text(e));
      },
    });

  // Gives up the result reads under way: their answers would not be taken.
  const giveUpReads = () => {
    settling.current?.abort();
    settling.current = null;
    readAgain.current?.stop.abort();
    readAgain.current = null;
  };
  useEffect(() => giveUpReads, []);

  const forget = () => {
    epoch.current += 1;
    settled.current = null;
    giveUpReads();
    endWatch();
  };

  // A layout read without its drawing is read again once it is the one shown. Only the read of
  // the layout still shown is taken: another layout chosen meanwhile gives the earlier read up,
  // whose answer would hold the chosen one without its drawing.
  const shownDrawn = options.drawn ?? 'refined';
  useEffect(() => {
    const key = job ? `${job.id}\n${shownDrawn}` : null;
    if (readAgain.current && readAgain.current.key !== key) {
      readAgain.current.stop.abort();
      readAgain.current = null;
    }
    if (!job || !result || !drawing_unread(family, result, shownDrawn)) return;
    if (readAgain.current?.key === key) return;
    const read = { key: key as string, stop: new AbortController() };
    readAgain.current = read;
    const run = epoch.current;
    const wanted = () => run === epoch.current && readAgain.current === read && !read.stop.signal.aborted;
    commands.result(job.id, shownDrawn, read.stop.signal).then(
      (again) => {
        if (wanted()) setResult(again as R);
      },
      (e) => {
        if (wanted()) showError(e);
      },
    );
  }, [job?.id, result, shownDrawn]);

  return {
    job,
    result,
    selectedRun,
    submittingAt,
    running: job !== null && !is_terminal(job.status),
    busy,
    view,
    notice: notice?.text ?? null,
    noticeIsRemark: notice?.kind === 'remark',
    remark: job ? job_remark(job) : null,
    error,
    setView,
    setNotice,
    setError,
    showError,
    setBusy,
    setResult,
    setSelectedRun,
    withBusy: async (action) => {
      setBusy(true);
      setError(null);
      try {
        await action();
      } catch (e) {
        showError(e);
        throw e;
      } finally {
        setBusy(false);
      }
    },
    start: async (submit, queuedNotice) => {
      forget();
      setSubmittingAt(Date.now());
      setJob(null);
      setResult(null);
      setSelectedRun(null);
      setView('results');
      setBusy(true);
      say(null);
      setError(null);
      try {
        const snapshot = await submit();
        setJob(snapshot);
        setSubmittingAt(null);
        if (queuedNotice) say(queuedNotice, 'queued');
        await follow_job(snapshot);
      } catch (e) {
        showError(e);
      } finally {
        setBusy(false);
        setSubmittingAt(null);
      }
    },
    stop: async () => {
      const current = jobRef.current;
      if (!current) return;
      setError(null);
      try {
        setJob(await commands.cancel(current.id));
        const text = latest.current.stopNotice;
        if (text) say(text);
      } catch (e) {
        showError(e);
      }
    },
    openRun: async (snapshot, context) => {
      forget();
      setResult(null);
      setSelectedRun(null);
      const { setAlgorithm, setProfile, setSeed, setRunInput } = latest.current.settings;
      setRunInput?.(context.project as never);
      drawn.current = context.algorithm;
      setAlgorithm(context.algorithm);
      setProfile(snapshot.profile);
      setSeed(snapshot.seed);
      setJob(snapshot);
      setView('results');
      await resume(snapshot, (finished) => settle(finished, true), follow_job);
    },
    clearRun: () => {
      forget();
      setJob(null);
      setResult(null);
      setSelectedRun(null);
      if (noticeKind.current !== null) say(null);
    },
    exportResult: async (file_name) => {
      const current = jobRef.current;
      if (!current) return;
      setBusy(true);
      setError(null);
      try {
        download_blob(file_name, await commands.document(current.id));
      } catch (e) {
        showError(e);
      } finally {
        setBusy(false);
      }
    },
  };
}
