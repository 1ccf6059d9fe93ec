import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ConnectionProbe, initial_connection_state, is_connection_error, type ConnectionState } from '../lib/connection';
import { EditHistory } from '../lib/edit_history';
import { parse_project_document } from '../lib/project';
import { draft_keys, read_draft, remove_draft, write_draft, type DraftRecord } from '../lib/draft';
import type { Family } from '../lib/format';
import { error_text } from '../lib/format';
import { translate } from '../lib/i18n';
import { set_unkept, set_unsaved } from '../lib/leave_question';
import type { JobWatchHandlers, NativeTransport, StopWatch } from '../lib/transport';
import { is_terminal, type HealthReport, type JobSnapshot } from '../lib/records';

export function useConnectionMonitor(transport: NativeTransport): ConnectionState {
  const [state, setState] = useState<ConnectionState>(initial_connection_state);
  useEffect(() => {
    const probe = new ConnectionProbe(() => transport.health() as Promise<HealthReport>, setState);
    probe.start();
    return () => probe.stop();
  }, [transport]);
  return state;
}

export async function project_exists(transport: NativeTransport, family: Family, id: string): Promise<boolean> {
  try {
    await transport.projectMetadata(family, id);
    return true;
  } catch (error) {
    if (error_text(error) === `project not found: ${id}`) return false;
    throw error;
  }
}

export interface ProjectNaming {
  name: string;
  dirty: boolean;
  setName: (name: string) => void;
  restoreName: (id: string, name: string) => void;
  save: (id: string) => Promise<void>;
}

export function useProjectNaming(transport: NativeTransport, family: Family, projectId: string): ProjectNaming {
  const [name, setNameState] = useState('');
  const [saved, setSaved] = useState('');
  const typed = useRef(false);
  const pending = useRef<{ id: string; name: string } | null>(null);
  const nameRef = useRef('');
  nameRef.current = name;
  useEffect(() => {
    const restore = pending.current && pending.current.id === projectId ? pending.current : null;
    pending.current = null;
    typed.current = restore !== null;
    setNameState(restore ? restore.name : '');
    setSaved('');
    let live = true;
    transport.projectMetadata(family, projectId).then(
      (entry: { name: string }) => {
        if (!live || typed.current) return;
        setNameState(entry.name);
        setSaved(entry.name);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [transport, family, projectId]);
  return {
    name,
    dirty: name !== saved,
    setName: (text) => {
      typed.current = true;
      setNameState(text);
    },
    restoreName: (id, text) => {
      pending.current = { id, name: text };
      typed.current = true;
      setNameState(text);
    },
    save: async (id) => {
      const trimmed = nameRef.current.trim();
      const entry = await transport.updateProjectMetadata(family, id, { name: trimmed === '' ? id : trimmed });
      setNameState(entry.name);
      setSaved(entry.name);
    },
  };
}

export interface UnsavedChangeTracker {
  dirty: boolean;
  hasUnsavedChanges: () => boolean;
  confirmDiscard: () => boolean;
  confirmOverwrite: (id?: string) => Promise<boolean>;
  markLoaded: (project: { id: string }) => void;
  startDraft: () => void;
  markPristine: (project: { id: string }) => void;
}

export function useUnsavedChangeTracker(
  project: { id: string },
  known: ReadonlyArray<{ id: string }>,
  extraDirty: boolean,
  probe: (id: string) => Promise<boolean>,
): UnsavedChangeTracker {
  const baseline = useRef<string>(JSON.stringify(project));
  const loadedId = useRef<string | null>(null);
  const [, bump] = useState(0);
  // A record is never changed in place (every edit makes a new one), so its text is written once
  // per record and not at every render: a large order is megabytes of it, and a key in a field
  // of the page that leaves the order as it is must not pay for that.
  const text = useMemo(() => JSON.stringify(project), [project]);
  const match = known.find((p) => p.id === project.id);
  const matchText = useMemo(() => (match ? JSON.stringify(match) : null), [match]);
  const dirty = extraDirty || (matchText !== null ? matchText !== text : text !== baseline.current);
  const latest = useRef(dirty);
  latest.current = dirty;
  useEffect(() => {
    if (!dirty) return;
    const ask = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    // The application window asks the page itself, whatever the user last did in it.
    const holder = {};
    set_unsaved(holder, true);
    window.addEventListener('beforeunload', ask);
    return () => {
      set_unsaved(holder, false);
      window.removeEventListener('beforeunload', ask);
    };
  }, [dirty]);
  return {
    dirty,
    hasUnsavedChanges: () => latest.current,
    confirmDiscard: () => !latest.current || window.confirm(translate('Discard unsaved changes and replace this project?')),
    confirmOverwrite: async (id = project.id) => {
      if (id === loadedId.current) return true;
      const taken = await probe(id);
      if (!taken) return true;
      return window.confirm(translate('Project {0} already exists. Replace its saved data?', [id]));
    },
    markLoaded: (p) => {
      loadedId.current = p.id;
      baseline.current = JSON.stringify(p);
      bump((n) => n + 1);
    },
    startDraft: () => {
      loadedId.current = null;
    },
    markPristine: (p) => {
      loadedId.current = null;
      baseline.current = JSON.stringify(p);
      bump((n) => n + 1);
    },
  };
}

export function useEditHistory<T extends { id: string }>(project: T, apply: (state: T) => void) {
  const history = useRef<EditHistory<T> | null>(null);
  if (history.current === null) history.current = new EditHistory(project);
  const [, bump] = useState(0);
  useEffect(() => {
    if (history.current!.record(project)) bump((n) => n + 1);
  }, [project]);
  const h = history.current;
  return {
    canUndo: h.past.length > 0,
    canRedo: h.future.length > 0,
    undo: () => {
      const state = h.undo();
      bump((n) => n + 1);
      if (state) apply(state);
    },
    redo: () => {
      const state = h.redo();
      bump((n) => n + 1);
      if (state) apply(state);
    },
  };
}

// A readable record found at start under one of the family's draft keys, waiting for the user.
export interface PendingDraft {
  key: string;
  record: DraftRecord;
}

export interface DraftRecovery {
  // Newest first.
  pending: ReadonlyArray<PendingDraft>;
  error: string | null;
  unreadable: boolean;
  // Unsaved edits that no draft keeps: both of the family's keys hold a waiting record until the
  // user restores or discards one.
  unkept: boolean;
  restore: (key: string) => void;
  // A key's record, or with no key every unreadable value.
  discard: (key?: string) => void;
}

const unreadable_text = 'The saved recovery data could not be read. Discard it to enable new draft recovery.';
const unsaved_text = 'Draft recovery could not be saved on this device. Export the project to keep a copy.';

function newest_first(a: PendingDraft, b: PendingDraft): number {
  return b.record.saved_at - a.record.saved_at || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0);
}

export function useDraftRecovery(
  family: Family,
  project: { id: string },
  dirty: boolean,
  name: string,
  onRestore: (project: any, name: string, document?: string) => void,
  confirmDiscard: () => boolean,
  // The editor text kept with the draft, for a workspace whose order is also edited as text.
  documentText?: string,
): DraftRecovery {
  const keys = draft_keys(family);
  const [initial] = useState(() => keys.map((key) => ({ key, read: read_draft(family, key) })));
  const [pending, setPending] = useState<PendingDraft[]>(() =>
    initial.flatMap(({ key, read }) => (read.kind === 'record' ? [{ key, record: read.record }] : [])).sort(newest_first),
  );
  const [unreadableKeys, setUnreadableKeys] = useState<string[]>(() => initial.filter(({ read }) => read.kind === 'unreadable').map(({ key }) => key));
  // A failed write and a record that did not parse are told apart: the next write clears only its own.
  const [writeError, setWriteError] = useState<string | null>(null);
  const [restoreError, setRestoreError] = useState<string | null>(null);
  const latest = useRef({ project, dirty, name, documentText });
  latest.current = { project, dirty, name, documentText };
  const unreadable = unreadableKeys.length > 0;
  // The current work goes under the first key no waiting record holds; the other key, when it
  // holds no waiting record, keeps nothing of this run. An unreadable value stops all writing
  // until it is discarded.
  const waiting = pending.map((p) => p.key);
  const slot = unreadable ? null : keys.find((key) => !waiting.includes(key)) ?? null;
  const spare = keys.find((key) => key !== slot && !waiting.includes(key)) ?? null;
  const unkept = dirty && !unreadable && slot === null;
  // The window's close question says so too.
  useEffect(() => {
    if (!unkept) return;
    const holder = {};
    set_unkept(holder, true);
    return () => set_unkept(holder, false);
  }, [unkept]);
  useEffect(() => {
    if (slot === null) return;
    const write = () => {
      const { project: p, dirty: d, name: n, documentText: text } = latest.current;
      if (d) {
        const ok = write_draft(family, { project: p, name: n, ...(text === undefined ? {} : { document: text }), saved_at: Date.now() }, slot);
        if (!ok) {
          setWriteError(unsaved_text);
          return;
        }
      } else {
        remove_draft(family, slot);
      }
      if (spare !== null) remove_draft(family, spare);
      setWriteError(null);
    };
    const timer = window.setTimeout(write, 250);
    const now = () => {
      if (document.visibilityState === 'hidden') write();
    };
    window.addEventListener('pagehide', write);
    document.addEventListener('visibilitychange', now);
    return () => {
      window.clearTimeout(timer);
      window.removeEventListener('pagehide', write);
      document.removeEventListener('visibilitychange', now);
    };
  }, [slot, spare, family, project, dirty, name, documentText]);
  return {
    pending,
    error: restoreError ?? writeError ?? (unreadable ? unreadable_text : null),
    unreadable,
    unkept,
    restore: (key) => {
      const chosen = pending.find((p) => p.key === key);
      if (!chosen) return;
      if (latest.current.dirty && !confirmDiscard()) return;
      try {
        // A draft keeps the number fields as typed; the order check, not the restore, names a bad one.
        // A text kept as a thousands group stays refused, in whichever language it is restored in.
        const parsed = parse_project_document(family, chosen.record.project, 'draft');
        onRestore(parsed, chosen.record.name, chosen.record.document);
        setPending((list) => list.filter((p) => p.key !== key));
        setRestoreError(null);
      } catch (e) {
        setRestoreError(error_text(e));
      }
    },
    discard: (key) => {
      const gone = key === undefined ? unreadableKeys : [key];
      for (const k of gone) remove_draft(family, k);
      setPending((list) => list.filter((p) => !gone.includes(p.key)));
      setUnreadableKeys((list) => list.filter((k) => !gone.includes(k)));
      setRestoreError(null);
      setWriteError(null);
    },
  };
}

export function useNarrowScreen(): boolean {
  const query = '(max-width: 1023px)';
  const [narrow, setNarrow] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const list = window.matchMedia(query);
    const change = () => setNarrow(list.matches);
    list.addEventListener('change', change);
    return () => list.removeEventListener('change', change);
  }, []);
  return narrow;
}

// Loads once the service is online, retried every 750 ms while it fails; an answer that arrives
// after the page moved on is dropped.
export function useRetriedLoad<T>(
  connection: string,
  loaded: boolean,
  transport: NativeTransport,
  load: () => Promise<T>,
  onLoaded: (value: T) => void,
  onFailure: (error: unknown) => void,
): void {
  useEffect(() => {
    if (connection !== 'online' || loaded) return;
    let live = true;
    let retry: number | undefined;
    const attempt = () => {
      load().then(
        (value) => {
          if (live) onLoaded(value);
        },
        (e: unknown) => {
          if (!live) return;
          onFailure(e);
          retry = window.setTimeout(attempt, 750);
        },
      );
    };
    attempt();
    return () => {
      live = false;
      window.clearTimeout(retry);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [connection, loaded, transport]);
}

// A refusal that is the order check's own text is stale once the order no longer has that problem
// (the field was mended): it goes with it, before the mended order is painted, so that no frame
// shows the order ready beside its old refusal.
export function useCheckErrorFollowsOrder(problem: string | null, setErrorText: (change: (e: string | null) => string | null) => void): void {
  const previous = useRef(problem);
  useLayoutEffect(() => {
    const before = previous.current;
    previous.current = problem;
    if (before !== null && before !== problem) setErrorText((e) => (e === before ? null : e));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [problem]);
}

// After the service came back, a standing connection error is stale.
export function useReconnectNotice(
  recoveryCount: number,
  setErrorText: (change: (e: string | null) => string | null) => void,
  setNotice: (text: string) => void,
): void {
  useEffect(() => {
    if (recoveryCount === 0) return;
    setErrorText((e) => (e && is_connection_error(e) ? null : e));
    setNotice('Service reconnected automatically');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [recoveryCount]);
}

export interface JobWatch {
  // The job followed now, and how to stop following it.
  watch: { current: { id: string | null; stop: StopWatch | null } };
  endWatch: () => void;
  // Follows `target` through `subscribe`, passing on only what belongs to the job still followed.
  follow: (
    target: JobSnapshot,
    subscribe: (id: string, handlers: JobWatchHandlers) => Promise<StopWatch>,
    handlers: JobWatchHandlers,
  ) => Promise<void>;
  // A reopened run: a finished one is settled at once, one still running is followed.
  resume: (snapshot: JobSnapshot, settle: (finished: JobSnapshot) => Promise<void>, followRun: (live: JobSnapshot) => Promise<void>) => Promise<void>;
}

export function useJobWatch(): JobWatch {
  const watch = useRef<{ id: string | null; stop: StopWatch | null }>({ id: null, stop: null });
  const endWatch = () => {
    watch.current.stop?.();
    watch.current = { id: null, stop: null };
  };
  useEffect(() => () => endWatch(), []);
  const follow: JobWatch['follow'] = async (target, subscribe, handlers) => {
    endWatch();
    watch.current = { id: target.id, stop: null };
    const stop = await subscribe(target.id, {
      onSnapshot: (snapshot) => {
        if (watch.current.id === target.id) handlers.onSnapshot(snapshot);
      },
      onEvent: (event) => {
        if (watch.current.id === target.id) handlers.onEvent(event);
      },
      onError: handlers.onError,
    });
    if (watch.current.id === target.id) watch.current.stop = stop;
    else stop();
  };
  const resume: JobWatch['resume'] = async (snapshot, settle, followRun) => {
    if (is_terminal(snapshot.status)) {
      endWatch();
      await settle(snapshot);
    } else await followRun(snapshot);
  };
  return { watch, endWatch, follow, resume };
}

// The last order `holds` was true of (null until one was): a total past what the order holds names
// the row raised since then, whatever else was edited on the way.
export function useLastHeldOrder<P>(order: P, holds: (order: P) => boolean): P | null {
  const held = useRef<P | null>(null);
  if (held.current !== order && holds(order)) held.current = order;
  return held.current;
}
// One function for the life of the component that always runs the action of its latest drawing:
// handed to a part that is drawn again only when its own props change, it changes nothing.
export function useLatestAction<A extends unknown[], R>(action: (...args: A) => R): (...args: A) => R {
  const latest = useRef(action);
  latest.current = action;
  return useCallback((...args: A) => latest.current(...args), []);
}
