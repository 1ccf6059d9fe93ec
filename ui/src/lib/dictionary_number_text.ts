// The Slovak texts of what the number fields refuse as typed: a thousands group named by each
// field, and the texts of the time limit and the seed. Kept in one table of their own.

// [English field name, Slovak field name, whether the field takes decimals]; "{0}" stands for the
// row's id where the name has one.
const grouped_fields: ReadonlyArray<readonly [string, string, boolean]> = [
  ['Stock {0} quantity', 'Množstvo materiálu {0}', false],
  ['Stock {0} width', 'Šírka materiálu {0}', false],
  ['Stock {0} height', 'Výška materiálu {0}', false],
  ['Stock {0} cost', 'Náklady materiálu {0}', true],
  ['Stock {0} horizontal margin', 'Vodorovný okraj materiálu {0}', false],
  ['Stock {0} vertical margin', 'Zvislý okraj materiálu {0}', false],
  ['Part {0} width', 'Šírka dielca {0}', false],
  ['Part {0} height', 'Výška dielca {0}', false],
  ['Part {0} quantity', 'Množstvo dielca {0}', false],
  ['Cut speed', 'Rýchlosť rezu', false],
  ['Pierce time', 'Čas prepichnutia', false],
  ['Remnant width', 'Šírka zvyšku', false],
  ['Remnant height', 'Výška zvyšku', false],
  ['Remnant quantity', 'Množstvo zvyšku', false],
  ['Kerf', 'Šírka rezu', false],
  ['Part to part clearance', 'Rozostup medzi dielcami', false],
  ['Part to boundary clearance', 'Rozostup dielca od okraja', false],
  ['Minimum reusable width', 'Minimálna šírka využiteľného odrezku', false],
  ['Minimum reusable height', 'Minimálna výška využiteľného odrezku', false],
  ['Scale numerator', 'Čitateľ mierky', false],
  ['Scale denominator', 'Menovateľ mierky', false],
  ['Box {0} length X', 'Dĺžka X krabice {0}', false],
  ['Box {0} width Y', 'Šírka Y krabice {0}', false],
  ['Box {0} height Z', 'Výška Z krabice {0}', false],
  ['Box {0} quantity', 'Množstvo krabice {0}', false],
  ['Box {0} weight', 'Hmotnosť krabice {0}', true],
  ['Container {0} length X', 'Dĺžka X kontajnera {0}', false],
  ['Container {0} width Y', 'Šírka Y kontajnera {0}', false],
  ['Container {0} height Z', 'Výška Z kontajnera {0}', false],
  ['Container {0} quantity', 'Množstvo kontajnera {0}', false],
  ['Container {0} cost', 'Náklady kontajnera {0}', true],
  ['Container {0} capacity', 'Nosnosť kontajnera {0}', true],
  ['Minimum supported base area', 'Minimálna podopretá plocha základne', false],
  ['Time limit', 'Časový limit', false],
  ['Random seed', 'Náhodný seed', false],
  ['Seed', 'Seed', false],
];

// The field's name, then the text as typed, the text without its separator and, for a field of
// decimals, the decimal: numbered after the id where the name has one.
function grouped_entry([en, sk, decimals]: readonly [string, string, boolean]): [string, string] {
  const first = en.includes('{0}') ? 1 : 0;
  const [typed, plain, decimal] = [first, first + 1, first + 2].map((n) => `{${n}}`);
  const english = `${en}: ${typed} is ambiguous; write ${plain} without a separator`;
  const slovak = `${sk}: zápis ${typed} je nejednoznačný; napíšte ${plain} bez oddeľovača`;
  return decimals ? [`${english}, or ${decimal}`, `${slovak} alebo ${decimal}`] : [english, slovak];
}

export const number_text_dictionary_entries: ReadonlyArray<readonly [string, string]> = [
  ...grouped_fields.map(grouped_entry),
  ['Time limit must be a number of seconds; 0 means no clock limit', 'Časový limit musí byť počet sekúnd; 0 znamená bez časového limitu'],
  ['Time limit must be at least 1 second; 0 means no clock limit', 'Časový limit musí byť aspoň 1 sekunda; 0 znamená bez časového limitu'],
  ['Random seed must be a whole number from 0 to 9007199254740991', 'Náhodný seed musí byť celé číslo od 0 do 9007199254740991'],
];
