// @vitest-environment happy-dom
import { act, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { DraftNumberInput, NumberEntryInput, number_entry } from '../src/ui/number_input';
import type { NumberEntry } from '../src/lib/order_numbers';
import { set_language } from '../src/lib/i18n';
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
    // a decimal comma is a decimal point; a thousands separator is not guessed
    ['2,5', 2.5],
    ['2,50', 2.5],
    ['0,0001', 0.0001],
    ['1,250.5', ''],
    ['1 250,5', ''],
  ])('%j reports %j', (text, expected) => {
    expect(number_entry(text)).toBe(expected);
  });
});

let held: NumberEntry = '';

function Entry({ places }: { places?: number }) {
  const [v, setV] = useState<NumberEntry>(places === undefined ? 5 : 5000);
  held = v;
  return <NumberEntryInput aria-label="n" places={places} value={v} onEntry={setV} />;
}

describe('a number entry typed by keys', () => {
  it('is a text field with the decimal keyboard, so that no typed key is dropped', async () => {
    await show(<Entry />);
    expect([input().type, input().inputMode, input().getAttribute('role')]).toEqual(['text', 'decimal', 'spinbutton']);
  });

  it.each([
    // [typed, what the order holds, what the field shows once left]
    ['2,5', 2.5, '2.5'],
    ['2,50', 2.5, '2.5'],
    ['8,0005', 8.0005, '8.0005'],
    // text without a number stays as typed while the order holds none, for the check to name
    ['1,250.5', '', '1,250.5'],
    ['1 250,5', '', '1 250,5'],
    ['abc', '', 'abc'],
    ['', '', ''],
  ] as const)('%j holds %j and shows %j', async (typed, entry, shown) => {
    await show(<Entry />);
    await enter(input(), typed);
    expect(held).toBe(entry);
    expect(input().value).toBe(shown);
  });

  it.each([
    // kilograms held in grams: halves upward, and the field shows what is held
    ['8.0005', 8001, '8.001'],
    ['8,0005', 8001, '8.001'],
    ['0,0001', 0, '0'],
    ['2,5', 2500, '2.5'],
    ['12.345', 12345, '12.345'],
    ['1,250.5', '', '1,250.5'],
  ] as const)('a kilogram field typed %j holds %j g and shows %j', async (typed, grams, shown) => {
    await show(<Entry places={3} />);
    expect(input().value).toBe('5');
    await enter(input(), typed);
    expect(held).toBe(grams);
    expect(input().value).toBe(shown);
  });

  // A text is read in the language it was typed in, left before the switch or still being typed
  // when the page's language changes (as when another window switches it): a group stays kept as
  // typed, a number shows in the new language's form.
  it.each([
    // [typed, in, the switch to, left first, what the field holds, what it shows after the switch]
    ['1,250', 'en', 'sk', true, { typed: '1,250', places: 0 }, '1,250'],
    ['1,250', 'en', 'sk', false, { typed: '1,250', places: 0 }, '1,250'],
    ['1.000', 'sk', 'en', true, { typed: '1.000', places: 0 }, '1.000'],
    ['1.000', 'sk', 'en', false, { typed: '1.000', places: 0 }, '1.000'],
    ['1,25', 'sk', 'en', false, 1.25, '1.25'],
    ['1,250', 'sk', 'en', false, 1.25, '1.25'],
    ['1.250', 'en', 'sk', false, 1.25, '1,25'],
  ] as const)('%j typed in %s and switched to %s (left first: %s) holds %j and shows %j', async (typed, from, to, left, entry, shown) => {
    set_language(from);
    try {
      await show(<Entry />);
      if (left) await enter(input(), typed);
      else await type_only(input(), typed);
      await act(async () => set_language(to));
      expect(held).toEqual(entry);
      expect(input().value).toBe(shown);
      // leaving the field afterwards reads nothing again
      await enter_leave(input());
      expect(held).toEqual(entry);
    } finally {
      await act(async () => set_language('en'));
    }
  });

  it('shows a decimal with the mark of the page language', async () => {
    set_language('sk');
    try {
      await show(<Entry places={3} />);
      await enter(input(), '2.5');
      expect(input().value).toBe('2,5');
      await enter(input(), '8,0005');
      expect([held, input().value]).toEqual([8001, '8,001']);
    } finally {
      await act(async () => set_language('en'));
    }
  });
});

async function act_key(el: HTMLInputElement, key: string) {
  await act(async () => void el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })));
}

async function enter_leave(el: HTMLInputElement) {
  await act(async () => void el.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
}
