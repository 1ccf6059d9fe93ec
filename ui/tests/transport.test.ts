import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { family_jobs, NativeTransport } from '../src/lib/transport';
import { unreadable_reply_text } from '../src/lib/json_stream';
import { connection_lost_text, is_connection_error } from '../src/lib/connection';
import { set_language, translate_native_message } from '../src/lib/i18n';

interface Sent { command: string; body: Record<string, unknown> }
let sent: Sent[] = [];
let reply: (command: string) => { status: number; body: string } = () => ({ status: 200, body: 'null' });

class FakeEventSource {
  static instances: FakeEventSource[] = [];
  static CLOSED = 2;
  readyState = 1;
  onmessage: ((e: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  listeners: Record<string, () => void> = {};
  constructor(readonly url: string) { FakeEventSource.instances.push(this); }
  addEventListener(name: string, f: () => void) { this.listeners[name] = f; }
  close() { this.readyState = 2; }
  emit(data: unknown) { this.onmessage?.({ data: JSON.stringify(data) }); }
}

beforeEach(() => {
  sent = [];
  FakeEventSource.instances = [];
  vi.stubGlobal('EventSource', FakeEventSource);
  vi.stubGlobal('fetch', vi.fn(async (url: string, init: { body: string }) => {
    const command = url.replace('/api/invoke/', '');
    sent.push({ command, body: JSON.parse(init.body) });
    const r = reply(command);
    return new Response(r.body, { status: r.status });
  }));
});
afterEach(() => { vi.unstubAllGlobals(); set_language('en'); reply = () => ({ status: 200, body: 'null' }); });

describe('NativeTransport', () => {
  it('sends exactly the listed keys', async () => {
    const t = new NativeTransport();
    await t.health();
    await t.submitJob('p', 'quick', 1, [], { objective: 'minimum_material' });
    await t.submitIrregularJob('p', 'quick', 1);
    await t.submitBoxJob('p', 'strong', 3);
    await t.runHistory('rectangles', { limit: 1 });
    await t.updateProjectMetadata('boxes', 'b', { archived: true });
    expect(sent).toEqual([
      { command: 'health', body: {} },
      { command: 'submit_job', body: { projectId: 'p', profile: 'quick', seed: 1, remnantIds: [], wasteOptimization: { objective: 'minimum_material' }, timeLimitSeconds: 0 } },
      { command: 'submit_irregular_job', body: { projectId: 'p', profile: 'quick', seed: 1, timeLimitSeconds: 0 } },
      { command: 'submit_box_job', body: { projectId: 'p', profile: 'strong', seed: 3, compareTreePacker: false, timeLimitSeconds: 0 } },
      { command: 'run_history', body: { family: 'rectangles', query: { limit: 1 } } },
      { command: 'update_project_metadata', body: { family: 'boxes', id: 'b', change: { archived: true } } },
    ]);
  });

  it('sends each family command as named, whatever the id', async () => {
    const t = new NativeTransport();
    reply = () => ({ status: 200, body: '{"id":"selected-9","status":"running"}' });
    await t.getJob('selected-9');
    await t.getBoxJob('selected-9');
    await t.cancelIrregularJob('selected-9');
    await t.getResult('selected-9');
    const stop = await t.watchBoxJob('selected-9', { onSnapshot: () => {}, onEvent: () => {}, onError: () => {} });
    stop();
    expect(sent.map((s) => s.command)).toEqual(['get_job', 'get_box_job', 'cancel_irregular_job', 'get_result', 'watch_box_job']);
  });

  it.each([
    ['rectangles', ['get_job', 'cancel_job', 'get_result', 'watch_job']],
    ['polygons', ['get_irregular_job', 'cancel_irregular_job', 'get_irregular_result', 'watch_irregular_job']],
    ['boxes', ['get_box_job', 'cancel_box_job', 'get_box_result', 'watch_box_job']],
  ] as const)('routes every command of a selected %s job to the selected service and the others to its own', async (family, own) => {
    reply = () => ({ status: 200, body: '{"id":"selected-9","status":"running"}' });
    const jobs = family_jobs(new NativeTransport(), family);
    const handlers = { onSnapshot: () => {}, onEvent: () => {}, onError: () => {} };
    for (const id of ['selected-9', 'job-1']) {
      await jobs.get(id);
      await jobs.cancel(id);
      await jobs.result(id);
      (await jobs.watch(id, handlers))();
    }
    expect(sent.map((s) => s.command)).toEqual(['get_selected_job', 'cancel_selected_job', 'get_selected_result', 'watch_selected_job', ...own]);
    expect(sent.map((s) => s.body.id)).toEqual(['selected-9', 'selected-9', 'selected-9', 'selected-9', 'job-1', 'job-1', 'job-1', 'job-1']);
    expect(Object.keys(sent[3].body)).toEqual(['id', 'onEvent']);
    expect(sent[3].body.onEvent).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    expect(FakeEventSource.instances[0].url).toBe(`/api/events/${sent[3].body.onEvent}`);
  });

  it.each([
    ['rectangles', 'submit_job', 'get_result'],
    ['polygons', 'submit_irregular_job', 'get_irregular_result'],
    ['boxes', 'submit_box_job', 'get_box_result'],
  ] as const)('starts refined %s jobs with their own submit and every other algorithm as a selected job', async (family, own, result) => {
    const jobs = family_jobs(new NativeTransport(), family);
    const request = { projectId: 'p', profile: 'quick', seed: 5, timeLimitSeconds: 9 };
    await jobs.submit({ ...request, algorithm: 'refined' });
    await jobs.submit({ ...request, algorithm: 'tree_packer' });
    await jobs.finished('job-1');
    await jobs.finished('selected-2');
    expect(sent.map((s) => s.command)).toEqual([own, 'submit_selected_job', result, 'get_selected_result']);
    expect(sent[1].body).toEqual({ request: { family, algorithm: 'tree_packer', project_id: 'p', profile: 'quick', seed: 5, time_limit_seconds: 9 } });
  });

  it('rejects with the refusal text of a 422 reply', async () => {
    reply = () => ({ status: 422, body: '{"error":"job not found: x"}' });
    await expect(new NativeTransport().getJob('x')).rejects.toBe('job not found: x');
  });

  it.each([
    ['cut short', '{"project_id":"p","baselines":[{"decoder":"x","sheets":[{'],
    ['no JSON', 'Internal error <html>'],
  ])('rejects a result reply that is %s with the page text, and reads a whole one in its parts', async (_name, body) => {
    const t = new NativeTransport();
    reply = () => ({ status: 200, body });
    await expect(t.getResult('job-1')).rejects.toBe(unreadable_reply_text);
    await expect(t.getProject('p')).rejects.toBe(unreadable_reply_text);
    await expect(t.resultDocument('get_result', 'job-1')).rejects.toBe(unreadable_reply_text);
    reply = () => ({ status: 200, body: '{"project_id":"p","baselines":[{"decoder":"x","sheets":[{"placements":[]}],"metrics":{"a":1}}],"refined":{"decoder":"refined","sheets":[{"placements":[1]}]}}' });
    expect(await t.getResult('job-1')).toEqual({ project_id: 'p', baselines: [{ decoder: 'x', sheets: [], metrics: { a: 1 } }], refined: { decoder: 'refined', sheets: [{ placements: [1] }] } });
    expect(await (await t.resultDocument('get_result', 'job-1')).text()).toBe(JSON.stringify(JSON.parse(reply('get_result').body), null, 2));
    expect(sent.map((s) => s.body)).toEqual(Array(5).fill(null).map((_, i) => (i === 1 ? { id: 'p' } : { id: 'job-1' })));
  });

  it('rejects a result reply the connection drops on the way with the page text', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(new ReadableStream({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('{"project_id":"p","refined":'));
        controller.error(new TypeError('network error'));
      },
    }), { status: 200 })));
    await expect(new NativeTransport().getIrregularResult('job-1')).rejects.toBe(unreadable_reply_text);
  });

  it('refuses an empty result reply as unreadable, in the views and the export alike, and reads an empty answer of another command as no data', async () => {
    const t = new NativeTransport();
    reply = () => ({ status: 200, body: '' });
    await expect(t.getResult('job-1')).rejects.toBe(unreadable_reply_text);
    await expect(t.getSelectedResult('selected-1')).rejects.toBe(unreadable_reply_text);
    await expect(t.resultDocument('get_box_result', 'job-1')).rejects.toBe(unreadable_reply_text);
    expect(await t.deleteSavedProject('boxes', 'b')).toBeNull();
  });

  const lost_sk = 'Spojenie je prerušené. Riešič neodpovedal; skúste to znova, keď bude pripravený.';
  const unreadable_sk = 'Odpoveď sa nepodarilo prečítať. Skúste to znova; veľmi veľký výsledok môže potrebovať viac pamäte, než má stránka.';
  it.each([
    ['a connection that drops before any header', () => Promise.reject(new TypeError('Failed to fetch')), connection_lost_text, lost_sk],
    ['a refusal whose text is no JSON', async () => new Response('<html>Bad gateway</html>', { status: 502 }), unreadable_reply_text, unreadable_sk],
    ['a refusal without a text', async () => new Response('{"status":500}', { status: 500 }), unreadable_reply_text, unreadable_sk],
    ['a marked refusal whose text cannot be read', async () => new Response('', { status: 200, headers: { 'X-Brivane-Refused': '1' } }), unreadable_reply_text, unreadable_sk],
  ])('says %s in the page words, for every kind of read', async (_name, answer, text, slovak) => {
    vi.stubGlobal('fetch', vi.fn(answer));
    const t = new NativeTransport();
    await expect(t.getJob('job-1')).rejects.toBe(text);
    await expect(t.getResult('job-1')).rejects.toBe(text);
    await expect(t.resultDocument('get_result', 'job-1')).rejects.toBe(text);
    // the workspaces still take a lost connection for one, and nothing else
    expect(is_connection_error(text)).toBe(text === connection_lost_text);
    set_language('sk');
    expect(translate_native_message(text)).toBe(slovak);
  });

  it('gives a result read up through its signal, before its answer and while its body arrives, with the signal reason', async () => {
    // a reply whose body comes in two parts, the second only after the read is given up
    const bodies: ReadableStreamDefaultController<Uint8Array>[] = [];
    const seen: (AbortSignal | undefined)[] = [];
    vi.stubGlobal('fetch', vi.fn((_url: string, init: { signal?: AbortSignal }) => {
      seen.push(init.signal);
      return new Promise<Response>((resolve, reject) => {
        init.signal?.addEventListener('abort', () => {
          reject(init.signal!.reason);
          for (const c of bodies) c.error(init.signal!.reason);
        });
        if (seen.length === 1) return;
        resolve(new Response(new ReadableStream<Uint8Array>({
          start(controller) {
            bodies.push(controller);
            controller.enqueue(new TextEncoder().encode('{"project_id":"p","refined":'));
          },
        }), { status: 200 }));
      });
    }));
    const t = new NativeTransport();
    for (const read of [(s: AbortSignal) => t.getResult('job-1', 'refined', s), (s: AbortSignal) => t.getBoxResult('job-2', 'tree_packer', s)]) {
      const stop = new AbortController();
      const pending = read(stop.signal).then(() => null, (e) => e);
      await new Promise((r) => setTimeout(r, 0));
      stop.abort();
      const failure = await pending;
      expect(failure).toBeInstanceOf(DOMException);
      expect(failure.name).toBe('AbortError');
    }
    expect(seen.every((s) => s instanceof AbortSignal)).toBe(true);
    expect(bodies).toHaveLength(1);
  });

  it('delivers events in order until stopped, and drops later ones', async () => {
    reply = () => ({ status: 200, body: '{"id":"job-1","status":"queued"}' });
    const events: unknown[] = [];
    const snapshots: unknown[] = [];
    const t = new NativeTransport();
    const pending = t.watchJob('job-1', { onSnapshot: (s) => snapshots.push(s), onEvent: (e) => events.push(e), onError: () => {} });
    const source = FakeEventSource.instances[0];
    source.emit({ job_id: 'job-1', status: 'queued' });
    const stop = await pending;
    source.emit({ job_id: 'job-1', status: 'running' });
    stop();
    source.emit({ job_id: 'job-1', status: 'completed' });
    expect(events).toEqual([{ job_id: 'job-1', status: 'queued' }, { job_id: 'job-1', status: 'running' }]);
    expect(snapshots).toEqual([{ id: 'job-1', status: 'queued' }]);
    source.listeners.end();
    expect(source.readyState).toBe(2);
  });

  it('closes the channel and calls no snapshot handler when the watch is refused', async () => {
    reply = () => ({ status: 422, body: '{"error":"job not found: nope"}' });
    const onSnapshot = vi.fn();
    await expect(new NativeTransport().watchJob('nope', { onSnapshot, onEvent: () => {}, onError: () => {} })).rejects.toBe('job not found: nope');
    expect(onSnapshot).not.toHaveBeenCalled();
    expect(FakeEventSource.instances[0].readyState).toBe(2);
  });
});

describe('select_transport', () => {
  it('refuses a page without the desktop bridge and makes one transport with it', async () => {
    const { select_transport } = await import('../src/lib/transport');
    vi.stubGlobal('window', { location: { protocol: 'file:' }, fetch: () => {}, EventSource: FakeEventSource });
    expect(() => select_transport()).toThrow(/native transport/);
    vi.stubGlobal('window', { location: { protocol: 'http:' }, fetch: () => {}, EventSource: FakeEventSource });
    expect(select_transport().kind).toBe('native');
  });
});
