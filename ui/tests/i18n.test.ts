import { afterEach, describe, expect, it } from 'vitest';
import { interface_dictionary, interface_dictionary_entries } from '../src/lib/dictionary';
import { polygon_dictionary_entries } from '../src/lib/dictionary_polygon';
import { number_text_dictionary_entries } from '../src/lib/dictionary_number_text';
import { results_dictionary_entries } from '../src/lib/dictionary_results';
import { profile_search_text, remark_sentence, set_language, translate, translate_count, translate_native_message, number_locale } from '../src/lib/i18n';
import { box_rules, container_rules } from '../src/lib/box';
import { geometry_limit, machine_rules, number_fault, polygon_rules, rectangle_part_rules, remnant_rules, stock_rules } from '../src/lib/order_numbers';

afterEach(() => set_language('en'));

const placeholders = (text: string) => [...text.matchAll(/\{(\d+)\}/g)].map((m) => m[1]).sort();

describe('interface dictionary', () => {
  it('holds every key once with a Slovak value using the same placeholders', () => {
    // 841 entries of the interface's first table, then 5 added with the remnant overwrite question
    // and the incomplete-layout announcement (3 of them with placeholders), then the 2 size
    // refusals of command bodies and import documents (both with placeholders), then 12 with the
    // counted texts of one and their plurals (9 with placeholders) and the search line of each
    // profile, and 1 with a placeholder naming where the window saved a download, then 14 with the
    // checks of the editors' number fields (9 of them naming a stock sheet or part), then the 4 of
    // the window's close question, then 50 with the number fields' entries beyond what the order
    // holds, the polygon order's and the box tables' own fields and the totals their quantities
    // make (45 with placeholders) in place of the 3 box totals that named no box, 2 telling
    // that edits are not kept while two drafts wait, and the project reader's 8 expectations in
    // place of its one text with the expectation as a value (all with placeholders), then 12 with
    // what the service's save refuses beyond the numbers, named by the page (8 with placeholders).
    // Then 5 with the remark of a job whose time limit ended its first layout, of parts and of boxes
    // (both with placeholders), the advice of its result views and why a layout with unplaced parts
    // is not exported as SVG. The polygon workspace's own table adds its entries, one of them with
    // a placeholder; the number fields' table adds a thousands group named by each of its 36 fields
    // (all with placeholders) and the 3 texts of the time limit and the seed; the stored results'
    // table adds the text of a reply that could not be read, of a command whose reply never came,
    // and of a layout being read again.
    const polygon = polygon_dictionary_entries.length;
    expect(polygon).toBe(2);
    const numbers = number_text_dictionary_entries.length;
    expect(numbers).toBe(36 + 3);
    const results = results_dictionary_entries.length;
    expect(results).toBe(3);
    expect(interface_dictionary_entries.length).toBe(879 + 50 - 3 + 2 + 8 - 1 + 12 + 5 + polygon + numbers + results);
    expect(interface_dictionary.size).toBe(879 + 50 - 3 + 2 + 8 - 1 + 12 + 5 + polygon + numbers + results);
    expect(interface_dictionary_entries.filter(([k]) => /\{\d+\}/.test(k)).length).toBe(116 + 45 + 8 - 1 + 1 + 8 + 1 + 1 + 36);
    for (const [key, value] of interface_dictionary_entries) {
      expect(placeholders(value), key).toEqual(placeholders(key));
      expect(value.length, key).toBeGreaterThan(0);
    }
  });

  it('translates the size refusals of command bodies and import documents with their figures', () => {
    set_language('sk');
    expect(translate_native_message('command arguments exceed the limit of 50397184 bytes')).toBe(
      'argumenty príkazu presahujú limit 50397184 bajtov');
    expect(translate_native_message('geometry document has 8388609 bytes; limit is 8388608')).toBe(
      'geometrický dokument má 8388609 bajtov; limit je 8388608');
  });

  it('translates every status and profile word the native side sends', () => {
    set_language('sk');
    for (const word of ['queued', 'running', 'cancel_requested', 'completed', 'cancelled', 'failed', 'quick', 'standard', 'strong']) {
      const shown = translate(word);
      expect(shown, word).not.toBe(word);
      expect(shown, word).not.toMatch(/_/);
    }
    expect(translate('cancel_requested')).toBe(translate('cancel requested'));
  });

  it.each([
    ['2D nesting · 3D packing', '2D rozloženie dielcov · 3D balenie'],
    ['Page {0} of {1}', 'Strana {0} z {1}'],
    [' · unavailable', ' · nedostupné'],
    ['The requested operation could not be completed.', 'Požadovanú operáciu sa nepodarilo dokončiť.'],
    ['Technical details (original message)', 'Technické podrobnosti (pôvodné hlásenie)'],
    ['Brivane Refined', 'Brivane Refined'],
    // The top bar's family switch keeps its English names in Slovak.
    ['Nesting', 'Nesting'],
    ['Packing', 'Packing'],
    ['quick', 'rýchly'],
    ['Quick', 'Rýchly'],
  ])('keeps the given value of %j', (key, value) => {
    expect(interface_dictionary.get(key)).toBe(value);
  });
});

describe('translate', () => {
  it.each([
    ['en', 'Page {0} of {1}', [2, 5], 'Page 2 of 5'],
    ['sk', 'Page {0} of {1}', [2, 5], 'Strana 2 z 5'],
    ['en', 'Service {0}', [], 'Service {0}'],
    ['sk', 'Service {0}', [], 'Služba {0}'],
    ['sk', 'Stopping…', [], 'Zastavuje sa…'],
    ['sk', 'Stopping...', [], 'Stopping...'],
    ['sk', 'not a key at all', [], 'not a key at all'],
    ['sk', 'Sheet {0} · {1} parts', [3], 'Tabuľa 3 · {1} dielcov'],
  ] as const)('in %s %j with %j', (lang, text, values, expected) => {
    set_language(lang);
    expect(translate(text, values)).toBe(expected);
  });

  it('ignores languages other than en and sk', () => {
    set_language('sk');
    set_language('de');
    expect(number_locale()).toBe('sk-SK');
  });
});

describe('translate_native_message', () => {
  it.each([
    ['en', 'Project p-7 has unfinished jobs. Wait for completion or stop them before deleting.', 'Project p-7 has unfinished jobs. Wait for completion or stop them before deleting.'],
    ['sk', 'Project p-7 has unfinished jobs. Wait for completion or stop them before deleting.', 'Projekt p-7 má nedokončené úlohy. Počkajte na ich dokončenie alebo ich pred odstránením zastavte.'],
    ['sk', 'quick optimization queued', 'rýchla optimalizácia zaradená do frontu'],
    ['sk', 'turbo optimization queued', 'turbo optimalizácia zaradená do frontu'],
    ['sk', 'Invalid project field stock[2].margins.left: expected a safe integer.', 'Neplatné pole projektu stock[2].margins.left: očakáva sa bezpečné celé číslo.'],
    ['sk', 'Invalid project field machine.require_guillotine: expected true or false.', 'Neplatné pole projektu machine.require_guillotine: očakáva sa true alebo false.'],
    ['sk', 'database lock was poisoned', 'database lock was poisoned'],
    ['sk', '', ''],
    ['en', '', ''],
    ['sk', 'Project {0} saved', 'Projekt {0} bol uložený'],
    ['sk', 'Project multi\nline saved', 'Projekt multi\nline bol uložený'],
    ['sk', 'Optimization finished with an incomplete layout: 8 of 44 parts placed.', 'Optimalizácia skončila s neúplným rozložením: umiestnených 8 z 44 dielcov.'],
    ['sk', 'the time limit ended the first layout after 1435 of 4000 parts', 'časový limit ukončil prvé rozloženie po umiestnení 1435 z 4000 dielcov'],
    ['en', 'the time limit ended the first layout after 1435 of 4000 parts', 'the time limit ended the first layout after 1435 of 4000 parts'],
    ['sk', 'Unplaced parts: Side panel × 24, Shelf × 6', 'Neumiestnené dielce: Side panel × 24, Shelf × 6'],
    ['sk', 'Save cancelled; the existing remnant was kept.', 'Ukladanie bolo zrušené; existujúci zvyšok sa zachoval.'],
  ] as const)('in %s %j', (lang, text, expected) => {
    set_language(lang);
    expect(translate_native_message(text)).toBe(expected);
  });

  it('gives the empty text for an absent text', () => {
    set_language('sk');
    expect(translate_native_message(undefined)).toBe('');
    expect(translate_native_message(null)).toBe('');
  });

  it('translates a text whose first value is a count only when that value is a number', () => {
    set_language('sk');
    expect(translate_native_message('1 sheet')).toBe('1 tabuľa');
    expect(translate_native_message('1 234 sheets')).toBe('1 234 tabúľ');
    // a service sentence that ends like a counted text is not translated half way
    for (const text of ['invalid project: part side-panel cannot fit any available stock sheet', 'stock sheet', 'a few boxes']) {
      expect(translate_native_message(text), text).toBe(text);
    }
  });

  it('names the field of an entry beyond what the order holds, in Slovak', () => {
    set_language('sk');
    expect(translate_native_message('Box large weight must be at most 1000000 kg')).toBe('Hmotnosť krabice large môže byť najviac 1000000 kg');
    expect(translate_native_message('Kerf must be at most 1000000000')).toBe('Šírka rezu môže byť najviac 1000000000');
    expect(translate_native_message('Container crate length X must be a whole number above 0')).toBe('Dĺžka X kontajnera crate musí byť celé číslo väčšie ako 0');
    expect(translate_native_message('Box medium quantity takes the box count beyond what container crate can count.')).toBe(
      'Množstvo krabice medium zvyšuje počet krabíc nad to, čo dokáže započítať kontajner crate.',
    );
  });

  it('prefers the longer fixed text among matching patterns', () => {
    set_language('sk');
    // matches both "{0} sheets" and "{0} sheets · {1}"; the longer fixed text wins
    expect(translate_native_message('3 sheets · 85.0%')).toBe('3 tabúľ · 85.0%');
  });
});

describe('counted texts', () => {
  const sheets = (n: number) => translate_count(n, '{0} sheet', '{0} sheets');
  it.each([
    ['en', 1, '1 sheet'],
    ['en', 4, '4 sheets'],
    ['sk', 1, '1 tabuľa'],
    ['sk', 4, '4 tabule'],
    ['sk', 5, '5 tabúľ'],
    ['sk', 0, '0 tabúľ'],
  ] as const)('%s %i', (lang, n, text) => {
    set_language(lang);
    expect(sheets(n)).toBe(text);
  });

  it('gives Slovak vertices, warnings and types their form for two to four', () => {
    set_language('sk');
    expect(translate_count(3, '{0} vertex ·', '{0} vertices ·')).toBe('3 vrcholy ·');
    expect(translate_count(7, '{0} vertex ·', '{0} vertices ·')).toBe('7 vrcholov ·');
    expect(translate_count(2, '{0} warning', '{0} warnings')).toBe('2 upozornenia');
    expect(translate_count(1, '{0} type', '{0} types')).toBe('1 typ');
    // a notice built in English finds its form too
    expect(translate_native_message('3 reviewed contours added to the project')).toBe('3 skontrolované obrysy pridané do projektu');
    expect(translate_native_message('1 reviewed contour added to the project')).toBe('1 skontrolovaný obrys pridaný do projektu');
    expect(translate_native_message('12 reviewed contours added to the project')).toBe('12 skontrolovaných obrysov pridaných do projektu');
  });

  it('names the search of each profile with an agreeing adjective', () => {
    set_language('sk');
    expect(['quick', 'standard', 'strong'].map(profile_search_text)).toEqual(['rýchle hľadanie ·', 'štandardné hľadanie ·', 'silné hľadanie ·']);
    set_language('en');
    expect(profile_search_text('quick')).toBe('quick search ·');
  });
});

// Every refusal of the order checks names its field in Slovak: no English word of its text is left,
// and no text falls through to the generic sentence. The rules' texts are made from every field
// rule, each fault once (no number, one past the largest entry); the other check texts are listed.
describe('the checks name their fields in Slovak', () => {
  const english = /(?<!\p{L})(must|be|at|most|whole|number|more|above|is|used|twice|margins|leave|usable|area|size|fits|available|stock|sheet|label|holds|character|takes|order|beyond|part|parts|quantity|width|height|cost|margin|kerf|clearance|weight|capacity|box|container|the|of|and|no|valid|document|expected|geometry|minimum|reusable|ambiguous|write|without|separator|or|time|seconds|second|means|clock|from)(?!\p{L})/iu;
  const rules = [
    ...Object.values(stock_rules()),
    ...Object.values(stock_rules(geometry_limit)),
    ...Object.values(rectangle_part_rules),
    ...Object.values(machine_rules),
    ...Object.values(remnant_rules),
    ...Object.values(polygon_rules),
    ...[box_rules, container_rules].flatMap((r) => [...Object.values(r.sizes), ...r.numbers.map(([, rule]) => rule)]),
  ];
  // each fault: no number, one past the largest entry, and a thousands group of the English page
  const rule_texts = rules.flatMap((rule) => [number_fault('', rule, 'r-7'), number_fault(rule.max + 1, rule, 'r-7'), number_fault({ typed: '1,250', places: 0 }, rule, 'r-7')]) as string[];
  const check_texts = [
    'Stock ID r-7 is used twice',
    'Part ID r-7 is used twice',
    'Stock r-7 margins leave no usable area',
    'Part r-7 size fits no available stock sheet of its material and grain',
    'Part r-7 label holds a character that cannot be saved',
    'Part r-7 quantity takes the order beyond 1000000 part instances',
    'Box r-7 quantity takes the total box volume or weight beyond numeric representation.',
    'Box r-7 quantity takes the total box quantity beyond exact JSON integer representation.',
    'Box r-7 quantity takes the box count beyond what container c-2 can count.',
    'The project document is not valid JSON',
    'Part r-7 coordinates must be at most 1000000000 from 0',
    'Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers',
    'Kerf: 1,000 is ambiguous; write 1000 without a separator',
    'Minimum supported base area: 1,000 is ambiguous; write 1000 without a separator',
    'Time limit: 1,200 is ambiguous; write 1200 without a separator',
    'Time limit must be a number of seconds; 0 means no clock limit',
    'Time limit must be at least 1 second; 0 means no clock limit',
    'Random seed: 1,000 is ambiguous; write 1000 without a separator',
    'Random seed must be a whole number from 0 to 9007199254740991',
    'Seed must be an integer from 0 to 4294967295.',
  ];
  it.each([...new Set([...rule_texts, ...check_texts])])('%s', (text) => {
    set_language('sk');
    const slovak = translate_native_message(text);
    expect(slovak).not.toBe(text);
    expect(slovak.replace(/r-7|c-2|JSON/g, '')).not.toMatch(english);
    expect(slovak).toContain(text.includes('r-7') ? 'r-7' : '');
  });

  // A bound with a fraction is written with the language's decimal mark, without grouping, so the
  // number shown can be typed back; whole numbers and an English page keep theirs.
  it.each([
    ['sk', 'Stock s cost must be at most 9007199254.74', 'Náklady materiálu s môžu byť najviac 9007199254,74'],
    ['en', 'Stock s cost must be at most 9007199254.74', 'Stock s cost must be at most 9007199254.74'],
    ['sk', 'Stock s width must be at most 1000000000', 'Šírka materiálu s môže byť najviac 1000000000'],
    ['sk', 'Box b weight must be at most 1000000 kg', 'Hmotnosť krabice b môže byť najviac 1000000 kg'],
    // an id that looks like a decimal is no bound
    ['sk', 'Stock 2.5 width must be a whole number above 0', 'Šírka materiálu 2.5 musí byť celé číslo väčšie ako 0'],
  ] as const)('in %s, %s', (language, text, shown) => {
    set_language(language);
    expect(translate_native_message(text)).toBe(shown);
  });
});

describe('remark_sentence', () => {
  it.each([
    { language: 'en' as const, remark: 'the time limit ended the first layout after 7465 of 129000 boxes', shown: 'The time limit ended the first layout after 7465 of 129000 boxes' },
    { language: 'sk' as const, remark: 'the time limit ended the first layout after 7465 of 129000 boxes', shown: 'Časový limit ukončil prvé rozloženie po umiestnení 7465 z 129000 krabíc' },
    { language: 'en' as const, remark: 'the time limit ended the first layout after 2 of 3 parts', shown: 'The time limit ended the first layout after 2 of 3 parts' },
    { language: 'sk' as const, remark: 'the time limit ended the first layout after 2 of 3 parts', shown: 'Časový limit ukončil prvé rozloženie po umiestnení 2 z 3 dielcov' },
    // a remark the page does not know is shown as the service wrote it, as a sentence
    { language: 'sk' as const, remark: 'ended early', shown: 'Ended early' },
    { language: 'en' as const, remark: '', shown: '' },
  ])('$language: $remark', ({ language, remark, shown }) => {
    set_language(language);
    expect(remark_sentence(remark)).toBe(shown);
  });
});
