import { useEffect, useRef, useState, type InputHTMLAttributes } from 'react';
import type { NumberEntry } from '../lib/order_numbers';
import { is_number_text, read_entry, read_number, scaled_text, shown_number, type PageLanguage } from '../lib/number_text';
import { current_language } from '../lib/i18n';
import { useLanguage } from './language';

// What a field reports when it is left: the number typed, '' when it holds none (emptied, or text
// the page's number rule does not read as a number), or the text itself when it is a thousands
// group of the language it was typed in.
export function number_entry(text: string, language: PageLanguage = current_language()): NumberEntry {
  return read_entry(text, language);
}

type Props = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'onChange' | 'min' | 'max' | 'step'> & {
  // A value that is not a finite number (an entry left without one) shows as an empty field; a
  // text (one the field's reader refused and keeps) shows as it was typed.
  value: number | string;
  // The bounds and step the field's number is meant to keep, told to assistive technology; the
  // order checks and the fields' own rules decide what is kept.
  min?: number;
  max?: number;
  step?: number | string;
  // The held value as the field shows it (a scaled field shows the larger unit).
  show?: (value: number) => string;
  // The text as the user left it, with the language it was typed in: called when the field loses
  // the focus or Enter is pressed, or when the page's language changes under it.
  onCommit: (text: string, language: PageLanguage) => void;
  // Each keystroke's text, for a field whose value follows the keys as they are typed.
  onDraft?: (text: string, language: PageLanguage) => void;
};

// The text being typed and the page's language at its last key.
interface Typed {
  text: string;
  language: PageLanguage;
}

// The page's one number field: a text input, so that every key typed stays in it (a number input
// drops a comma in some browsers and reads it in others), with the decimal keyboard on touch
// screens, read by the page's own number rule. It keeps what the user types until the field is
// left or submitted, so a value that is briefly empty or out of range is never replaced under the
// user's keys; text left without a number stays shown while the field holds no number. A text is
// read in the language it was typed in: a switch of the page's language while it is typed takes
// it as typed, and what it held then (a number, or a refused text) it holds in the new language.
export function DraftNumberInput({ value, min, max, step, show = String, onCommit, onDraft, onBlur, onKeyDown, ...rest }: Props) {
  const language = useLanguage();
  const [draft, setDraft] = useState<Typed | null>(null);
  const [unread, setUnread] = useState<string | null>(null);
  const held = typeof value === 'number' && Number.isFinite(value);
  const commit = ({ text, language: typed }: Typed) => {
    setDraft(null);
    setUnread(read_number(text, typed) === '' && text.trim() !== '' ? text : null);
    onCommit(text, typed);
  };
  // A field removed while it holds typed text (Escape closes its dialog) gives no blur: the
  // text is taken as it stands.
  const pending = useRef({ draft, onCommit });
  pending.current = { draft, onCommit };
  useEffect(
    () => () => {
      const { draft: left, onCommit: take } = pending.current;
      if (left !== null) take(left.text, left.language);
    },
    [],
  );
  // The language changed while the field kept its focus (another window switched it): the text
  // is taken in the language it was typed in, before any key of the new one.
  useEffect(() => {
    if (draft !== null && draft.language !== language) commit(draft);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [language]);
  const kept = typeof value === 'string' && value !== '' ? value : null;
  const shown = draft?.text ?? (held ? shown_number(show(value), language) : (kept ?? unread ?? ''));
  return (
    <input
      {...rest}
      type="text"
      inputMode="decimal"
      role="spinbutton"
      autoComplete="off"
      min={min}
      max={max}
      step={step}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={held ? Number(show(value)) : undefined}
      value={shown}
      onChange={(e) => {
        const typed = current_language();
        setDraft({ text: e.target.value, language: typed });
        onDraft?.(e.target.value, typed);
      }}
      onBlur={(e) => {
        if (draft !== null) commit({ text: e.target.value, language: draft.language });
        onBlur?.(e);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && draft !== null) commit({ text: e.currentTarget.value, language: draft.language });
        onKeyDown?.(e);
      }}
    />
  );
}

type EntryProps = Omit<Props, 'value' | 'onCommit' | 'onDraft' | 'show'> & {
  value: NumberEntry | null | undefined;
  // A decimal of a larger unit held in a smaller one with this many decimals (kilograms in
  // grams: 3, cost units in micro-units: 6): the entry is the held integer, halves upward, and the
  // field shows the held value in the larger unit.
  places?: number;
  onEntry: (entry: NumberEntry) => void;
};

// The number entry of every order editor: what the field holds when it is left, the number typed
// (never clamped, rounded or replaced, except a scaled field's rounding to its smaller unit), ''
// when it holds none, or the text of a thousands group; the order check names an entry the order
// cannot hold. The text is read in the language it was typed in, and a kept text shows as typed.
export function NumberEntryInput({ value, places, onEntry, ...rest }: EntryProps) {
  const shown = is_number_text(value) ? value.typed : (value ?? '');
  const take = (text: string, language: PageLanguage) => onEntry(read_entry(text, language, places ?? 0));
  if (places === undefined) return <DraftNumberInput {...rest} value={shown} onCommit={take} />;
  return <DraftNumberInput {...rest} value={shown} show={(held) => scaled_text(held, places)} onCommit={take} />;
}
