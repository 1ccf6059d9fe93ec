import { describe, expect, it } from 'vitest';
import { read_number, read_scaled, scaled_text } from '../src/lib/number_text';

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
