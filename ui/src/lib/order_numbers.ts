// The checks of the numbers the editors keep as typed: a field left without a number holds '',
// and a fraction or a negative stays as typed, so the order check names the field instead of the
// order carrying a value nobody typed.
import type { MachineConfig, Margins, PartType, Remnant, StockSheetType } from './records';

// What a number field leaves in an order: the number typed, or '' when it holds none.
export type NumberEntry = number | '';

// The service stores every one of these fields as an unsigned integer; the page holds safe
// integers only.
const whole_from = (value: unknown, min: number): boolean => Number.isSafeInteger(value) && (value as number) >= min;

// A size the general rule of a stock sheet or part refuses: a number not above 0. Whatever is not
// a number is left to the rule that names its field.
export const number_not_above_zero = (value: unknown): boolean => typeof value === 'number' && !(value > 0);

// `null` (unlimited, not set) is a value of its own in these fields.
const whole_or_null = (value: unknown): boolean => value === null || value === undefined || whole_from(value, 0);

export function stock_entry_fault(stock: ReadonlyArray<StockSheetType>): string | null {
  for (const s of stock) {
    // absent fields take the service's defaults (0, unlimited)
    const m: Partial<Record<keyof Margins, unknown>> = s.margins ?? {};
    if (!whole_or_null(s.available_quantity)) return `Stock ${s.id} quantity must be a whole number, 0 or more`;
    if (!whole_from(s.width, 1)) return `Stock ${s.id} width must be a whole number above 0`;
    if (!whole_from(s.height, 1)) return `Stock ${s.id} height must be a whole number above 0`;
    if (!whole_from(s.cost_micros ?? 0, 0)) return `Stock ${s.id} cost must be a number, 0 or more`;
    if (!whole_from(m.left ?? 0, 0) || !whole_from(m.right ?? 0, 0)) return `Stock ${s.id} horizontal margin must be a whole number, 0 or more`;
    if (!whole_from(m.top ?? 0, 0) || !whole_from(m.bottom ?? 0, 0)) return `Stock ${s.id} vertical margin must be a whole number, 0 or more`;
  }
  return null;
}

export function part_entry_fault(parts: ReadonlyArray<PartType>): string | null {
  for (const p of parts) {
    if (!whole_from(p.width, 1)) return `Part ${p.id} width must be a whole number above 0`;
    if (!whole_from(p.height, 1)) return `Part ${p.id} height must be a whole number above 0`;
    if (!whole_from(p.quantity, 1)) return `Part ${p.id} quantity must be a whole number above 0`;
  }
  return null;
}

export function machine_entry_fault(machine: MachineConfig | undefined): string | null {
  if (machine === undefined || machine === null) return null;
  if (!whole_or_null(machine.cut_speed_units_per_minute)) return 'Cut speed must be a whole number, 0 or more';
  if (!whole_from(machine.pierce_time_ms ?? 0, 0)) return 'Pierce time must be a whole number, 0 or more';
  return null;
}

export function remnant_entry_fault(remnant: Remnant): string | null {
  if (!whole_from(remnant.width, 1)) return 'Remnant width must be a whole number above 0';
  if (!whole_from(remnant.height, 1)) return 'Remnant height must be a whole number above 0';
  if (!whole_from(remnant.quantity, 1)) return 'Remnant quantity must be a whole number above 0';
  return null;
}
