import { useEffect, useRef, useState, type InputHTMLAttributes } from 'react';
import type { NumberEntry } from '../lib/order_numbers';

// What a field reports when it is left: the number typed, or '' when it holds none (emptied, or
// text the input cannot read as a number, which the browser reports as empty).
export function number_entry(text: string): NumberEntry {
  const n = text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) ? n : '';
}

type Props = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'onChange'> & {
  // A value that is not a finite number (an entry left without one) shows as an empty field.
  value: number | string;
  // The text as the user left it: called when the field loses the focus or Enter is pressed.
  onCommit: (text: string) => void;
  // Each keystroke's text, for a field whose value follows the keys as they are typed.
  onDraft?: (text: string) => void;
};

// A number input that keeps what the user types until the field is left or submitted, so a
// value that is briefly empty or out of range is never replaced under the user's keys.
export function DraftNumberInput({ value, onCommit, onDraft, onBlur, onKeyDown, ...rest }: Props) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = (text: string) => {
    setDraft(null);
    onCommit(text);
  };
  // A field removed while it holds typed text (Escape closes its dialog) gives no blur: the
  // text is taken as it stands.
  const pending = useRef({ draft, onCommit });
  pending.current = { draft, onCommit };
  useEffect(
    () => () => {
      const { draft: left, onCommit: take } = pending.current;
      if (left !== null) take(left);
    },
    [],
  );
  return (
    <input
      {...rest}
      type="number"
      value={draft ?? (typeof value === 'number' && Number.isFinite(value) ? String(value) : '')}
      onChange={(e) => {
        setDraft(e.target.value);
        onDraft?.(e.target.value);
      }}
      onBlur={(e) => {
        if (draft !== null) commit(e.target.value);
        onBlur?.(e);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && draft !== null) commit(e.currentTarget.value);
        onKeyDown?.(e);
      }}
    />
  );
}

type EntryProps = Omit<Props, 'value' | 'onCommit' | 'onDraft'> & {
  value: NumberEntry | null | undefined;
  onEntry: (entry: NumberEntry) => void;
};

// The number entry of every order editor: what the field holds when it is left, the number typed
// (never clamped, rounded or replaced) or '' when it holds none; the order check names an entry
// the order cannot hold.
export function NumberEntryInput({ value, onEntry, ...rest }: EntryProps) {
  return <DraftNumberInput {...rest} value={value ?? ''} onCommit={(text) => onEntry(number_entry(text))} />;
}
