// @vitest-environment happy-dom
// The Random Factory's fields keep their own rule: a whole number within the safe range is kept,
// raised to the field's floor, and anything else stores the floor without a word, a thousands group
// of the page's language included.
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { set_language } from '../src/lib/i18n';
import type { RandomFactoryOptions } from '../src/lib/random_factory';
import { RandomFactoryDialog } from '../src/ui/random_factory';
import { enter, flush, show, use_dom_root } from './dom';

use_dom_root();
afterEach(async () => act(async () => set_language('en')));

describe('a Random Factory field', () => {
  // [page language, field, typed, stored]; the fields in the dialog's order: seed, part types,
  // stock width, stock height, quantity min, ...
  it.each([
    ['en', 'seed', 0, '5,000', 1],
    ['sk', 'seed', 0, '5,000', 5],
    ['sk', 'seed', 0, '5.000', 1],
    ['en', 'seed', 0, '5.000', 5],
    ['en', 'quantity_min', 4, '2,000', 1],
    ['sk', 'quantity_min', 4, '2,000', 2],
    ['en', 'stock_width', 2, '1,000,000', 200],
    ['en', 'seed', 0, '12', 12],
  ] as const)('on the %s page, %s typed as %j stores %j', async (language, key, index, typed, stored) => {
    set_language(language);
    let sent: RandomFactoryOptions | null = null;
    await show(
      <RandomFactoryDialog
        open
        geometry="rectangles"
        disabled={false}
        onGenerate={async (options) => {
          sent = options;
        }}
        onClose={() => {}}
      />,
    );
    const input = document.querySelectorAll('.random-factory-grid input')[index] as HTMLInputElement;
    await enter(input, typed);
    expect(document.querySelector('.random-factory-panel [role="alert"]')).toBeNull();
    await act(async () => void (document.querySelector('.random-factory-panel') as HTMLFormElement).requestSubmit());
    await flush();
    expect(sent![key]).toBe(stored);
  });
});
