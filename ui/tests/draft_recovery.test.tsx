// @vitest-environment happy-dom
// Draft recovery with a record of an earlier run waiting: the current work is still kept, under
// the family's second key, and each waiting record is restored or discarded on its own.
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { draft_keys, write_draft } from '../src/lib/draft';
import type { Family } from '../src/lib/format';
import { check_polygon_order } from '../src/lib/polygon';
import { default_box_project, default_polygon_order, default_rectangle_order } from '../src/lib/project';
import { check_box_project } from '../src/lib/box';
import { check_rectangle_order } from '../src/lib/rectangle';
import { useDraftRecovery, type DraftRecovery } from '../src/ui/hooks';
import { DraftRecoveryNotice } from '../src/ui/workspace_cards';
import { button, dom, press, remount, show, use_dom_root } from './dom';
import { set_language } from '../src/lib/i18n';
import { leave_question } from '../src/lib/leave_question';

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

  it('while both keys wait, says where the user edits and in the close question that the edits are not kept', async () => {
    write_draft('rectangles', { project: order('older', 80), name: 'Older', saved_at: 1000 });
    write_draft('rectangles', { project: order('kitchen', 96), name: 'Kitchen', saved_at: 2000 }, second);
    const unkept_line = () => dom.container.querySelector('.unkept-edits')?.textContent ?? null;
    // clean work loses nothing: nothing is said
    await show(<Harness project={order('saved', 92)} dirty={false} />);
    expect(recovery.unkept).toBe(false);
    expect(unkept_line()).toBeNull();
    expect(leave_question().detail).toBe('Changes that are not saved may be lost.');
    // a third edit
    await show(<Harness project={order('other', 5)} dirty />);
    expect(recovery.unkept).toBe(true);
    expect(unkept_line()).toBe('Restore or discard a waiting recovery to keep these edits');
    expect(leave_question()).toMatchObject({ unsaved: false, detail: 'These edits will not be kept. Restore or discard a waiting recovery to keep them.' });
    set_language('sk');
    try {
      await show(<Harness project={order('other', 6)} dirty />);
      expect(unkept_line()).toBe('Obnovte alebo zahoďte čakajúcu obnovu, aby sa tieto úpravy uchovali');
      expect(leave_question().detail).toBe('Tieto úpravy sa neuchovajú. Ak ich chcete uchovať, obnovte alebo zahoďte čakajúcu obnovu.');
    } finally {
      set_language('en');
    }
    // one decided: the edits are kept again, and both places say nothing more
    await show(<Harness project={order('other', 5)} dirty />);
    await press(button([...dom.container.querySelectorAll('section.draft-recovery')][1] as HTMLElement, 'Discard recovery')!);
    expect(recovery.unkept).toBe(false);
    expect(unkept_line()).toBeNull();
    expect(leave_question().detail).toBe('Changes that are not saved may be lost.');
    await unload();
    expect(stored(first).project.id).toBe('other');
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

// A draft holds the editors' number fields as typed; restoring it brings them back as they were
// and the order check, not the restore, names the field.
describe('restoring a draft with a number field held as typed', () => {
  const taken: unknown[] = [];
  function FamilyHarness({ family }: { family: Family }) {
    recovery = useDraftRecovery(family, { id: 'current' }, false, '', (p: unknown) => taken.push(p), () => true);
    return <DraftRecoveryNotice recovery={recovery} disabled={false} />;
  }
  const copy = (v: object) => JSON.parse(JSON.stringify(v));
  const part_width = (entry: unknown) => {
    const p = copy(default_rectangle_order);
    p.parts[0].width = entry;
    return p;
  };
  const margin = (base: object) => (entry: unknown) => {
    const p = copy(base);
    p.stock[0].margins = { ...p.stock[0].margins, left: entry, right: entry };
    return p;
  };
  const check = { rectangles: check_rectangle_order, polygons: check_polygon_order } as Record<Family, (p: any) => string | null>;
  const width_of = (p: any) => [p.parts[0].width];
  const margins_of = (p: any) => [p.stock[0].margins.left, p.stock[0].margins.right];
  const rect_margin = margin(default_rectangle_order);
  const poly_margin = margin(default_polygon_order);
  const part_fault = 'Part side-panel width must be a whole number above 0';
  // A width not above 0 meets the general part rule first.
  const part_not_above_zero = 'Every part needs an ID, positive dimensions, and quantity';
  const rect_margin_fault = 'Stock sheet-2440x1220 horizontal margin must be a whole number, 0 or more';
  const poly_margin_fault = 'Stock polygon-sheet horizontal margin must be a whole number, 0 or more';
  it.each([
    ['rectangles', 'part width', '', part_width, width_of, part_fault],
    ['rectangles', 'part width', 720.5, part_width, width_of, part_fault],
    ['rectangles', 'part width', -5, part_width, width_of, part_not_above_zero],
    ['rectangles', 'stock margin', '', rect_margin, margins_of, rect_margin_fault],
    ['rectangles', 'stock margin', 720.5, rect_margin, margins_of, rect_margin_fault],
    ['rectangles', 'stock margin', -5, rect_margin, margins_of, rect_margin_fault],
    ['polygons', 'stock margin', '', poly_margin, margins_of, poly_margin_fault],
    ['polygons', 'stock margin', 720.5, poly_margin, margins_of, poly_margin_fault],
    ['polygons', 'stock margin', -5, poly_margin, margins_of, poly_margin_fault],
  ] as Array<[Family, string, unknown, (entry: unknown) => any, (p: any) => unknown[], string]>)('%s: a %s of %j is restored as typed and refused by the order check', async (family, _field, entry, make, read, problem) => {
    const project = make(entry);
    if (family === 'rectangles') {
      write_draft(family, { project, name: 'Held', saved_at: 1000 });
    } else {
      write_draft(family, { project, name: 'Held', document: JSON.stringify(project, null, 2), saved_at: 1000 });
    }
    taken.length = 0;
    await show(<FamilyHarness family={family} />);
    await press(button(dom.container.querySelector('section.draft-recovery')!, 'Restore draft')!);
    expect(recovery.error).toBeNull();
    expect(recovery.pending).toEqual([]);
    expect(taken).toHaveLength(1);
    expect(new Set(read(taken[0]))).toEqual(new Set([entry]));
    expect(check[family](taken[0])).toBe(problem);
  });

  // A text kept as a thousands group is restored as kept, in either language, and refused on either
  // page whichever the draft is restored in and whichever the page turns to after; a box draft is
  // restored with its cells as held, the order check naming them, as the other families' are.
  const box_weight = (entry: unknown) => {
    const p = copy(default_box_project);
    p.items[0].weight_grams = entry;
    return p;
  };
  const weight_of = (p: any) => [p.items[0].weight_grams];
  const all_checks = { ...check, boxes: check_box_project } as Record<Family, (p: any) => string | null>;
  const grouped = (name: string, typed: string, plain: string) => `${name}: ${typed} is ambiguous; write ${plain} without a separator`;
  const weight = 'Box large weight';
  // [family, the entry kept, the order, its entries, the refusal on the English page, on the Slovak page]
  it.each([
    ['rectangles', { typed: '1,250', places: 0 }, part_width, width_of, grouped('Part side-panel width', '1,250', '1250'), null],
    ['rectangles', { typed: '1,000', places: 0 }, part_width, width_of, grouped('Part side-panel width', '1,000', '1000'), null],
    ['polygons', { typed: '1.000', places: 0 }, poly_margin, margins_of, grouped('Stock polygon-sheet horizontal margin', '1.000', '1000'), null],
    ['boxes', { typed: '1,250', places: 3 }, box_weight, weight_of, `${grouped(weight, '1,250', '1250')}, or 1.25`, `${grouped(weight, '1,250', '1250')}, or 1,25`],
    ['boxes', { typed: '1.250', places: 3 }, box_weight, weight_of, `${grouped(weight, '1.250', '1250')}, or 1.25`, `${grouped(weight, '1.250', '1250')}, or 1,25`],
    ['boxes', '', box_weight, weight_of, 'Box large weight must be a number, 0 or more', null],
  ] as Array<[Family, unknown, (entry: unknown) => any, (p: any) => unknown[], string, string | null]>)('%s: %j is restored as kept and refused in both languages', async (family, entry, make, read, english, slovak) => {
    const refusal = { en: english, sk: slovak ?? english };
    for (const [restored, after] of [['en', 'sk'], ['sk', 'en']] as const) {
      const project = make(entry);
      write_draft(family, { project, name: 'Held', ...(family === 'polygons' ? { document: JSON.stringify(project, null, 2) } : {}), saved_at: 1000 });
      taken.length = 0;
      set_language(restored);
      try {
        await remount(<FamilyHarness family={family} />);
        await press(dom.container.querySelector('section.draft-recovery .button--primary')!);
        expect(recovery.error).toBeNull();
        expect(taken).toHaveLength(1);
        for (const value of read(taken[0])) expect(value, restored).toEqual(entry);
        expect(all_checks[family](taken[0]), restored).toBe(refusal[restored]);
        await act(async () => set_language(after));
        expect(all_checks[family](taken[0]), after).toBe(refusal[after]);
      } finally {
        await act(async () => set_language('en'));
      }
    }
  });
});
