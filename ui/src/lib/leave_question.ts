// What the application window asks the page when the user closes it: whether any workspace holds
// unsaved work, and the question to ask in the page's language. The web view's own leave-page
// question is not enough there, as it is asked only of a page the user has clicked in.
import { translate } from './i18n';

export interface LeaveQuestion {
  unsaved: boolean;
  question: string;
  detail: string;
  stay: string;
  leave: string;
}

declare global {
  interface Window {
    brivane_leave_question?: () => LeaveQuestion;
  }
}

// Every holder of unsaved work (a workspace's tracker) is in the set while its work is unsaved,
// and a workspace whose unsaved edits no draft keeps (its drafts wait for a decision) is in the
// second set while they are not kept.
const holders = new Set<object>();
const unkept = new Set<object>();

const mark = (set: Set<object>, holder: object, on: boolean) => void (on ? set.add(holder) : set.delete(holder));

export function set_unsaved(holder: object, unsaved: boolean): void {
  mark(holders, holder, unsaved);
}

export function set_unkept(holder: object, on: boolean): void {
  mark(unkept, holder, on);
}

export function leave_question(): LeaveQuestion {
  return {
    unsaved: holders.size > 0,
    question: translate('Leave with unsaved changes?'),
    detail: unkept.size > 0 ? translate('These edits will not be kept. Restore or discard a waiting recovery to keep them.') : translate('Changes that are not saved may be lost.'),
    stay: translate('Stay'),
    leave: translate('Leave'),
  };
}

// The window finds the answer under this name.
export function offer_leave_question(target: Window): void {
  target.brivane_leave_question = leave_question;
}
