import { describe, expect, it } from 'vitest';
import { group_language, is_number_text, is_positive_text, kept_advice, read_entry, read_number, read_scaled, scaled_text, thousands_group } from '../src/lib/number_text';

describe('how a typed number is read', () => {
  // [typed, the number, as kilograms in grams, as cost units in micro-units]
  it.each([
    // a decimal comma is the decimal point, in either language
    ['2,5', 2.5, 2500, 2500000],
    ['2,50', 2.5, 2500, 2500000],
    ['2.5', 2.5, 2500, 2500000],
    ['0,0001', 0.0001, 0, 100],
    ['-2,5', -2.5, -2500, -2500000],
    [',5', 0.5, 500, 500000],
    ['5,', 5, 5000, 5000000],
    // the larger unit's halves go upward, from the digits as typed
    ['8.0005', 8.0005, 8001, 8000500],
    ['8,0005', 8.0005, 8001, 8000500],
    ['1.0005', 1.0005, 1001, 1000500],
    ['0.0004', 0.0004, 0, 400],
    ['0.0000005', 0.0000005, 0, 1],
    ['12.345', 12.345, 12345, 12345000],
    ['9007199254.7400005', 9007199254.7400005, 9007199254740, 9007199254740001],
    // a thousands separator is not guessed
    ['1,250.5', '', '', ''],
    ['1.250,5', '', '', ''],
    ['1 250,5', '', '', ''],
    ['1\u00a0250,5', '', '', ''],
    ['1,2,3', '', '', ''],
    // what the field has always read
    [' 12 ', 12, 12000, 12000000],
    ['1e3', 1000, 1000000, 1000000000],
    ['-5', -5, -5000, -5000000],
    ['0', 0, 0, 0],
    ['', '', '', ''],
    ['   ', '', '', ''],
    ['abc', '', '', ''],
    ['12e', '', '', ''],
    ['-', '', '', ''],
    [',', '', '', ''],
    ['Infinity', '', '', ''],
    ['1e400', '', '', ''],
    ['0x10', '', '', ''],
  ] as const)('%j reads as %j (%j g, %j micro-units)', (typed, number, grams, micros) => {
    expect(read_number(typed)).toBe(number);
    expect(read_scaled(typed, 3)).toBe(grams);
    expect(read_scaled(typed, 6)).toBe(micros);
  });

  it('shows a scaled value in its exact digits', () => {
    expect([8001, 12345, 0, 5, -2500, 500000].map((v) => scaled_text(v, 3))).toEqual(['8.001', '12.345', '0', '0.005', '-2.5', '500']);
    expect(scaled_text(9007199254740991, 6)).toBe('9007199254.740991');
  });
});

// A thousands group of the language a text is typed in is refused (kept as typed), never read as a
// decimal; the language's own mark stays its decimal mark, and every other shape keeps the rule
// above. What a text held when typed it holds in every language: a kept group is never read again.
describe('a thousands group of the language typed in', () => {
  const kept = (typed: string, places = 0) => ({ typed, places });
  // [typed, typed on the English page, typed on the Slovak page]
  const rows: [string, unknown, unknown][] = [
    ['1,000', kept('1,000'), 1],
    ['-1,000', kept('-1,000'), -1],
    ['10,000', kept('10,000'), 10],
    ['1,250', kept('1,250'), 1.25],
    ['1,000e3', kept('1,000e3'), 1000],
    ['+999,999', kept('+999,999'), 999.999],
    [' 1,250 ', kept('1,250'), 1.25],
    ['1.000', 1, kept('1.000')],
    ['1.250', 1.25, kept('1.250')],
    ['-1.250e-1', -0.125, kept('-1.250e-1')],
    // not a group: no digit before the mark, a leading 0, not exactly three digits after it
    [',000', 0, 0],
    ['0,250', 0.25, 0.25],
    ['0.250', 0.25, 0.25],
    ['1,2345', 1.2345, 1.2345],
    ['1,25', 1.25, 1.25],
    ['2,50', 2.5, 2.5],
    ['8,0005', 8.0005, 8.0005],
    [',5', 0.5, 0.5],
    ['1000,000', 1000, 1000],
    ['1.2345', 1.2345, 1.2345],
    // two marks stay without a number
    ['1,000,000', '', ''],
    ['1.000.000', '', ''],
  ];
  it.each(rows)('%j reads as %j in English and %j in Slovak', (typed, en, sk) => {
    expect(read_entry(typed, 'en')).toEqual(en);
    expect(read_entry(typed, 'sk')).toEqual(sk);
    // the plain readers hold no number for a group, and a number's own text knows none
    expect(read_number(typed, 'en')).toBe(typeof en === 'number' ? en : '');
    expect(read_number(typed, 'sk')).toBe(typeof sk === 'number' ? sk : '');
  });

  it('reads a scaled field from the digits typed, keeping its decimals with a refused text', () => {
    expect(read_entry('1,250', 'en', 3)).toEqual(kept('1,250', 3));
    expect(read_entry('1,250', 'sk', 3)).toBe(1250);
    expect(read_entry('1.250', 'en', 6)).toBe(1250000);
    expect(read_entry('8,0005', 'en', 3)).toBe(8001);
    expect(read_scaled('1,250', 3, 'en')).toBe('');
    // a number's own text is never a group, whatever the page's language
    expect(read_scaled(String(1.125), 3)).toBe(1125);
  });

  it('tells how to write a group instead, in the page language notation', () => {
    expect(thousands_group('1,250', 'en')).toEqual({ typed: '1,250', plain: '1250', decimal: '1.25' });
    expect(thousands_group('1.250', 'sk')).toEqual({ typed: '1.250', plain: '1250', decimal: '1,25' });
    expect(thousands_group('-1,000', 'en')).toEqual({ typed: '-1,000', plain: '-1000', decimal: '-1' });
    expect(thousands_group('1,000e3', 'en')).toEqual({ typed: '1,000e3', plain: '1000e3', decimal: '1e3' });
    expect(thousands_group('1,005', 'en')).toEqual({ typed: '1,005', plain: '1005', decimal: '1.005' });
    expect([thousands_group('1,250', 'sk'), thousands_group('1.250', 'en'), thousands_group('1,250', undefined)]).toEqual([null, null, null]);
  });

  it('tells a group by itself which language it was typed in, and refuses it in every language', () => {
    // [typed, the language it is a group of, the advice on the English page, on the Slovak page]
    const rows: [string, 'en' | 'sk' | null, string | null, string | null][] = [
      ['1,000', 'en', '1', '1'],
      ['1,250', 'en', '1.25', '1,25'],
      ['-1,000e3', 'en', '-1e3', '-1e3'],
      ['1.000', 'sk', '1', '1'],
      ['1.250', 'sk', '1.25', '1,25'],
      ['1.251', 'sk', '1.251', '1,251'],
      // no group in either language: a kept seed beyond the platform's numbers
      ['1e400', null, null, null],
      ['1,25', null, null, null],
    ];
    for (const [typed, language, en, sk] of rows) {
      expect(group_language(typed), typed).toBe(language);
      const entry = kept(typed);
      expect([kept_advice(entry, 'en')?.decimal ?? null, kept_advice(entry, 'sk')?.decimal ?? null], typed).toEqual([en, sk]);
      // the text without its separator is the same on either page
      if (language !== null) expect(kept_advice(entry, 'sk')?.plain, typed).toBe(kept_advice(entry, 'en')?.plain);
    }
    // a record that merely looks like one is no kept text
    expect(is_number_text({ typed: '1,250', places: 0, more: 1 })).toBe(false);
    expect(is_number_text({ typed: '1,250', places: -1 })).toBe(false);
  });

  it('tells a positive number from its digits, below what the platform holds too', () => {
    expect(['0,5', '1e-400', '0.0001'].map((t) => is_positive_text(t, 'en'))).toEqual([true, true, true]);
    expect(['0', '-0,5', '0e5', 'abc', '1,000'].map((t) => is_positive_text(t, 'en'))).toEqual([false, false, false, false, false]);
  });
});
