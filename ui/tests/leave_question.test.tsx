// @vitest-environment happy-dom
// What the application window learns when it asks the page before closing: whether any workspace
// holds unsaved work, and the question in the page's language.
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { set_language } from '../src/lib/i18n';
import { leave_question, offer_leave_question, tell_dialog_texts, type DialogTexts } from '../src/lib/leave_question';
import { useUnsavedChangeTracker } from '../src/ui/hooks';
import { dom, remount, show, use_dom_root } from './dom';

use_dom_root();
afterEach(() => set_language('en'));

const probe = async () => false;
function Tracker({ project, extra = false }: { project: { id: string; n: number }; extra?: boolean }) {
  useUnsavedChangeTracker(project, [{ id: 'saved', n: 1 } as { id: string }], extra, probe);
  return null;
}

describe('the leave question the window asks for', () => {
  it('tells whether any workspace is dirty, whatever the user did last', async () => {
    offer_leave_question(window);
    expect(window.brivane_leave_question?.().unsaved).toBe(false);
    await show(
      <>
        <Tracker project={{ id: 'saved', n: 1 }} />
        <Tracker project={{ id: 'saved', n: 1 }} extra />
      </>,
    );
    expect(window.brivane_leave_question?.().unsaved).toBe(true);
    await show(
      <>
        <Tracker project={{ id: 'saved', n: 2 }} />
        <Tracker project={{ id: 'saved', n: 1 }} />
      </>,
    );
    expect(leave_question().unsaved).toBe(true);
    await show(
      <>
        <Tracker project={{ id: 'saved', n: 1 }} />
        <Tracker project={{ id: 'saved', n: 1 }} />
      </>,
    );
    expect(leave_question().unsaved).toBe(false);
    await show(<Tracker project={{ id: 'saved', n: 3 }} />);
    expect(leave_question().unsaved).toBe(true);
    await act(async () => dom.root.unmount());
    expect(leave_question().unsaved).toBe(false);
    await remount(null);
  });

  it.each([
    ['en', { question: 'Leave with unsaved changes?', detail: 'Changes that are not saved may be lost.', stay: 'Stay', leave: 'Leave' }],
    ['sk', { question: 'Odísť s neuloženými zmenami?', detail: 'Zmeny, ktoré nie sú uložené, sa môžu stratiť.', stay: 'Zostať', leave: 'Odísť' }],
  ] as const)('asks in %s', (language, texts) => {
    set_language(language);
    expect(leave_question()).toEqual({ unsaved: false, ...texts });
  });
});

// The window shows the confirmation box itself and cannot ask the page while the box is open: the
// page tells it the box's buttons at start and after every change of the language.
describe('the confirmation box texts the window is told', () => {
  it('tells them at start and in each language chosen, and nothing once it stops', () => {
    const told: DialogTexts[] = [];
    const target = { webkit: { messageHandlers: { brivane_dialog_texts: { postMessage: (texts: DialogTexts) => told.push(texts) } } } } as unknown as Window;
    const stop = tell_dialog_texts(target);
    set_language('sk');
    set_language('en');
    stop();
    set_language('sk');
    expect(told).toEqual([
      { ok: 'OK', cancel: 'Cancel' },
      { ok: 'OK', cancel: 'Zrušiť' },
      { ok: 'OK', cancel: 'Cancel' },
    ]);
  });

  it('tells nothing in a browser, which has no such channel', () => {
    expect(() => tell_dialog_texts({} as Window)()).not.toThrow();
  });
});
