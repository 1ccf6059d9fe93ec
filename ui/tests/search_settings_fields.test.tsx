// @vitest-environment happy-dom
// The time limit and seed fields of the three workspaces: an entry that would become a value nobody
// typed is refused by name and blocks the start, so nothing is saved or sent; every other entry is
// sent as the field reads it.
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { set_language } from '../src/lib/i18n';
import { PackingWorkspace } from '../src/ui/box_workspace';
import { PolygonWorkspace } from '../src/ui/polygon_workspace';
import { ThemeProvider } from '../src/ui/theme';
import { button, dom, enter, fake_transport, field, flush, show, type_only, use_dom_root, workspace } from './dom';

vi.setConfig({ testTimeout: 30000 });
use_dom_root();
afterEach(async () => act(async () => set_language('en')));

const common = {
  projectPage: () => ({ items: [], total: 0 }),
  runHistory: () => ({ items: [], total: 0 }),
  listRemnants: () => [],
  projectMetadata: (_f: string, id: string) => {
    throw new Error(`project not found: ${id}`);
  },
  updateProjectMetadata: (_f: string, id: string) => ({ id, name: id }),
};

// Each workspace with its commands: the saves answer, the submit is recorded and refused, so the
// workspace comes back to its idle start after every start.
const families = {
  rectangles: {
    mount: (transport: unknown) => workspace(transport),
    answers: { health: () => ({ status: 'ok', solver_workers: 2, tree_packer_rectangle_available: true }), saveProject: (p: unknown) => p },
    submit: 'submitJob',
    save: 'saveProject',
    // the seed and the time limit among the submit's arguments
    sent: (args: unknown[]) => [args[2], args[5]],
    seedField: () => field('Random seed'),
  },
  polygons: {
    mount: (transport: unknown) => (
      <ThemeProvider>
        <PolygonWorkspace transport={transport as never} onUseRectangles={() => {}} onUsePacking={() => {}} />
      </ThemeProvider>
    ),
    answers: { health: () => ({ status: 'ok', solver_workers: 1, irregular_solver_workers: 1, tree_packer_irregular_available: true }), saveIrregularProject: (p: unknown) => p },
    submit: 'submitIrregularJob',
    save: 'saveIrregularProject',
    sent: (args: unknown[]) => [args[2], args[3]],
    seedField: () => field('Random seed'),
  },
  boxes: {
    mount: (transport: unknown) => (
      <ThemeProvider>
        <PackingWorkspace transport={transport as never} onUseNesting={() => {}} />
      </ThemeProvider>
    ),
    answers: { health: () => ({ status: 'ok', solver_workers: 2, box_solver_workers: 1, tree_packer_box_available: true }), saveBoxProject: (p: unknown) => p, watchBoxJob: () => () => {} },
    submit: 'submitBoxJob',
    save: 'saveBoxProject',
    sent: (args: unknown[]) => [args[2], args[4]],
    seedField: () => document.querySelector('[aria-label="Packing seed"]') as HTMLInputElement,
  },
} as const;

type FamilyName = keyof typeof families;

async function mounted(name: FamilyName) {
  const f = families[name];
  const { transport, calls } = fake_transport({
    ...common,
    ...f.answers,
    [f.submit]: () => {
      throw new Error('held by the test');
    },
  });
  await show(f.mount(transport));
  await flush();
  const start = () => button(dom.container, 'Start optimization')!;
  const optimize = () => button(dom.container, 'Optimize')!;
  const limit = () => field('Time limit (seconds)');
  const sends = () => calls.filter(([n]) => n === f.submit || n === f.save || n === 'submitSelectedJob').length;
  // Starts once and answers what was submitted, or null when nothing was saved or sent.
  const started = async (which: () => HTMLButtonElement) => {
    const before = calls.length;
    await act(async () => which().click());
    await flush();
    const submit = calls.slice(before).find(([n]) => n === f.submit);
    return submit ? f.sent(submit[1]) : null;
  };
  const blocked = () => dom.container.querySelector('.sidebar-action .sidebar-validation, .sidebar-actions .sidebar-validation')?.textContent ?? null;
  return { f, start, optimize, limit, sends, started, blocked };
}

const limit_refusals: [string, string][] = [
  ['0,5', 'Time limit must be at least 1 second; 0 means no clock limit'],
  ['abc', 'Time limit must be a number of seconds; 0 means no clock limit'],
  ['\u0663', 'Time limit must be a number of seconds; 0 means no clock limit'],
  ['1,200', 'Time limit: 1,200 is ambiguous; write 1200 without a separator'],
];
const limits_kept: [string, number][] = [
  ['-3', 0],
  ['12.7', 12],
  ['', 0],
];

describe.each(Object.keys(families) as FamilyName[])('the %s workspace', (name) => {
  it('refuses a time limit that would become no clock limit on both start buttons, and sends the others as clamped', async () => {
    const w = await mounted(name);
    for (const [typed, refusal] of limit_refusals) {
      await enter(w.limit(), typed);
      expect(w.limit().value, typed).toBe(typed);
      expect(w.limit().closest('.sidebar-field')?.querySelector('[role="alert"]')?.textContent, typed).toBe(refusal);
      expect(w.blocked(), typed).toBe(refusal);
      expect([w.start().disabled, w.optimize().disabled], typed).toEqual([true, true]);
      await act(async () => w.start().click());
      await act(async () => w.optimize().click());
      await flush();
      expect(w.sends(), typed).toBe(0);
    }
    for (const [typed, seconds] of limits_kept) {
      await enter(w.limit(), typed);
      expect(w.limit().closest('.sidebar-field')?.querySelector('[role="alert"]'), typed).toBeNull();
      expect(await w.started(w.start), typed).toEqual([2026, seconds]);
    }
  });

  it('stores the time limit it is left with, so a refused entry leaves the stored value as it was', async () => {
    const w = await mounted(name);
    const stored = () => JSON.parse(localStorage.getItem('brivane.nesting.time-limits.v1') ?? '{}')[`${name}:refined`];
    await enter(w.limit(), '30');
    expect(stored()).toBe(30);
    // "0" and "0," on the way to "0,5" read as no clock limit
    for (const typed of ['0', '0,']) await type_only(w.limit(), typed);
    await enter(w.limit(), '0,5');
    expect(w.blocked()).toBe('Time limit must be at least 1 second; 0 means no clock limit');
    expect(stored()).toBe(30);
    await enter(w.limit(), '45');
    expect(stored()).toBe(45);
  });

  it('reads the seed by the workspace bounds, with the refusal named', async () => {
    const w = await mounted(name);
    const boxes = name === 'boxes';
    const refusal = boxes ? 'Seed must be an integer from 0 to 4294967295.' : 'Random seed must be a whole number from 0 to 9007199254740991';
    for (const typed of ['2,5', '-3', '9007199254740992', ...(boxes ? ['4294967296'] : [])]) {
      await enter(w.f.seedField(), typed);
      expect(w.blocked(), typed).toBe(refusal);
      expect(w.f.seedField().closest('.sidebar-field')?.querySelector('[role="alert"]')?.textContent, typed).toBe(refusal);
      expect(w.start().disabled, typed).toBe(true);
      // the run bar's Optimize of the box workspace is not held back by the seed; its start refuses it
      expect(w.optimize().disabled, typed).toBe(!boxes);
      if (boxes) {
        expect(await w.started(w.optimize), typed).toBeNull();
        expect(dom.container.querySelector('.packing-message--error')?.textContent, typed).toBe(refusal);
      }
      expect(w.sends(), typed).toBe(0);
    }
    // an empty or non-numeric entry is seed 0
    for (const typed of ['abc', '']) {
      await enter(w.f.seedField(), typed);
      expect(w.blocked(), typed).toBeNull();
      expect(await w.started(w.start), typed).toEqual([0, 0]);
    }
    await enter(w.f.seedField(), boxes ? '4294967295' : '9007199254740991');
    expect((await w.started(w.start))?.[0]).toBe(boxes ? 4294967295 : 9007199254740991);
  });

  // A text is read in the language it was typed in, left or still being typed when the page's
  // language changes: a refusal stays, in the new language's words, and a number is the one typed.
  it('keeps a refused time limit and seed refused in the new language, and reads an unleft one as typed', async () => {
    const w = await mounted(name);
    // the elements stay while their texts change with the language
    const [limit, seed, start, optimize] = [w.limit(), w.f.seedField(), w.start(), w.optimize()];
    const seed_name = name === 'boxes' ? 'Seed' : 'Náhodný seed';
    await enter(limit, '1,200');
    await enter(seed, '1,000');
    expect(w.blocked()).toBe('Time limit: 1,200 is ambiguous; write 1200 without a separator');
    // English "2,000" still typed in the limit when the page turns Slovak
    await type_only(limit, '2,000');
    await act(async () => set_language('sk'));
    await act(async () => void limit.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    await flush();
    expect([limit.value, seed.value]).toEqual(['2,000', '1,000']);
    expect(w.blocked()).toBe('Časový limit: zápis 2,000 je nejednoznačný; napíšte 2000 bez oddeľovača');
    expect([start.disabled, optimize.disabled]).toEqual([true, true]);
    await act(async () => start.click());
    await act(async () => optimize.click());
    await flush();
    expect(w.sends()).toBe(0);
    await enter(limit, '');
    expect(w.blocked()).toBe(`${seed_name}: zápis 1,000 je nejednoznačný; napíšte 1000 bez oddeľovača`);
    expect(start.disabled).toBe(true);
    // Slovak "1.000" still typed in the limit and "12,000" in the seed when the page turns English
    await type_only(limit, '1.000');
    await type_only(seed, '12,000');
    await act(async () => set_language('en'));
    await flush();
    expect([limit.value, seed.value]).toEqual(['1.000', '12']);
    expect(w.blocked()).toBe('Time limit: 1.000 is ambiguous; write 1000 without a separator');
    expect(await w.started(() => start)).toBeNull();
    // typed over in English, the limit is read in English
    await enter(limit, '3');
    expect(await w.started(() => start)).toEqual([12, 3]);
  });
});
