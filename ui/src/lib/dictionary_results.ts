import { connection_lost_text } from './connection';
import { unreadable_reply_text } from './json_stream';

// Slovak texts of reading and saving stored results beyond the shared table.
export const results_dictionary_entries: ReadonlyArray<readonly [string, string]> = [
  [unreadable_reply_text, 'Odpoveď sa nepodarilo prečítať. Skúste to znova; veľmi veľký výsledok môže potrebovať viac pamäte, než má stránka.'],
  [connection_lost_text, 'Spojenie je prerušené. Riešič neodpovedal; skúste to znova, keď bude pripravený.'],
  // a layout whose drawing is being read again, once it is chosen
  ['Reading the layout…', 'Rozloženie sa načítava…'],
];
