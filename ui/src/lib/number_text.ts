// How the page reads a number the user typed: the one rule of every number field, in both
// languages. Digits with at most one decimal mark, a point or a comma (Slovak writes a comma, and
// a comma must never be dropped and the digits after it joined to the rest), an optional sign and
// an optional exponent; white space around it is ignored. Nothing is guessed: a text with both
// marks, two marks or a space inside ("1,250.5", "1 250,5") holds no number, since a thousands
// separator cannot be told from a decimal mark in general.
const number_pattern = /^([+-]?)(\d*)(?:[.,](\d*))?(?:[eE]([+-]?\d+))?$/;

interface DecimalText {
  negative: boolean;
  // the digits, without the mark, and how many of them stand after it (exponent applied)
  digits: string;
  scale: number;
}

function decimal_of(text: string): DecimalText | null {
  const m = number_pattern.exec(text.trim());
  if (m === null) return null;
  const [, sign, whole, fraction = '', exponent] = m;
  if (whole === '' && fraction === '') return null;
  const e = exponent === undefined ? 0 : Number(exponent);
  return { negative: sign === '-', digits: whole + fraction, scale: fraction.length - e };
}

// The number a text holds, or '' when it holds none (empty, not a number in this rule's sense, or
// not finite).
export function read_number(text: string): number | '' {
  const d = decimal_of(text);
  if (d === null) return '';
  // the text rewritten with a point is read exactly as the platform reads decimals
  const n = Number(`${d.negative ? '-' : ''}${d.digits}e${-d.scale}`);
  return Number.isFinite(n) ? n : '';
}

// A decimal of a larger unit held in a smaller one with `places` decimals (kilograms in grams: 3,
// cost units in micro-units: 6), rounded to the nearest whole smaller unit, halves upward. The
// digits are scaled as typed, so "8.0005" kg is 8001 g and no binary fraction tips a half the
// wrong way. '' when the text holds no number.
export function read_scaled(text: string, places: number): number | '' {
  const d = decimal_of(text);
  if (d === null) return '';
  const shift = places - d.scale;
  // beyond any field's range either way: read as the plain number would be
  if (Math.abs(shift) > 400) {
    const n = read_number(text);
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
