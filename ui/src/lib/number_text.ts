// How the page reads a number the user typed: the one rule of every number field, in both
// languages. Digits with at most one decimal mark, a point or a comma (Slovak writes a comma, and
// a comma must never be dropped and the digits after it joined to the rest), an optional sign and
// an optional exponent; white space around it is ignored. Nothing is guessed: a text with both
// marks, two marks or a space inside ("1,250.5", "1 250,5") holds no number, since a thousands
// separator cannot be told from a decimal mark in general.
//
// One shape is told apart by the language the text was typed in: 1 to 3 digits (the first not 0),
// the mark that is not that language's own decimal mark, exactly three digits ("1,250" typed on
// the English page, "1.250" on the Slovak one). Read as a decimal it would turn a typed thousand
// into one, so it is refused as a thousands group and the field names it with a way to write it.
// The language's own mark stays its decimal mark ("1.250" typed in English is 1.25), and so does
// any other shape of the other mark (",000", "0,250", "1,2345"). A text is read once, in the
// language it was typed in: what it held then, a number or a refusal, it holds in every language.
const number_pattern = /^([+-]?)(\d*)(?:[.,](\d*))?(?:[eE]([+-]?\d+))?$/;

// The page language a text was typed in. A reading without one is of a number's own text (as the
// platform writes it, never grouped), which knows no thousands group.
export type PageLanguage = 'en' | 'sk';

const decimal_mark = (language: PageLanguage): string => (language === 'sk' ? ',' : '.');

// sign, whole digits, the three digits after the mark, exponent
const group_patterns: Record<PageLanguage, RegExp> = {
  en: /^([+-]?)([1-9]\d{0,2}),(\d{3})([eE][+-]?\d+)?$/,
  sk: /^([+-]?)([1-9]\d{0,2})\.(\d{3})([eE][+-]?\d+)?$/,
};

// How a refused thousands group can be written instead: without its separator ("1250"), and as
// the decimal a reader of the other language meant ("1.25", without the trailing zeros of its
// fraction), written with the decimal mark of the page that shows the refusal.
export interface GroupAdvice {
  typed: string;
  plain: string;
  decimal: string;
}

// `language` is the one the text was typed in; `shown` the page's language of the moment.
export function thousands_group(text: string, language: PageLanguage | undefined, shown: PageLanguage | undefined = language): GroupAdvice | null {
  if (language === undefined) return null;
  const typed = text.trim();
  const m = group_patterns[language].exec(typed);
  if (m === null) return null;
  const [, sign, whole, three, exponent = ''] = m;
  const fraction = three.replace(/0+$/, '');
  return {
    typed,
    plain: `${sign}${whole}${three}${exponent}`,
    decimal: `${sign}${whole}${fraction === '' ? '' : decimal_mark(shown ?? language) + fraction}${exponent}`,
  };
}

// The language in which a text is a thousands group, or null. The two languages' groups differ in
// their mark, so a text is one in one language at most, and a text kept as a group tells by itself
// which language it was typed in.
export function group_language(text: string): PageLanguage | null {
  const typed = text.trim();
  if (group_patterns.en.test(typed)) return 'en';
  return group_patterns.sk.test(typed) ? 'sk' : null;
}

interface DecimalText {
  negative: boolean;
  // the digits, without the mark, and how many of them stand after it (exponent applied)
  digits: string;
  scale: number;
}

function decimal_of(text: string, language: PageLanguage | undefined): DecimalText | null {
  if (thousands_group(text, language) !== null) return null;
  const m = number_pattern.exec(text.trim());
  if (m === null) return null;
  const [, sign, whole, fraction = '', exponent] = m;
  if (whole === '' && fraction === '') return null;
  const e = exponent === undefined ? 0 : Number(exponent);
  return { negative: sign === '-', digits: whole + fraction, scale: fraction.length - e };
}

// The number a text holds, or '' when it holds none (empty, not a number in this rule's sense, a
// thousands group of the page language, or not finite).
export function read_number(text: string, language?: PageLanguage): number | '' {
  const d = decimal_of(text, language);
  if (d === null) return '';
  // the text rewritten with a point is read exactly as the platform reads decimals
  const n = Number(`${d.negative ? '-' : ''}${d.digits}e${-d.scale}`);
  return Number.isFinite(n) ? n : '';
}

// A decimal of a larger unit held in a smaller one with `places` decimals (kilograms in grams: 3,
// cost units in micro-units: 6), rounded to the nearest whole smaller unit, halves upward. The
// digits are scaled as typed, so "8.0005" kg is 8001 g and no binary fraction tips a half the
// wrong way. '' when the text holds no number.
export function read_scaled(text: string, places: number, language?: PageLanguage): number | '' {
  const d = decimal_of(text, language);
  if (d === null) return '';
  const shift = places - d.scale;
  // beyond any field's range either way: read as the plain number would be
  if (Math.abs(shift) > 400) {
    const n = read_number(text, language);
    return n === '' ? '' : Math.floor(n * 10 ** places + 0.5);
  }
  const signed = (d.negative ? -1n : 1n) * BigInt(d.digits);
  let held: bigint;
  if (shift >= 0) {
    held = signed * 10n ** BigInt(shift);
  } else {
    // floor((signed + half) / unit), with the floor taken toward minus infinity
    const unit = 10n ** BigInt(-shift);
    const lifted = 2n * signed + unit;
    const twice = 2n * unit;
    held = lifted / twice;
    if (lifted % twice !== 0n && lifted < 0n) held -= 1n;
  }
  const n = Number(held);
  return Number.isFinite(n) ? n : '';
}

// Whether a text has a number's form, whether or not the platform's numbers reach it (1e400).
export function is_decimal_text(text: string, language?: PageLanguage): boolean {
  return decimal_of(text, language) !== null;
}

// Whether a text holds a number above 0, told from its digits, so that a positive number too small
// for the platform's numbers (1e-400) is not taken for 0.
export function is_positive_text(text: string, language?: PageLanguage): boolean {
  const d = decimal_of(text, language);
  return d !== null && !d.negative && /[1-9]/.test(d.digits);
}

// A value held in the smaller unit as the field shows it in the larger one: exact digits, a point
// as the mark, no trailing zeros ("8001" grams with 3 places is "8.001").
export function scaled_text(value: number, places: number): string {
  if (!Number.isSafeInteger(value)) return String(value / 10 ** places);
  const negative = value < 0;
  const digits = String(Math.abs(value)).padStart(places + 1, '0');
  const whole = digits.slice(0, digits.length - places);
  const fraction = digits.slice(digits.length - places).replace(/0+$/, '');
  return `${negative ? '-' : ''}${whole}${fraction === '' ? '' : `.${fraction}`}`;
}

// A number as the page shows it, with the decimal mark of the page's language.
export function shown_number(text: string, language: string): string {
  return language === 'sk' ? text.replace('.', ',') : text;
}

// A field's text kept as typed because it was refused in the language it was typed in: a thousands
// group (or, for the seed, a number beyond the platform's numbers). It stays refused, in whichever
// language the page shows it, until the person types over it; it is never read again. `places` are
// the decimals of the larger unit a field of a smaller one is typed in (kilograms held in grams:
// 3), 0 for a field that holds what is typed.
export interface NumberText {
  typed: string;
  places: number;
}

export function is_number_text(value: unknown): value is NumberText {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  if (typeof v.typed !== 'string' || typeof v.places !== 'number' || !Number.isInteger(v.places) || v.places < 0) return false;
  return Object.keys(value).length === 2;
}

// What a number field holds once its text is left, read in `language`, the one it was typed in:
// the number (in the smaller unit of a scaled field), '' when the text holds none, or the text
// itself when it is a thousands group there.
export function read_entry(text: string, language: PageLanguage, places = 0): number | '' | NumberText {
  if (thousands_group(text, language) !== null) return { typed: text.trim(), places };
  return places === 0 ? read_number(text, language) : read_scaled(text, places, language);
}

// How a kept text is refused on a page of `shown`: the advice of the language in which it is a
// thousands group, or null for a kept text that is none.
export function kept_advice(entry: NumberText, shown: PageLanguage): GroupAdvice | null {
  const language = group_language(entry.typed);
  return language === null ? null : thousands_group(entry.typed, language, shown);
}
