import { describe, expect, it } from 'vitest';
import { drawn_size, entry_fault, entry_total, number_fault, polygon_rules, shown_scaled, shown_size, stock_rules } from '../src/lib/order_numbers';

describe('the number entry rules', () => {
  const quantity = polygon_rules.quantity;
  const cost = stock_rules().cost;
  it.each([
    // what a field keeps as typed, against a whole count from 1 to u32
    ['', 'low', 'Part p quantity must be a whole number above 0'],
    ['abc', 'low', 'Part p quantity must be a whole number above 0'],
    [2.5, 'low', 'Part p quantity must be a whole number above 0'],
    [-5, 'low', 'Part p quantity must be a whole number above 0'],
    [0, 'low', 'Part p quantity must be a whole number above 0'],
    [Number.NaN, 'low', 'Part p quantity must be a whole number above 0'],
    [99999999999, 'high', 'Part p quantity must be at most 4294967295'],
    [1e300, 'high', 'Part p quantity must be at most 4294967295'],
    [1, null, null],
    [4294967295, null, null],
  ] as const)('a quantity of %j is %s', (value, fault, text) => {
    expect(entry_fault(value, quantity)).toBe(fault);
    expect(number_fault(value, quantity, 'p')).toBe(text);
  });

  it('words a decimal field as a number and its largest entry as the field shows it', () => {
    expect(number_fault(-1, cost, 's')).toBe('Stock s cost must be a number, 0 or more');
    expect(number_fault(0, cost, 's')).toBeNull();
    expect(number_fault(2 ** 53, cost, 's')).toBe('Stock s cost must be at most 9007199254.74');
    expect(number_fault(9007199254.74 * 1000000, cost, 's')).toBeNull();
  });

  it('counts nothing while an entry is not a count the field holds', () => {
    expect(entry_total([1, 2, 3], quantity)).toBe(6);
    expect(entry_total([], quantity)).toBe(0);
    for (const bad of ['', -5, 2.5, 0, 99999999999]) expect(entry_total([1, bad, 3], quantity), String(bad)).toBeNull();
  });

  it('draws nothing and prints "—" for a size that holds no number', () => {
    expect([800, '', -5, 0, Number.NaN].map(drawn_size)).toEqual([800, 0, 0, 0, 0]);
    expect([800, '', -5, 720.5].map(shown_size)).toEqual(['800', '—', '-5', '720.5']);
    expect(shown_scaled(12345, 1000)).toBe(12.345);
    expect(shown_scaled('', 1000)).toBe('');
  });
});
