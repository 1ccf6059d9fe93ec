import type { Family } from '../lib/format';
import { copy_project, new_project } from '../lib/project';
import type { NativeTransport } from '../lib/transport';
import type { CalculationFlow } from './calculation_flow';
import type { UnsavedChangeTracker } from './hooks';

export interface ProjectHandlerOptions<P extends { id: string }> {
  family: Family;
  transport: NativeTransport;
  flow: Pick<CalculationFlow<unknown>, 'setBusy' | 'setError' | 'setNotice' | 'setView' | 'showError'>;
  tracker: UnsavedChangeTracker;
  project: P;
  saved: P[];
  // The one way an order enters the workspace.
  replace: (project: P) => void;
  setSaved: (change: (list: P[]) => P[]) => void;
  // The stored project of an id, read for the workspace.
  load: (id: string) => Promise<P>;
  // A new order of the family read for the workspace.
  normalize: (project: unknown) => P;
  // What a copy is made of: the order shown, unless the workspace holds unapplied edits.
  copySource?: () => P;
  openedNotice?: (id: string) => string;
  newNotice?: string;
  // Whatever else the workspace resets with a new order (ticked remnants, the editor).
  onNew?: (example: boolean) => void;
  onReplaced?: () => void;
}

// The project card's order and actions, one set for every workspace.
export function project_handlers<P extends { id: string }>(o: ProjectHandlerOptions<P>) {
  const draft = (next: P) => {
    o.tracker.startDraft();
    o.replace(next);
    o.onReplaced?.();
    o.flow.setView('order');
  };
  return {
    family: o.family,
    transport: o.transport,
    project: o.project,
    projects: o.saved,
    dirty: o.tracker.dirty,
    onNew: (example: boolean) => {
      if (!o.tracker.confirmDiscard()) return;
      draft(o.normalize(new_project(o.family, example)));
      if (o.newNotice) o.flow.setNotice(o.newNotice);
      o.onNew?.(example);
    },
    onCopy: () => {
      try {
        draft(copy_project(o.copySource ? o.copySource() : o.project));
      } catch (e) {
        o.flow.showError(e);
      }
    },
    onImport: (p: unknown) => draft(o.normalize(p)),
    onEdit: (p: unknown) => o.replace(o.normalize(p)),
    onOpen: async (id: string): Promise<boolean> => {
      if (!o.tracker.confirmDiscard()) return false;
      o.flow.setBusy(true);
      o.flow.setError(null);
      try {
        const opened = await o.load(id);
        o.tracker.markLoaded(opened);
        o.replace(opened);
        o.onReplaced?.();
        o.setSaved(() => [opened]);
        o.flow.setView('order');
        o.flow.setNotice(o.openedNotice ? o.openedNotice(opened.id) : null);
        return true;
      } catch (e) {
        o.flow.showError(e);
        return false;
      } finally {
        o.flow.setBusy(false);
      }
    },
    onDelete: async (id: string) => {
      await o.transport.deleteSavedProject(o.family, id);
      o.setSaved((list) => list.filter((p) => p.id !== id));
      if (id === o.project.id) {
        const fresh = o.normalize(new_project(o.family));
        o.tracker.markPristine(fresh);
        o.replace(fresh);
        o.onReplaced?.();
        o.flow.setView('order');
      }
      o.flow.setNotice(`Project ${id} deleted`);
    },
    onError: o.flow.showError,
    confirmDiscard: o.tracker.confirmDiscard,
  };
}
