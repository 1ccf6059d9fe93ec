import { interface_counted_keys, interface_dictionary, interface_dictionary_entries, interface_few_forms } from './dictionary';
import { shown_number } from './number_text';
import { storage_read, storage_write } from './storage';

export type Language = 'en' | 'sk';

const language_key = 'brivane.language';

function is_language(value: unknown): value is Language {
  return value === 'en' || value === 'sk';
}

function initial_language(): Language {
  try {
    if (typeof window !== 'undefined') {
      const param = new URLSearchParams(window.location.search).get('lang');
      if (is_language(param)) return param;
    }
  } catch {
    // an unreadable address counts as no parameter
  }
  const stored = storage_read(language_key);
  return is_language(stored) ? stored : 'en';
}

let language: Language = initial_language();
const subscribers = new Set<() => void>();

export function current_language(): Language {
  return language;
}

export function number_locale(): string {
  return language === 'sk' ? 'sk-SK' : 'en-US';
}

export function subscribe_language(callback: () => void): () => void {
  subscribers.add(callback);
  return () => subscribers.delete(callback);
}

export function set_language(next: unknown): void {
  if (!is_language(next)) return;
  language = next;
  if (typeof document !== 'undefined') document.documentElement.lang = next;
  storage_write(language_key, next);
  try {
    if (typeof window !== 'undefined') {
      const url = new URL(window.location.href);
      if (url.searchParams.has('lang')) {
        url.searchParams.set('lang', next);
        window.history.replaceState(window.history.state, '', url.toString());
      }
    }
  } catch {
    // the address keeps its old parameter
  }
  for (const callback of [...subscribers]) callback();
}

const placeholder = /\{(\d+)\}/g;

function fill(text: string, values: ReadonlyArray<unknown>): string {
  return text.replace(placeholder, (whole, digits: string) => {
    const index = Number(digits);
    return index < values.length ? String(values[index]) : whole;
  });
}

export function translate(text: string, values: ReadonlyArray<unknown> = []): string {
  const chosen = language === 'sk' ? interface_dictionary.get(text) ?? text : text;
  return fill(chosen, values);
}

// A counted text: the English key of one (`one`) or of any other count (`many`), with the count
// as its first value; Slovak also has its own form for two to four.
export function translate_count(count: number, one: string, many: string, values: ReadonlyArray<unknown> = [count]): string {
  if (language === 'sk' && count >= 2 && count <= 4) {
    const few = interface_few_forms.get(many);
    if (few !== undefined) return fill(few, values);
  }
  return translate(count === 1 ? one : many, values);
}

// The search line of a profile: its own text where the dictionary has one.
export function profile_search_text(profile: string): string {
  const key = `${profile} search ·`;
  return interface_dictionary.has(key) ? translate(key) : `${translate(profile)} ${translate('search ·')}`;
}

interface Pattern {
  key: string;
  indices: number[];
  matcher: RegExp;
  // The placeholders that stand for a number (a bound the text names): a decimal captured there is
  // written with the language's decimal mark.
  numbers: Set<number>;
}

// The words before a placeholder that make it a number.
const number_words = /(at most|at least|beyond|up to) $/;

function escape_regex(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function build_patterns(): Pattern[] {
  const list: { pattern: Pattern; fixed: number; order: number }[] = [];
  interface_dictionary_entries.forEach(([key], order) => {
    const indices = [...key.matchAll(placeholder)].map((m) => Number(m[1]));
    if (indices.length === 0) return;
    // A count is digits, grouped as either language writes them.
    const counted = interface_counted_keys.has(key);
    const source = key
      .split(placeholder)
      .map((piece, i) => (i % 2 === 0 ? escape_regex(piece) : counted && piece === '0' ? '([0-9][0-9 .,\\u00a0\\u202f]*)' : '([\\s\\S]*?)'))
      .join('');
    const fixed = key.replace(placeholder, '').length;
    const numbers = new Set([...key.matchAll(placeholder)].filter((m) => number_words.test(key.slice(0, m.index))).map((m) => Number(m[1])));
    list.push({ pattern: { key, indices, matcher: new RegExp(`^${source}$`), numbers }, fixed, order });
  });
  list.sort((a, b) => b.fixed - a.fixed || a.order - b.order);
  return list.map((entry) => entry.pattern);
}

const patterns = build_patterns();

// A decimal as English writes it ("9007199254.74"), in the page's language: its digits kept,
// without grouping, so that the number shown can be typed back. Anything else stays as it is.
function local_decimal(text: string): string {
  return /^-?\d+\.\d+$/.test(text) ? shown_number(text, language) : text;
}

export function translate_native_message(text: string | null | undefined): string {
  if (text === null || text === undefined) return '';
  if (language === 'en') return text;
  const exact = interface_dictionary.get(text);
  if (exact !== undefined) return exact;
  for (const pattern of patterns) {
    const match = pattern.matcher.exec(text);
    if (!match) continue;
    const values: string[] = [];
    pattern.indices.forEach((index, k) => {
      values[index] = pattern.numbers.has(index) ? local_decimal(match[k + 1]) : match[k + 1];
    });
    const highest = Math.max(...pattern.indices);
    for (let i = 0; i <= highest; i += 1) if (values[i] === undefined) values[i] = `{${i}}`;
    const count = Number(values[0]);
    const few = Number.isInteger(count) && count >= 2 && count <= 4 ? interface_few_forms.get(pattern.key) : undefined;
    return few !== undefined ? fill(few, values) : translate(pattern.key, values);
  }
  return text;
}

// A job's remark as the page says it: the service writes it as a clause in lower case, the page
// shows it translated as a sentence, its first letter a capital.
export function remark_sentence(remark: string): string {
  const shown = translate_native_message(remark);
  const first = shown.codePointAt(0);
  if (first === undefined) return shown;
  const letter = String.fromCodePoint(first);
  return letter.toLocaleUpperCase(number_locale()) + shown.slice(letter.length);
}
