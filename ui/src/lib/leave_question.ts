// What the application window asks the page when the user closes it: whether any workspace holds
// unsaved work, and the question to ask in the page's language. The web view's own leave-page
// question is not enough there, as it is asked only of a page the user has clicked in.
import { subscribe_language, translate } from './i18n';

export interface LeaveQuestion {
  unsaved: boolean;
  question: string;
  detail: string;
  stay: string;
  leave: string;
}

// The buttons of the page's confirmation box, as the window shows them.
export interface DialogTexts {
  ok: string;
  cancel: string;
}

declare global {
  interface Window {
    brivane_leave_question?: () => LeaveQuestion;
    // The application window's channel for the confirmation box's texts; absent in a browser.
    webkit?: { messageHandlers?: { brivane_dialog_texts?: { postMessage: (texts: DialogTexts) => void } } };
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

export function dialog_texts(): DialogTexts {
  return { ok: translate('OK'), cancel: translate('Cancel') };
}

// The window shows the page's confirmation box as its own dialog, and the page waits while it is
// open, so the window cannot ask for its texts then: they are told at start and after every
// change of the language.
export function tell_dialog_texts(target: Window): () => void {
  const tell = () => target.webkit?.messageHandlers?.brivane_dialog_texts?.postMessage(dialog_texts());
  tell();
  return subscribe_language(tell);
}
