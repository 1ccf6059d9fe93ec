// The numbers the editors keep as typed, and the checks that name them: a field left without a
// number holds '', and a fraction, a negative or a number beyond what the order can hold stays as
// typed, so the order check names the row and the field instead of the order carrying a value
// nobody typed or the service refusing it in its reader's words.
import { current_language } from './i18n';
import { is_number_text, kept_advice, read_scaled, type GroupAdvice, type NumberText, type PageLanguage } from './number_text';
import type { MachineConfig, Margins, PartType, Remnant, StockSheetType } from './records';

// What a number field leaves in an order: the number typed, '' when it holds none, or the text
// itself when the language it was typed in refused it as a thousands group (refused in every
// language until it is typed over).
export type NumberEntry = number | '' | NumberText;

// An order as its editors hold it, told apart from the checked order by the compiler: every number
// of the record may hold '' (an entry left without a number) or any number typed. An entry goes
// into the draft as typed, and the order check names one the order cannot hold before anything is
// saved or started.
export type Draft<T> = T extends number
  ? NumberEntry
  : T extends ReadonlyArray<infer U>
    ? Draft<U>[]
    : T extends object
      ? { [K in keyof T]: Draft<T[K]> }
      : T;

// The checked order `T` of a draft `D` its check passed; the check's text when it did not. The one
// place where a draft becomes the record a command takes: what the check passed is what is sent,
// and no kept text passes it.
export function checked_order<T extends D, D>(draft: D, check: (draft: D) => string | null): T {
  const fault = check(draft);
  if (fault !== null) throw new Error(fault);
  return draft as T;
}

// The text that names a thousands group a field refused, and how to write it instead: without
// the separator, or (where the field takes decimals) as the decimal.
export function group_refusal(name: string, advice: GroupAdvice, decimals: boolean): string {
  const plain = `${name}: ${advice.typed} is ambiguous; write ${advice.plain} without a separator`;
  return decimals ? `${plain}, or ${advice.decimal}` : plain;
}

// The advice for a kept text on a page of `language`, or null when the value is no kept group.
export function kept_group(value: unknown, language: PageLanguage = current_language()): GroupAdvice | null {
  return is_number_text(value) ? kept_advice(value, language) : null;
}

// The ranges the service holds: u32 counts, lengths and costs as the page holds them (safe
// integers), polygon geometry within ±10^9, and at most 10^6 rectangle part instances.
export const u32_max = 4294967295;
export const safe_max = Number.MAX_SAFE_INTEGER;
export const geometry_limit = 1000000000;
export const rectangle_instance_limit = 1000000;

// One number of an order as its check names it. `name` is the field's English name ("Stock {0}
// width", {0} the row's id); `min` and `max` bound the stored integer; `wording` says whether the
// field is typed in whole units or as a decimal of a larger one (costs, kilograms), and `most` is
// `max` as the field shows it.
export interface NumberRule {
  name: string;
  min: number;
  max: number;
  wording: 'whole' | 'number';
  most: string;
}

const whole = (name: string, min: number, max: number): NumberRule => ({ name, min, max, wording: 'whole', most: String(max) });

// 'group': a text kept as a thousands group of the language it was typed in; 'low': no number (a
// kept text that is no group too), not a whole number of the stored unit, or below the field's
// least; 'high': beyond what the order holds.
export function entry_fault(value: unknown, rule: NumberRule): 'group' | 'low' | 'high' | null {
  if (is_number_text(value)) return kept_group(value) === null ? 'low' : 'group';
  if (typeof value !== 'number' || !Number.isInteger(value) || value < rule.min) return 'low';
  return value > rule.max ? 'high' : null;
}

const low_words: Record<NumberRule['wording'], [string, string]> = {
  whole: ['must be a whole number, 0 or more', 'must be a whole number above 0'],
  number: ['must be a number, 0 or more', 'must be a number above 0'],
};

// The English text of an entry's fault, or null. The Slovak ones are the dictionary's, found by
// the text's pattern ("Stock {0} width must be at most {1}").
export function number_fault(value: unknown, rule: NumberRule, id = ''): string | null {
  const fault = entry_fault(value, rule);
  if (fault === null) return null;
  const name = rule.name.replace('{0}', id);
  if (fault === 'group') return group_refusal(name, kept_group(value)!, rule.wording === 'number');
  return fault === 'low' ? `${name} ${low_words[rule.wording][rule.min > 0 ? 1 : 0]}` : `${name} must be at most ${rule.most}`;
}

// The first fault of a row's entries, in the order given.
export function first_fault(entries: ReadonlyArray<readonly [unknown, NumberRule]>, id = ''): string | null {
  for (const [value, rule] of entries) {
    const text = number_fault(value, rule, id);
    if (text !== null) return text;
  }
  return null;
}

// A sum the overview counts, or null (shown as "—") while any entry is not a number the field holds
// or the sum is beyond what the order holds (`limit`).
export function entry_total(values: ReadonlyArray<unknown>, rule: NumberRule, limit: number = safe_max): number | null {
  let total = 0;
  for (const value of values) {
    if (entry_fault(value, rule) !== null) return null;
    total += value as number;
  }
  return total <= limit ? total : null;
}

// The row a text names when the rows' counts take a total past what the order holds: the row whose
// count was raised most since `before` (the order as it last stood within the total), else `past`,
// the row at which the running total first passes.
export function crossing_row<R extends { id?: unknown }>(rows: ReadonlyArray<R>, count: (row: R) => number, before: ReadonlyArray<R> | null | undefined, past: R): R {
  if (before === null || before === undefined) return past;
  const earlier = new Map<unknown, number>();
  for (const row of before) if (!earlier.has(row.id)) earlier.set(row.id, count(row));
  let named: R | null = null;
  let most = 0;
  for (const row of rows) {
    const was = earlier.get(row.id);
    const growth = count(row) - (typeof was === 'number' && Number.isFinite(was) ? was : 0);
    if (growth > most) {
      named = row;
      most = growth;
    }
  }
  return named ?? past;
}

// A decimal entry of a larger unit (cost units, kilograms) stored in the smaller one, `factor` a
// power of ten, halves upward, from the number's decimal digits (as a field reads its text); an
// entry without a number stays without one.
export function scaled_entry(entry: NumberEntry, factor: number): NumberEntry {
  if (entry === '' || is_number_text(entry)) return entry;
  // the number's own text, which no language groups
  return read_scaled(String(entry), Math.round(Math.log10(factor)));
}

// What a field shows of a value held in a smaller unit: '' when it holds no number.
export function shown_scaled(value: unknown, factor: number): NumberEntry {
  return typeof value === 'number' && Number.isFinite(value) ? value / factor : '';
}

// A size a drawing can use: the held size when it is a positive number, else 0 (nothing drawn).
export function drawn_size(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

// A size as the previews print it: "—" for an entry without a number.
export function shown_size(value: unknown): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '—';
}

// A size the general rule of a stock sheet or part refuses: a number not above 0. Whatever is not
// a number is left to the rule that names its field.
export const number_not_above_zero = (value: unknown): boolean => typeof value === 'number' && !(value > 0);

// The stock fields of both families; a polygon sheet's lengths are polygon geometry.
export function stock_rules(length_max: number = safe_max) {
  return {
    quantity: whole('Stock {0} quantity', 0, u32_max),
    width: whole('Stock {0} width', 1, length_max),
    height: whole('Stock {0} height', 1, length_max),
    cost: { name: 'Stock {0} cost', min: 0, max: safe_max, wording: 'number', most: '9007199254.74' } as NumberRule,
    horizontal: whole('Stock {0} horizontal margin', 0, length_max),
    vertical: whole('Stock {0} vertical margin', 0, length_max),
  };
}

export function stock_entry_fault(stock: ReadonlyArray<Draft<StockSheetType>>, length_max: number = safe_max): string | null {
  const rules = stock_rules(length_max);
  for (const s of stock) {
    // absent fields take the service's defaults (0, unlimited)
    const m: Partial<Record<keyof Margins, unknown>> = s.margins ?? {};
    const fault = first_fault(
      [
        [s.available_quantity ?? 0, rules.quantity],
        [s.width, rules.width],
        [s.height, rules.height],
        [s.cost_micros ?? 0, rules.cost],
        [m.left ?? 0, rules.horizontal],
        [m.right ?? 0, rules.horizontal],
        [m.top ?? 0, rules.vertical],
        [m.bottom ?? 0, rules.vertical],
      ],
      s.id,
    );
    if (fault) return fault;
  }
  return null;
}

// A rectangle part's quantity is bounded by the order's instance limit before its u32.
export const rectangle_part_rules = {
  width: whole('Part {0} width', 1, safe_max),
  height: whole('Part {0} height', 1, safe_max),
  quantity: whole('Part {0} quantity', 1, rectangle_instance_limit),
};

// The order's part instances, or null while a quantity is not a count the order holds or their
// total is past the instance limit.
export const rectangle_part_instances = (parts: ReadonlyArray<Draft<PartType>>): number | null =>
  entry_total(parts.map((p) => p.quantity), rectangle_part_rules.quantity, rectangle_instance_limit);

// Whether the parts' quantities that are numbers stay within the instance limit.
export function instances_within_limit(parts: ReadonlyArray<Draft<PartType>>): boolean {
  let total = 0;
  for (const p of parts) if (typeof p.quantity === 'number' && Number.isFinite(p.quantity)) total += p.quantity;
  return total <= rectangle_instance_limit;
}

// `before` is the order's parts as they last stood within the limit: the instance limit names the
// part whose quantity was raised past it since.
export function part_entry_fault(parts: ReadonlyArray<Draft<PartType>>, before?: ReadonlyArray<Draft<PartType>> | null): string | null {
  const rules = rectangle_part_rules;
  let instances = 0;
  let past: Draft<PartType> | null = null;
  for (const p of parts) {
    const fault = first_fault(
      [
        [p.width, rules.width],
        [p.height, rules.height],
        [p.quantity, rules.quantity],
      ],
      p.id,
    );
    if (fault) return fault;
    instances += p.quantity as number;
    if (past === null && instances > rectangle_instance_limit) past = p;
  }
  if (past === null) return null;
  return `Part ${crossing_row(parts, (p) => p.quantity as number, before, past).id} quantity takes the order beyond ${rectangle_instance_limit} part instances`;
}

export const machine_rules = {
  cut_speed: whole('Cut speed', 0, safe_max),
  pierce_time: whole('Pierce time', 0, safe_max),
};

export function machine_entry_fault(machine: Draft<MachineConfig> | undefined): string | null {
  if (machine === undefined || machine === null) return null;
  return first_fault([
    [machine.cut_speed_units_per_minute ?? 0, machine_rules.cut_speed],
    [machine.pierce_time_ms ?? 0, machine_rules.pierce_time],
  ]);
}

export const remnant_rules = {
  width: whole('Remnant width', 1, safe_max),
  height: whole('Remnant height', 1, safe_max),
  quantity: whole('Remnant quantity', 1, u32_max),
};

export function remnant_entry_fault(remnant: Remnant): string | null {
  return first_fault([
    [remnant.width, remnant_rules.width],
    [remnant.height, remnant_rules.height],
    [remnant.quantity, remnant_rules.quantity],
  ]);
}

// The polygon order's own numbers: its clearances are polygon geometry, its quantities u32.
export const polygon_rules = {
  kerf: whole('Kerf', 0, geometry_limit),
  item_item_clearance: whole('Part to part clearance', 0, geometry_limit),
  item_boundary_clearance: whole('Part to boundary clearance', 0, geometry_limit),
  quantity: whole('Part {0} quantity', 1, u32_max),
  minimum_reusable_width: whole('Minimum reusable width', 0, geometry_limit),
  minimum_reusable_height: whole('Minimum reusable height', 0, geometry_limit),
  scale_numerator: whole('Scale numerator', 1, safe_max),
  scale_denominator: whole('Scale denominator', 1, safe_max),
};

// ---- what the service's save checks beyond the numbers, so that the overview never reads ready
// for an order the save refuses ----

type Grain = string | null | undefined;
const grain_of = (g: Grain): string => (g === 'along_width' || g === 'along_height' ? g : 'none');
const turned_grain = (g: string): string => (g === 'along_width' ? 'along_height' : g === 'along_height' ? 'along_width' : g);
const grain_fits = (part: string, stock: string): boolean => part === 'none' || stock === 'none' || part === stock;

// A part without a material fits any stock; one with a material only stock of the same.
const material_fits = (part: string | null | undefined, stock: string | null | undefined): boolean => part === null || part === undefined || stock === part;

// The id of a row that repeats an earlier row's id, or null; blank ids are named by their own rule.
export function repeated_id(rows: ReadonlyArray<{ id?: unknown }>): string | null {
  const seen = new Set<string>();
  for (const row of rows) {
    if (typeof row.id !== 'string' || row.id.trim() === '') continue;
    if (seen.has(row.id)) return row.id;
    seen.add(row.id);
  }
  return null;
}

interface SheetRow {
  id: string;
  width: number;
  height: number;
  available_quantity?: number | null;
  material_id?: string | null;
  grain_direction?: Grain;
  margins?: Partial<Margins> | null;
}

// The area a sheet leaves inside its margins, or null when the margins leave none.
export function usable_area(s: SheetRow): { width: number; height: number } | null {
  const m = s.margins ?? {};
  const horizontal = (m.left ?? 0) + (m.right ?? 0);
  const vertical = (m.top ?? 0) + (m.bottom ?? 0);
  return horizontal < s.width && vertical < s.height ? { width: s.width - horizontal, height: s.height - vertical } : null;
}

// The rows of a draft whose own fields have passed their checks, and so hold numbers: the checks
// below read them only after those.
const passed = (stock: ReadonlyArray<Draft<SheetRow>>) => stock as ReadonlyArray<SheetRow>;

// The first sheet whose margins leave no usable area, named; its rows' fields checked before.
export function margin_fault(stock: ReadonlyArray<Draft<SheetRow>>): string | null {
  const bare = passed(stock).find((s) => usable_area(s) === null);
  return bare ? `Stock ${bare.id} margins leave no usable area` : null;
}

// Whether a part of `width` × `height` (its outline's box as it lies unturned) with `material` and
// `grain` fits some sheet that is available, in one of the quarter turns it may take (`turns`: 0
// to 3), `clearance` kept from the sheet's edges on every side.
export function fits_some_sheet(
  part: { width: NumberEntry; height: NumberEntry; material_id?: string | null; grain_direction?: Grain },
  turns: ReadonlyArray<number>,
  stock: ReadonlyArray<Draft<SheetRow>>,
  clearance: NumberEntry = 0,
): boolean {
  const grain = grain_of(part.grain_direction);
  if (typeof part.width !== 'number' || typeof part.height !== 'number' || typeof clearance !== 'number') return true;
  for (const s of passed(stock)) {
    if (s.available_quantity === 0) continue;
    if (!material_fits(part.material_id, s.material_id)) continue;
    const area = usable_area(s);
    if (area === null || area.width < 2 * clearance || area.height < 2 * clearance) continue;
    const w = area.width - 2 * clearance;
    const h = area.height - 2 * clearance;
    for (const t of turns) {
      const odd = t % 2 === 1;
      const [pw, ph] = odd ? [part.height as number, part.width as number] : [part.width as number, part.height as number];
      if (pw <= w && ph <= h && grain_fits(odd ? turned_grain(grain) : grain, grain_of(s.grain_direction))) return true;
    }
  }
  return false;
}

