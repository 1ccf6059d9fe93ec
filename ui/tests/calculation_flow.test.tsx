// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { byte_stream, KeepingBuilder, pour_json } from '../src/lib/json_stream';
import { drawing_unread, drawn_layout, job_result_plan } from '../src/lib/result_plans';
import { useCalculationFlow, type CalculationFlow } from '../src/ui/calculation_flow';
import { fake_transport, flush, remount, show, use_dom_root } from './dom';

vi.setConfig({ testTimeout: 30000 });
use_dom_root();

const snapshot = (id: string) => ({ id, project_id: 'p', status: 'completed', profile: 'quick', seed: 1, submitted_at_ms: 1, started_at_ms: 2, finished_at_ms: 3, decoder_evaluations: 4, feasible_evaluations: 4, result_available: true, error: null, message: '' });
const context = { family: 'rectangles', project: {}, algorithm: 'refined', time_limit_seconds: null } as never;

// A stored rectangle result of four layouts, each placing parts labelled by its decoder.
const layout = (decoder: string, parts: number) => ({
  project_id: 'p',
  decoder,
  sheets: [{ sheet_index: 0, stock_type_id: 's', width: 100, height: 10, placements: Array.from({ length: parts }, (_, k) => ({ part_instance_id: `a#${k + 1}`, part_type_id: 'a', label: decoder, x: k * 10, y: 0, width: 10, height: 10, rotated: false })) }],
  cut_plans: [],
  metrics: { placed_part_count: parts, requested_part_count: 9 },
  validation: { valid: true, errors: [] },
});
const stored = new TextEncoder().encode(
  JSON.stringify({ project_id: 'p', profile: 'quick', seed: 1, baselines: [layout('maxrects_bssf', 2), layout('skyline_bottom_left', 3), layout('guillotine_bssf', 4)], refined: layout('refined', 8) }),
);

// The flow as a workspace holds it, drawing the layout of `drawn`.
function Workspace({ transport, drawn, flow }: { transport: unknown; drawn: string; flow: { current: CalculationFlow<unknown> | null } }) {
  flow.current = useCalculationFlow<unknown>('rectangles', {
    transport: transport as never,
    drawn,
    order: null,
    failedText: 'Calculation failed',
    stopNotice: null,
    stoppedWithoutResult: null,
    finishedNotice: () => null,
    settings: { setAlgorithm: () => {}, setProfile: () => {}, setSeed: () => {} },
  });
  return null;
}

describe('the calculation flow reading a stored result again for the layout chosen', () => {
  it('takes only the read of the layout still chosen and gives up every read it no longer wants, without a word', async () => {
    // Every read waits until the test lets its reply arrive. A read given up fails as the
    // transport's does, but for the second, whose reply was on its way and arrives all the same.
    const on_its_way = 1;
    const reads: { id: string; drawn: string; signal: AbortSignal; arrive: () => Promise<void> }[] = [];
    const read = (id: string, drawn: string, signal: AbortSignal) =>
      new Promise((resolve, reject) => {
        const index = reads.length;
        signal.addEventListener('abort', () => index !== on_its_way && reject(signal.reason));
        reads.push({
          id,
          drawn,
          signal,
          arrive: async () => {
            const builder = new KeepingBuilder(job_result_plan('rectangles', drawn));
            await pour_json(byte_stream(stored, 29), builder);
            resolve(builder.value);
          },
        });
      });
    const { transport } = fake_transport({ getResult: read });
    const flow: { current: CalculationFlow<unknown> | null } = { current: null };
    const choose = (drawn: string) => show(<Workspace transport={transport} drawn={drawn} flow={flow} />);
    const arrive = async (k: number) => {
      await act(async () => {
        await reads[k].arrive();
      });
      // the flow takes the value after the read's own end
      await flush(1);
    };
    // What the workspace would draw for `drawn`: the labels of its placements, or null while its
    // drawing is unread.
    const drawing = (drawn: string) => (drawing_unread('rectangles', flow.current!.result, drawn) ? null : (drawn_layout('rectangles', flow.current!.result, drawn) as any).sheets[0].placements.map((p: any) => p.label).join(' '));
    const asked = () => reads.map((r) => r.drawn);

    await choose('refined');
    let opened: Promise<void> = Promise.resolve();
    await act(async () => {
      opened = flow.current!.openRun(snapshot('job-1') as never, context);
    });
    await arrive(0);
    await act(() => opened);
    expect(drawing('refined')).toBe(Array(8).fill('refined').join(' '));

    // A, then B: the read of A is given up; B's reply comes first and A's after it, and B stays
    // drawn with its own placements
    await choose('maxrects_bssf');
    await choose('skyline_bottom_left');
    expect(asked()).toEqual(['refined', 'maxrects_bssf', 'skyline_bottom_left']);
    expect(reads.map((r) => r.signal.aborted)).toEqual([false, true, false]);
    await arrive(2);
    await arrive(1);
    expect(drawing('skyline_bottom_left')).toBe('skyline_bottom_left skyline_bottom_left skyline_bottom_left');
    expect(asked()).toHaveLength(3);

    // C chosen and left for B, drawn, before C's reply: the read given up fails and says
    // nothing; C chosen again is read again
    await choose('guillotine_bssf');
    await choose('skyline_bottom_left');
    expect(reads[3].signal.aborted).toBe(true);
    await flush(1);
    expect(flow.current!.error).toBeNull();
    await choose('guillotine_bssf');
    expect(asked().slice(3)).toEqual(['guillotine_bssf', 'guillotine_bssf']);
    await arrive(4);
    expect(drawing('guillotine_bssf')).toBe('guillotine_bssf guillotine_bssf guillotine_bssf guillotine_bssf');

    // a run left (cleared, or another opened) gives up its reads, the settling one too
    await choose('maxrects_bssf');
    await act(async () => flow.current!.clearRun());
    expect(reads[5].signal.aborted).toBe(true);
    await act(async () => {
      opened = flow.current!.openRun(snapshot('job-2') as never, context);
    });
    // an opened run is drawn by its own algorithm
    expect(reads[6]).toMatchObject({ id: 'job-2', drawn: 'refined' });
    await act(async () => {
      void flow.current!.openRun(snapshot('job-3') as never, context);
    });
    expect(reads[6].signal.aborted).toBe(true);
    await act(() => opened);
    expect(flow.current!.error).toBeNull();

    // and so does a workspace that goes
    expect(reads[7]).toMatchObject({ id: 'job-3' });
    await remount(<></>);
    expect(reads[7].signal.aborted).toBe(true);
  });
});
