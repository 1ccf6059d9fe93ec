import { describe, expect, it } from 'vitest';
import { kept_time_limit_refusal, packing_seed_rule, read_seed, read_time_limit, search_seed_rule, seed_refusal, seed_to_send, time_limit_below_one, time_limit_without_number } from '../src/lib/search_settings';

describe('the time limit as typed', () => {
  // [typed, page language, seconds, or the refusal]
  it.each([
    // the clamp to whole seconds from 0 to 86400 stands
    ['12.7', 'en', 12, null],
    ['12,7', 'sk', 12, null],
    ['-5', 'en', 0, null],
    ['-3', 'sk', 0, null],
    ['-0,5', 'en', 0, null],
    ['100000', 'en', 86400, null],
    ['', 'en', 0, null],
    ['  ', 'sk', 0, null],
    ['0', 'en', 0, null],
    ['1', 'en', 1, null],
    ['1,200', 'sk', 1, null],
    ['1.200', 'en', 1, null],
    // what would otherwise become "no clock limit" is refused
    ['0,5', 'en', null, time_limit_below_one],
    ['0.5', 'sk', null, time_limit_below_one],
    ['0.9999', 'en', null, time_limit_below_one],
    ['1e-400', 'en', null, time_limit_below_one],
    ['abc', 'en', null, time_limit_without_number],
    ['abc', 'sk', null, time_limit_without_number],
    ['\u0663', 'en', null, time_limit_without_number],
    ['1e400', 'en', null, time_limit_without_number],
    ['1,000,000', 'sk', null, time_limit_without_number],
    ['1,200', 'en', null, 'Time limit: 1,200 is ambiguous; write 1200 without a separator'],
    ['1.200', 'sk', null, 'Time limit: 1.200 is ambiguous; write 1200 without a separator'],
  ] as const)('%j on the %s page', (typed, language, seconds, refusal) => {
    expect(read_time_limit(typed, language)).toEqual({ seconds, refusal });
  });
});

describe('the seed as typed', () => {
  const cases = [
    // [typed, page language, rectangles and polygons refuse with, boxes refuse with, the seed sent]
    ['2026', 'en', null, null, 2026],
    ['', 'en', null, null, 0],
    ['abc', 'sk', null, null, 0],
    ['\u0663', 'en', null, null, 0],
    ['4294967295', 'en', null, null, 4294967295],
    ['4294967296', 'en', null, packing_seed_rule.refusal, 4294967296],
    ['9007199254740991', 'en', null, packing_seed_rule.refusal, 9007199254740991],
    ['9007199254740992', 'en', search_seed_rule.refusal, packing_seed_rule.refusal, null],
    ['2,5', 'en', search_seed_rule.refusal, packing_seed_rule.refusal, null],
    ['2,5', 'sk', search_seed_rule.refusal, packing_seed_rule.refusal, null],
    ['-3', 'en', search_seed_rule.refusal, packing_seed_rule.refusal, null],
    // numbers beyond the platform's numbers, or above 0 yet read as 0, are no empty entry
    ['1e400', 'en', search_seed_rule.refusal, packing_seed_rule.refusal, null],
    ['-1e400', 'sk', search_seed_rule.refusal, packing_seed_rule.refusal, null],
    ['1e-400', 'en', search_seed_rule.refusal, packing_seed_rule.refusal, null],
    ['0e400', 'en', null, null, 0],
    ['1,000', 'sk', null, null, 1],
    ['1,000', 'en', 'Random seed: 1,000 is ambiguous; write 1000 without a separator', 'Seed: 1,000 is ambiguous; write 1000 without a separator', null],
    ['1.000', 'sk', 'Random seed: 1.000 is ambiguous; write 1000 without a separator', 'Seed: 1.000 is ambiguous; write 1000 without a separator', null],
  ] as const;
  it.each(cases)('%j on the %s page', (typed, language, search, packing, sent) => {
    const seed = read_seed(typed, language);
    expect(seed_refusal(seed, search_seed_rule, language)).toBe(search);
    expect(seed_refusal(seed, packing_seed_rule, language)).toBe(packing);
    if (search === null) expect(seed_to_send(seed, search_seed_rule, language)).toBe(sent);
    else expect(() => seed_to_send(seed, search_seed_rule, language)).toThrow(search);
  });

  // What was refused in the language typed in stays refused on the other page, by the same text.
  it.each([
    ['1,000', 'en', 'Random seed: 1,000 is ambiguous; write 1000 without a separator'],
    ['1.000', 'sk', 'Random seed: 1.000 is ambiguous; write 1000 without a separator'],
    ['1e400', 'en', search_seed_rule.refusal],
  ] as const)('keeps %j typed on the %s page refused in both languages', (typed, language, refusal) => {
    const seed = read_seed(typed, language);
    expect(seed).toEqual({ typed, places: 0 });
    for (const shown of ['en', 'sk'] as const) {
      expect(seed_refusal(seed, search_seed_rule, shown), shown).toBe(refusal);
      expect(() => seed_to_send(seed, search_seed_rule, shown), shown).toThrow(refusal);
    }
  });
});

describe('a time limit kept as refused', () => {
  // [typed, the language typed in]: the refusal it was given is its refusal in both languages
  it.each([
    ['1,200', 'en'],
    ['1.200', 'sk'],
    ['0,5', 'sk'],
    ['abc', 'en'],
  ] as const)('%j typed on the %s page', (typed, language) => {
    const { refusal } = read_time_limit(typed, language);
    expect(refusal).not.toBeNull();
    expect(kept_time_limit_refusal(typed)).toBe(refusal);
  });
});
