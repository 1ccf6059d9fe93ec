import { describe, expect, it } from 'vitest';
import { EditHistory } from '../src/lib/edit_history';

const state = (label: string, id = 'p') => ({ id, label });

describe('EditHistory', () => {
  it('merges edits within 400 ms into one step and splits longer pauses', () => {
    const h = new EditHistory(state(''));
    let t = 1000;
    for (const ch of 'abcdefghij') {
      t += 150;
      h.record(state(`x${ch}`.repeat(1) + t), t);
    }
    expect(h.past.length).toBe(1);
    h.record(state('later'), t + 401);
    expect(h.past.length).toBe(2);
    h.record(state('exactly'), t + 801);
    expect(h.past.length).toBe(2);
  });

  it('keeps at most 20 undo steps', () => {
    const h = new EditHistory(state('0'));
    for (let i = 1; i <= 25; i += 1) h.record(state(String(i)), i * 1000);
    let undos = 0;
    while (h.undo()) undos += 1;
    expect(undos).toBe(20);
    expect(h.current.label).toBe('5');
  });

  it('undoes, redoes, and a new edit empties the future', () => {
    const h = new EditHistory(state('a'));
    h.record(state('b'), 1000);
    h.record(state('c'), 2000);
    expect(h.undo()).toEqual(state('b'));
    expect(h.record(state('b'), 2100)).toBe(false);
    expect(h.redo()).toEqual(state('c'));
    expect(h.undo()).toEqual(state('b'));
    // right after an undo the next edit opens a new step even inside 400 ms
    h.record(state('d'), 2101);
    expect(h.future).toEqual([]);
    expect(h.redo()).toBeNull();
    expect(h.undo()).toEqual(state('b'));
  });

  it('starts over when the project id changes', () => {
    const h = new EditHistory(state('a'));
    h.record(state('b'), 1000);
    h.record(state('b', 'other'), 5000);
    expect([h.past.length, h.future.length]).toEqual([0, 0]);
    expect(h.undo()).toBeNull();
  });

  it('hands out copies that do not alias its states', () => {
    const h = new EditHistory({ id: 'p', list: [1] });
    h.record({ id: 'p', list: [1, 2] }, 1000);
    const back = h.undo()!;
    back.list.push(99);
    expect(h.current.list).toEqual([1]);
  });
});
