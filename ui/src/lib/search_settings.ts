// How the calculation settings of every workspace read what is typed: the time limit and the seed.
// Both are read by the page's number rule in the language they were typed in, neither turns a text
// it cannot read into a value nobody typed, and a text refused stays refused in every language.
import { group_refusal } from './order_numbers';
import { group_language, is_decimal_text, is_number_text, is_positive_text, kept_advice, read_entry, read_number, thousands_group, type NumberText, type PageLanguage } from './number_text';
import { max_seed } from './box';
import { clamp_time_limit } from './rectangle';

// A time limit as typed: the whole seconds it stands for, or the text that names why it is refused.
export type TimeLimitReading = { seconds: number; refusal: null } | { seconds: null; refusal: string };

export const time_limit_without_number = 'Time limit must be a number of seconds; 0 means no clock limit';
export const time_limit_below_one = 'Time limit must be at least 1 second; 0 means no clock limit';

// An empty field is 0, the profile's own budget, and every number keeps the clamp to whole seconds
// from 0 to 86400 (12.7 is 12, -5 is 0, 100000 is 86400). What would become 0 without being 0 is
// refused instead, since 0 runs the profile with no clock limit: a text without a number, a
// thousands group, and a number above 0 below one second. `language` is the one it was typed in.
export function read_time_limit(text: string, language: PageLanguage): TimeLimitReading {
  const group = thousands_group(text, language);
  if (group !== null) return { seconds: null, refusal: group_refusal('Time limit', group, false) };
  if (text.trim() === '') return { seconds: 0, refusal: null };
  const n = read_number(text, language);
  if (n === '') return { seconds: null, refusal: time_limit_without_number };
  if (n < 1 && is_positive_text(text, language)) return { seconds: null, refusal: time_limit_below_one };
  return { seconds: clamp_time_limit(n), refusal: null };
}

// The refusal of a time limit text kept because it was refused: the same in every language. A
// thousands group is refused as the language it is a group of reads it (the one it was typed in);
// any other refused text is refused alike in both.
export function kept_time_limit_refusal(text: string): string {
  return read_time_limit(text, group_language(text) ?? 'en').refusal ?? time_limit_without_number;
}

// The seed as a field holds it: the number typed (0 for an empty or non-numeric entry), or the
// text as typed of a thousands group or of a number the platform's numbers do not reach, refused
// in every language until it is typed over.
export type SeedEntry = number | NumberText;

// A workspace's bounds of its seed: at most `max`, refused with `refusal`; `name` names the field
// in the text of a thousands group.
export interface SeedRule {
  max: number;
  name: string;
  refusal: string;
}

// Rectangles and polygons: any safe integer from 0.
export const search_seed_rule: SeedRule = { max: Number.MAX_SAFE_INTEGER, name: 'Random seed', refusal: 'Random seed must be a whole number from 0 to 9007199254740991' };
// Boxes: the packing seed is a u32.
export const packing_seed_rule: SeedRule = { max: max_seed, name: 'Seed', refusal: 'Seed must be an integer from 0 to 4294967295.' };

export function read_seed(text: string, language: PageLanguage): SeedEntry {
  const entry = read_entry(text, language);
  if (is_number_text(entry)) return entry;
  // 1e400 and -1e400 read as no number and 1e-400 as 0, yet each is a number nobody meant as 0:
  // kept as typed, to be refused.
  if ((entry === '' && is_decimal_text(text, language)) || (entry === 0 && is_positive_text(text, language)))
    return { typed: text.trim(), places: 0 };
  return entry === '' ? 0 : entry;
}

// The text that refuses the seed on a page of `language`, or null when it is a whole number within
// the rule's bounds.
export function seed_refusal(seed: SeedEntry, rule: SeedRule, language: PageLanguage): string | null {
  if (is_number_text(seed)) {
    const group = kept_advice(seed, language);
    return group === null ? rule.refusal : group_refusal(rule.name, group, false);
  }
  return Number.isSafeInteger(seed) && seed >= 0 && seed <= rule.max ? null : rule.refusal;
}

// The seed a start sends; a refused one fails the start with its text, so that no start sends a
// seed the field refuses.
export function seed_to_send(seed: SeedEntry, rule: SeedRule, language: PageLanguage): number {
  const refusal = seed_refusal(seed, rule, language);
  if (refusal !== null) throw new Error(refusal);
  return seed as number;
}
