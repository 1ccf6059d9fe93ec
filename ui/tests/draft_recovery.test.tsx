// @vitest-environment happy-dom
// Draft recovery with a record of an earlier run waiting: the current work is still kept, under
// the family's second key, and each waiting record is restored or discarded on its own.
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { draft_keys, write_draft } from '../src/lib/draft';
import { default_rectangle_order } from '../src/lib/project';
import { useDraftRecovery, type DraftRecovery } from '../src/ui/hooks';
import { DraftRecoveryNotice } from '../src/ui/workspace_cards';
import { button, dom, press, show, use_dom_root } from './dom';

use_dom_root();

const [first, second] = draft_keys('rectangles');
const order = (id: string, parts: number) => ({ ...default_rectangle_order, id, parts: default_rectangle_order.parts.map((p) => ({ ...p, quantity: parts })) });

let recovery: DraftRecovery = null as unknown as DraftRecovery;
const restored: Array<{ id: string; name: string }> = [];

function Harness({ project, dirty, name = '' }: { project: { id: string }; dirty: boolean; name?: string }) {
  recovery = useDraftRecovery('rectangles', project, dirty, name, (p: { id: string }, n: string) => restored.push({ id: p.id, name: n }), () => true);
  return <DraftRecoveryNotice recovery={recovery} disabled={false} />;
}

// The write that runs at once when the page is unloaded, as on a closed tab.
const unload = async () => act(async () => void window.dispatchEvent(new Event('pagehide')));
const stored = (key: string) => {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
};
const offers = () => [...dom.container.querySelectorAll('section.draft-recovery')].map((s) => s.querySelector('p')!.textContent!.split(' · ')[0]);

describe('draft recovery with a waiting record', () => {
  it('keeps the newest edits under the second key and leaves the waiting record as it was', async () => {
    write_draft('rectangles', { project: order('older', 80), name: 'Older', saved_at: 1000 });
    const waiting = localStorage.getItem(first);
    await show(<Harness project={order('kitchen', 96)} dirty />);
    expect(offers()).toEqual(['Older']);
    await unload();
    expect(localStorage.getItem(first)).toBe(waiting);
    const newest = stored(second);
    expect(newest).toMatchObject({ version: 1, family: 'rectangles', name: '' });
    expect(newest.project.id).toBe('kitchen');
    expect(newest.project.parts[0].quantity).toBe(96);
  });

  it('offers both records at the next start, newest first, and restoring one keeps the other waiting', async () => {
    write_draft('rectangles', { project: order('older', 80), name: 'Older', saved_at: 1000 });
    write_draft('rectangles', { project: order('kitchen', 96), name: 'Kitchen', saved_at: 2000 }, second);
    restored.length = 0;
    await show(<Harness project={order('saved', 92)} dirty={false} />);
    expect(offers()).toEqual(['Kitchen', 'Older']);
    // Nothing of this run is written over a waiting record, nor removed while the run is clean.
    await unload();
    expect(stored(first).project.id).toBe('older');
    expect(stored(second).project.id).toBe('kitchen');

    const kitchen = [...dom.container.querySelectorAll('section.draft-recovery')][0];
    await press(button(kitchen, 'Restore draft')!);
    expect(restored).toEqual([{ id: 'kitchen', name: 'Kitchen' }]);
    expect(offers()).toEqual(['Older']);
    // The restored work is written again under its own key; the older record still waits.
    await show(<Harness project={order('kitchen', 97)} dirty />);
    await unload();
    expect(stored(second).project.parts[0].quantity).toBe(97);
    expect(stored(first).project.id).toBe('older');
  });

  it('discarding one record removes only that one, and the current work moves to the first key', async () => {
    write_draft('rectangles', { project: order('older', 80), name: 'Older', saved_at: 1000 });
    await show(<Harness project={order('kitchen', 96)} dirty />);
    await unload();
    expect(stored(second).project.id).toBe('kitchen');
    await press(button(dom.container.querySelector('section.draft-recovery')!, 'Discard recovery')!);
    expect(offers()).toEqual([]);
    expect(recovery.pending).toEqual([]);
    await unload();
    expect(stored(first).project.id).toBe('kitchen');
    expect(localStorage.getItem(second)).toBeNull();
  });

  it('with both keys waiting writes nothing until one is decided, and discards only the chosen one', async () => {
    write_draft('rectangles', { project: order('older', 80), name: 'Older', saved_at: 1000 });
    write_draft('rectangles', { project: order('kitchen', 96), name: 'Kitchen', saved_at: 2000 }, second);
    await show(<Harness project={order('other', 5)} dirty />);
    await unload();
    expect(stored(first).project.id).toBe('older');
    expect(stored(second).project.id).toBe('kitchen');
    const older = [...dom.container.querySelectorAll('section.draft-recovery')][1];
    await press(button(older, 'Discard recovery')!);
    expect(offers()).toEqual(['Kitchen']);
    await unload();
    expect(stored(first).project.id).toBe('other');
    expect(stored(second).project.id).toBe('kitchen');
  });

  it('an unreadable second value stops every write until it is discarded, as an unreadable first one does', async () => {
    localStorage.setItem(second, '{"version":2}');
    await show(<Harness project={order('kitchen', 96)} dirty />);
    expect(recovery.unreadable).toBe(true);
    expect(recovery.error).toBe('The saved recovery data could not be read. Discard it to enable new draft recovery.');
    await unload();
    expect(localStorage.getItem(first)).toBeNull();
    await press(button(dom.container.querySelector('.notice--error')!, 'Discard recovery')!);
    expect(recovery.error).toBeNull();
    expect(localStorage.getItem(second)).toBeNull();
    await unload();
    expect(stored(first).project.id).toBe('kitchen');
  });
});
