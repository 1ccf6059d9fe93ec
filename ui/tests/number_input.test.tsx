// @vitest-environment happy-dom
import { act, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { DraftNumberInput, number_entry } from '../src/ui/number_input';
import { button, dom, enter, press, show, type_only, use_dom_root } from './dom';

use_dom_root();
let committed: string[] = [];
let value = 0;

function Holder() {
  const [shown, setShown] = useState(true);
  const [v, setV] = useState(5);
  value = v;
  return (
    <>
      {shown && (
        <DraftNumberInput
          aria-label="n"
          min={1}
          value={v}
          onCommit={(text) => {
            committed.push(text);
            setV(text.trim() === '' ? 1 : Number(text));
          }}
        />
      )}
      <button type="button" onClick={() => setShown(false)}>
        hide
      </button>
    </>
  );
}

const input = () => dom.container.querySelector('input[aria-label="n"]') as HTMLInputElement;

describe('a number field that holds what is typed', () => {
  it('reports nothing while typing, then the text when left or on Enter', async () => {
    committed = [];
    await show(<Holder />);
    await type_only(input(), '');
    await type_only(input(), '12');
    expect(input().value).toBe('12');
    expect(committed).toEqual([]);
    expect(value).toBe(5);
    await enter(input(), '12');
    expect(committed).toEqual(['12']);
    expect(value).toBe(12);
    await type_only(input(), '40');
    await act_key(input(), 'Enter');
    expect(committed).toEqual(['12', '40']);
    // leaving a field nobody typed in reports nothing
    await enter_leave(input());
    expect(committed).toEqual(['12', '40']);
  });

  it('takes the typed text when the field goes away before it is left', async () => {
    committed = [];
    await show(<Holder />);
    await type_only(input(), '77');
    await press(button(dom.container, 'hide')!);
    expect(committed).toEqual(['77']);
    expect(value).toBe(77);
  });
});

describe('what a number field reports', () => {
  // The number as typed, never clamped or replaced; '' when the text holds no finite number.
  it.each([
    ['720.5', 720.5],
    ['-5', -5],
    [' 12 ', 12],
    ['1e3', 1000],
    ['0', 0],
    ['', ''],
    ['   ', ''],
    ['abc', ''],
    ['12e', ''],
    ['Infinity', ''],
    ['1e400', ''],
  ])('%j reports %j', (text, expected) => {
    expect(number_entry(text)).toBe(expected);
  });
});

async function act_key(el: HTMLInputElement, key: string) {
  await act(async () => void el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
}

async function enter_leave(el: HTMLInputElement) {
  await act(async () => void el.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
}
