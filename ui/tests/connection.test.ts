import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConnectionProbe, connection_lost_text, is_connection_error, type ConnectionState } from '../src/lib/connection';

const report = (workers = 2, extra: object = {}) => ({ status: 'ok', solver_workers: workers, irregular_solver_workers: 3, tree_packer_rectangle_available: true, ...extra });

function harness(answers: Array<() => Promise<unknown>>) {
  const states: ConnectionState[] = [];
  let calls = 0;
  const events = new EventTarget();
  const health = vi.fn(() => {
    const answer = answers[Math.min(calls, answers.length - 1)];
    calls += 1;
    return answer() as Promise<any>;
  });
  const probe = new ConnectionProbe(health, (s) => states.push(s), events);
  return { probe, states, health, events };
}
const ok = (r: object = report()) => () => Promise.resolve(r);
const down = () => Promise.reject('Failed to fetch');

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('ConnectionProbe', () => {
  it('goes from connecting straight to offline, retries every 500 ms and counts the recovery', async () => {
    const h = harness([down, down, ok()]);
    expect(h.probe.current().connection).toBe('connecting');
    h.probe.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.states.map((s) => [s.connection, s.recoveryCount])).toEqual([['offline', 0]]);
    await vi.advanceTimersByTimeAsync(499);
    expect(h.health).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.health).toHaveBeenCalledTimes(2);
    expect(h.states.length).toBe(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(h.states.at(-1)).toMatchObject({ connection: 'online', recoveryCount: 1, workerCount: 2, irregularWorkerCount: 3, rectangleTreePackerAvailable: true, boxTreePackerAvailable: false });
    await vi.advanceTimersByTimeAsync(2999);
    expect(h.health).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.health).toHaveBeenCalledTimes(4);
    h.probe.stop();
  });

  it('keeps the same state object for an identical reply and makes a new one for a worker change', async () => {
    const h = harness([ok(), ok(), ok(report(5))]);
    h.probe.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.states.length).toBe(1);
    expect(h.states[0].recoveryCount).toBe(0);
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.states.length).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.states.length).toBe(2);
    expect(h.states[1].workerCount).toBe(5);
    h.probe.stop();
  });

  it('falls back to solver_workers and keeps the last values while offline', async () => {
    const h = harness([ok({ solver_workers: 4 }), down]);
    h.probe.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.states[0]).toMatchObject({ irregularWorkerCount: 4, boxTreePackerAvailable: false, treePackerAvailable: false });
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.states[1]).toMatchObject({ connection: 'offline', workerCount: 4, irregularWorkerCount: 4 });
    h.probe.stop();
  });

  it('probes at once on the online event, never two at a time', async () => {
    let release: (v: unknown) => void = () => {};
    const slow = () => new Promise((resolve) => { release = resolve; });
    const h = harness([ok(), slow, ok()]);
    h.probe.start();
    await vi.advanceTimersByTimeAsync(0);
    h.events.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.health).toHaveBeenCalledTimes(2);
    h.events.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.health).toHaveBeenCalledTimes(2);
    release(report());
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.health).toHaveBeenCalledTimes(3);
    h.probe.stop();
  });

  it('changes and schedules nothing after stop', async () => {
    let release: (v: unknown) => void = () => {};
    const h = harness([() => new Promise((resolve) => { release = resolve; })]);
    h.probe.start();
    h.probe.stop();
    release(report());
    await vi.advanceTimersByTimeAsync(10000);
    expect(h.states).toEqual([]);
    expect(h.health).toHaveBeenCalledTimes(1);
  });
});

describe('is_connection_error', () => {
  it.each([
    ['Failed to fetch', true],
    ['TypeError: failed to FETCH', true],
    ['NetworkError when attempting to fetch resource.', true],
    ['Load failed', true],
    ['progress stream disconnected', true],
    // the page's own words for a command whose reply never came
    [connection_lost_text, true],
    ['job not found: job-7', false],
    ['', false],
    [undefined, false],
  ])('%j', (text, expected) => {
    expect(is_connection_error(text)).toBe(expected);
  });
});
