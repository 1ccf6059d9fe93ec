import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parse_draft_record, read_draft, write_draft } from '../src/lib/draft';
import { load_time_limits, store_time_limit, time_limit_key } from '../src/lib/rectangle';

class MemoryStorage {
  map = new Map<string, string>();
  full = false;
  getItem(k: string) { return this.map.has(k) ? this.map.get(k)! : null; }
  setItem(k: string, v: string) { if (this.full) throw new Error('QuotaExceededError'); this.map.set(k, v); }
  removeItem(k: string) { this.map.delete(k); }
}
let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal('window', { localStorage: storage });
});
afterEach(() => vi.unstubAllGlobals());

const record = (change: Record<string, unknown> = {}) => JSON.stringify({ version: 1, family: 'rectangles', project: { id: 'p' }, name: '', saved_at: 5, ...change });

describe('draft records', () => {
  it.each([
    ['a plain record', record(), true],
    ['version 2', record({ version: 2 }), false],
    ['another family', record({ family: 'boxes' }), false],
    ['a project without id', record({ project: { name: 'x' } }), false],
    ['a numeric name', record({ name: 3 }), false],
    ['an infinite time', record({ saved_at: null }), false],
    ['a document that is not text', record({ document: 5 }), false],
    ['a polygon editor text', record({ document: '{not json' }), true],
    ['broken JSON', '{"version":1', false],
  ])('%s', (_name, text, readable) => {
    expect(parse_draft_record('rectangles', text) !== null).toBe(readable);
  });

  it('reads nothing, a record, or an unreadable value from storage', () => {
    expect(read_draft('rectangles').kind).toBe('none');
    expect(write_draft('rectangles', { project: { id: 'p' }, name: 'n', saved_at: 7 })).toBe(true);
    const read = read_draft('rectangles');
    expect(read.kind === 'record' && read.record.name).toBe('n');
    expect(JSON.parse(storage.getItem('brivane.draft.v1.rectangles')!)).toEqual({ version: 1, family: 'rectangles', project: { id: 'p' }, name: 'n', saved_at: 7 });
    storage.setItem('brivane.draft.v1.rectangles', record({ version: 2 }));
    expect(read_draft('rectangles').kind).toBe('unreadable');
    storage.full = true;
    expect(write_draft('rectangles', { project: { id: 'p' }, name: '', saved_at: 1 })).toBe(false);
  });
});

describe('time limit store', () => {
  it('reads broken JSON as no values and the first change replaces it', () => {
    storage.setItem(time_limit_key, '{broken');
    expect(load_time_limits()).toEqual({});
    store_time_limit('rectangles:refined', 12.7);
    expect(JSON.parse(storage.getItem(time_limit_key)!)).toEqual({ 'rectangles:refined': 12 });
  });

  it('keeps values written meanwhile by another workspace and ignores non-numbers', () => {
    store_time_limit('rectangles:tree_packer', 30);
    storage.setItem(time_limit_key, JSON.stringify({ ...JSON.parse(storage.getItem(time_limit_key)!), 'polygons:refined': 45, 'boxes:refined': 'x' }));
    store_time_limit('rectangles:tree_packer', 100000);
    expect(JSON.parse(storage.getItem(time_limit_key)!)).toEqual({ 'rectangles:tree_packer': 86400, 'polygons:refined': 45, 'boxes:refined': 'x' });
    expect(load_time_limits()).toEqual({ 'rectangles:tree_packer': 86400, 'polygons:refined': 45 });
  });
});
