import { afterEach, describe, expect, it } from 'vitest';
import { byte_stream, indented_blob, is_read_in_part, KeepingBuilder, pour_json, unreadable_reply_text, UnreadableReply, type Keep } from '../src/lib/json_stream';
import { drawing_unread, job_result_plan, kept_validation_errors, selected_run_plan } from '../src/lib/result_plans';
import { default_box_project, default_polygon_order, default_rectangle_order } from '../src/lib/project';
import { generate_rectangle_order, random_factory_options } from '../src/lib/random_factory';
import { short_of_parts_only } from '../src/lib/rectangle';
import { set_language, translate_native_message } from '../src/lib/i18n';

afterEach(() => set_language('en'));

const utf8 = (text: string) => new TextEncoder().encode(text);
const indented = async (text: string, piece: number) => (await indented_blob(byte_stream(utf8(text), piece))).text();
const kept = async (text: string, keep: Keep, piece = 4096) => {
  const builder = new KeepingBuilder(keep);
  await pour_json(byte_stream(utf8(text), piece), builder);
  return builder.value as any;
};

// Texts and numbers the writer must spell as JSON.stringify does, split anywhere.
const tricky = String.raw`{"a":"line\nfeed\ttab \"quoted\" back\\slash \/ \u0000\u001f\u007f\u2028\u2029 é ü ß 中文 😀 \ud83d\ude00 lone \ud800 and \udc00 high\ud800","n":[1e21,-0,1.0,5e-324,1E+2,0.1,-1.5e-7,123456789012345678901234567890,1e400,-1e400,0,-12,2.5e-5,1e-7,100e-2],"e":{},"l":[],"deep":[[[{"x":[{}, [], null, true, false]}]]], "ws" :  [ 1 , 2 ] , "unicode key \u00e9 😀":"v"}`;

const rectangle_layout = (decoder: string, parts: number, errors: string[] = []) => ({
  schema_version: 2,
  project_id: 'sample-order',
  decoder,
  sheets: [{ sheet_index: 0, stock_type_id: 'sheet', width: 2440, height: 1220, placements: Array.from({ length: parts }, (_, k) => ({ part_instance_id: `brace#${k + 1}`, part_type_id: 'brace', label: 'Brace', x: k * 480, y: 0, width: 480, height: 180, rotated: false })) }],
  cut_plans: [{ sheet_index: 0, guillotine_feasible: true, cuts: [{ sequence: 1, axis: 'vertical', position: 480, span_start: 0, span_end: 1220 }] }],
  unplaced_part_ids: Array.from({ length: Math.max(0, 8 - parts) }, (_, k) => `brace#${parts + k + 1}`),
  metrics: { requested_part_count: 8, placed_part_count: parts, used_sheet_count: 1, material_cost_micros: 4800000, utilization_ppm: 232000, waste_area: 2286800 },
  validation: { valid: errors.length === 0, errors },
});
const rectangle_result = {
  project_id: 'sample-order',
  profile: 'quick',
  seed: 2026,
  baselines: [rectangle_layout('maxrects_bssf', 3), rectangle_layout('skyline_bottom_left', 4), rectangle_layout('guillotine_bssf', 5)],
  baseline: rectangle_layout('maxrects_bssf', 3),
  refined: rectangle_layout('refined', 8),
  decoder_evaluations: 192,
  optimality: { primary_objective_certified: true, first_certified_adapter_evaluation: 1 },
  baseline_reusable_waste: null,
  refined_reusable_waste: { reusable_area_score: 5, largest_reusable_rect_x: 0, largest_reusable_rect_y: 180, largest_reusable_rect_width: 2440, largest_reusable_rect_height: 1040, largest_reusable_rect_sheet_index: 0 },
  cancelled: false,
  consumed_remnants: [],
  inventory_reserved: false,
};

// The documents the page saves as JSON: the orders of every family and a job result of each shape.
const documents: [string, unknown][] = [
  ['rectangle order', default_rectangle_order],
  ['generated rectangle order', generate_rectangle_order(random_factory_options('small', undefined, 'rectangles'))],
  ['polygon order', default_polygon_order],
  ['box order', default_box_project],
  ['rectangle job result', rectangle_result],
];

describe('the indented export', () => {
  it.each([1, 2, 3, 7, 64, 65536])('equals JSON.stringify(JSON.parse(reply), null, 2) byte for byte, read in pieces of %i bytes', async (piece) => {
    for (const [name, value] of documents) {
      const reply = JSON.stringify(value);
      expect(await indented(reply, piece), name).toBe(JSON.stringify(JSON.parse(reply), null, 2));
    }
    expect(await indented(tricky, piece)).toBe(JSON.stringify(JSON.parse(tricky), null, 2));
  });

  it('writes a value that is no container, and every spelling of a number, as the writer of the page does', async () => {
    for (const reply of ['"text"', '0', '-0', '1.0', '1e21', '5e-324', 'true', 'false', 'null', '[]', '{}', '[[]]', '{"a":{}}']) {
      expect(await indented(reply, 1), reply).toBe(JSON.stringify(JSON.parse(reply), null, 2));
    }
  });

  // Pieces too small for a key, a text or a character of four bytes: what is cut at a piece's end
  // goes on in the next one.
  it.each([24, 25, 27, 31])('writes the same bytes into pieces of %i bytes', async (piece) => {
    for (const reply of [tricky, JSON.stringify(rectangle_result), JSON.stringify({ [`key ${'k'.repeat(40)}`]: ['😀'.repeat(30), 'é'.repeat(31), -9007199254740991, 9007199254740992, 0.5] })]) {
      const blob = await indented_blob(byte_stream(utf8(reply), 5), 'application/json', piece);
      expect(new Uint8Array(await blob.arrayBuffer())).toEqual(utf8(JSON.stringify(JSON.parse(reply), null, 2)));
    }
  });

  // a fetched body is a stream of bytes, read again and again into one buffer
  it.each([
    ['a stream of chunks', (bytes: Uint8Array) => byte_stream(bytes, 1000)],
    ['a stream of bytes', (bytes: Uint8Array) => new Response(bytes).body as ReadableStream<Uint8Array>],
  ])('makes a Blob of many pieces for a reply larger than one piece, read from %s', async (_, stream) => {
    const reply = JSON.stringify({ list: Array.from({ length: 40000 }, (_, i) => ({ id: `p#${i}`, x: i, label: i % 7 === 0 ? 'é😀' : 'Part' })) });
    const blob = await indented_blob(stream(utf8(reply)));
    expect(blob.type).toBe('application/json');
    expect(await blob.text()).toBe(JSON.stringify(JSON.parse(reply), null, 2));
  });
});

describe('a reply the page cannot read', () => {
  const broken = (bytes: Uint8Array, fail_at: number) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(bytes.slice(0, fail_at));
        controller.error(new TypeError('network error'));
      },
    });

  it.each([
    ['cut short', byte_stream(utf8('{"project_id":"p","sheets":[{"a":'), 5)],
    ['not JSON', byte_stream(utf8('{"project_id":"p",}'), 5)],
    ['two values', byte_stream(utf8('{"a":1}{"b":2}'), 3)],
    // no JSON at all: `JSON.parse('')` fails, so there is no value to show or file to write
    ['empty', byte_stream(utf8(''), 5)],
    ['blanks alone', byte_stream(utf8(' \n '), 1)],
    ['a dropped connection', broken(utf8(JSON.stringify(rectangle_result)), 100)],
  ])('fails with the page own text when %s, in both languages', async (_name, body) => {
    const builder = new KeepingBuilder('all');
    const failure = await pour_json(body, builder).then(() => null, (e) => e);
    expect(failure).toBeInstanceOf(UnreadableReply);
    expect(failure.message).toBe(unreadable_reply_text);
    expect(translate_native_message(failure.message)).toBe('The reply could not be read. Try again; a very large result may need more memory than the page has.');
    set_language('sk');
    expect(translate_native_message(failure.message)).toBe('Odpoveď sa nepodarilo prečítať. Skúste to znova; veľmi veľký výsledok môže potrebovať viac pamäte, než má stránka.');
    set_language('en');
  });
});

describe('what the page keeps of a stored result', () => {
  it('keeps the refined drawing and every layout figure, and leaves the other drawings to a later read', async () => {
    const reply = JSON.stringify(rectangle_result);
    const value = await kept(reply, job_result_plan('rectangles', 'refined'), 3);
    const whole = JSON.parse(reply);
    expect(value.refined.sheets).toEqual(whole.refined.sheets);
    expect(value.refined.cut_plans).toEqual(whole.refined.cut_plans);
    for (const [i, b] of value.baselines.entries()) {
      expect(b.sheets).toEqual([]);
      expect(b.cut_plans).toEqual([]);
      expect(b.metrics).toEqual(whole.baselines[i].metrics);
      expect(b.decoder).toBe(whole.baselines[i].decoder);
      expect(is_read_in_part(b)).toBe(true);
    }
    expect(is_read_in_part(value.refined)).toBe(false);
    // no view reads a layout's unplaced list, drawn or not: its count is the metrics'
    for (const l of [...value.baselines, value.baseline, value.refined]) expect(l).not.toHaveProperty('unplaced_part_ids');
    expect(value.baseline.metrics).toEqual(whole.baseline.metrics);
    // the rest of the run as it came
    for (const key of ['project_id', 'profile', 'seed', 'decoder_evaluations', 'optimality', 'refined_reusable_waste', 'consumed_remnants', 'inventory_reserved']) expect(value[key], key).toEqual(whole[key]);
    expect(drawing_unread('rectangles', value, 'refined')).toBe(false);
    expect(drawing_unread('rectangles', value, 'skyline_bottom_left')).toBe(true);
  });

  it('keeps the chosen decoder drawing in place of the refined one, and the refined one for a decoder without a baseline', async () => {
    const reply = JSON.stringify(rectangle_result);
    const skyline = await kept(reply, job_result_plan('rectangles', 'skyline_bottom_left'));
    expect(skyline.baselines.map((b: any) => b.sheets.length)).toEqual([0, 1, 0]);
    expect(skyline.baselines[1].sheets[0].placements).toHaveLength(4);
    expect(skyline.refined.sheets).toEqual([]);
    expect(drawing_unread('rectangles', skyline, 'skyline_bottom_left')).toBe(false);
    const other = await kept(reply, job_result_plan('rectangles', 'tree_packer'));
    expect(other.refined.sheets[0].placements).toHaveLength(8);
    expect(drawing_unread('rectangles', other, 'tree_packer')).toBe(false);
  });

  it('keeps the first errors of a layout, with the count and verdict of all of them', async () => {
    const missing = Array.from({ length: kept_validation_errors + 5 }, (_, i) => `part instance brace#${i} is missing`);
    const short = { ...rectangle_result, refined: rectangle_layout('refined', 0, missing) };
    const value = await kept(JSON.stringify(short), job_result_plan('rectangles', 'refined'), 997);
    expect(value.refined.validation.errors).toEqual(missing.slice(0, kept_validation_errors));
    expect(value.refined.validation.error_count).toBe(missing.length);
    expect(short_of_parts_only(value.refined.validation)).toBe(true);
    // one other fault past the kept ones still tells
    const mixed = { ...rectangle_result, refined: rectangle_layout('refined', 0, [...missing, 'placement overlaps brace#1']) };
    expect(short_of_parts_only((await kept(JSON.stringify(mixed), job_result_plan('rectangles', 'refined'))).refined.validation)).toBe(false);
  });

  it.each([
    ['refined', 'refined'],
    ['baseline', 'baseline'],
    ['tree_packer', 'tree_packer'],
  ])('keeps the %s polygon drawing and of each analysis its waste figures', async (drawn, member) => {
    const layout = (decoder: string) => ({ project_id: 'p', decoder, sheets: [{ sheet_index: 0, placements: [{ part_instance_id: `${decoder}#1` }] }], unplaced_part_ids: ['x#2'], metrics: { placed_part_count: 1 }, validation: { valid: true, errors: [] } });
    const analysis = { sheets: [{ a: 1 }], parts: [{ b: 2 }], contacts: [1, 2], waste: { reusable_area_score_twice: '7' } };
    const reply = JSON.stringify({ project_id: 'p', baseline: layout('baseline'), refined: layout('refined'), baseline_analysis: analysis, refined_analysis: analysis, tree_packer: { result: layout('tree_packer'), analysis, runtime_ms: 3 }, cancelled: false });
    const value = await kept(reply, job_result_plan('polygons', drawn), 11);
    const drawn_layout = member === 'tree_packer' ? value.tree_packer.result : value[member];
    expect(drawn_layout.sheets[0].placements[0].part_instance_id).toBe(`${member}#1`);
    for (const l of [value.baseline, value.refined, value.tree_packer.result]) {
      // no view reads a layout's unplaced list: its count is the metrics'
      expect(l).not.toHaveProperty('unplaced_part_ids');
      expect(l.metrics).toEqual({ placed_part_count: 1 });
      if (l !== drawn_layout) expect(l.sheets).toEqual([]);
    }
    expect(value.refined_analysis).toEqual({ waste: analysis.waste });
    expect(value.tree_packer.analysis).toEqual({ waste: analysis.waste });
    expect(value.tree_packer.runtime_ms).toBe(3);
    expect(drawing_unread('polygons', value, drawn)).toBe(false);
  });

  it.each([
    ['refined', (v: any) => v.output.refined],
    ['baseline', (v: any) => v.output.baseline],
    ['tree_packer', (v: any) => v.tree_packer.result],
  ])('keeps the order copy and of the %s box layout alone its containers and every unplaced copy', async (drawn, member) => {
    const layout = (algorithm: string) => ({ algorithm, complete: false, containers: [{ container_id: 'c', copy_index: 0, placements: [{ item: { item_id: 'b', copy_index: 0 } }] }], unplaced: [{ item_id: 'b', copy_index: 1 }], metrics: { packed_items: 1 }, validation: { valid: true, errors: [] } });
    const reply = JSON.stringify({ output: { project: default_box_project, refined: layout('refined'), baseline: layout('baseline'), runtime_ms: 5 }, tree_packer: { result: layout('treepacker_box'), runtime_ms: 2 }, tree_packer_error: null });
    const value = await kept(reply, job_result_plan('boxes', drawn), 13);
    expect(value.output.project).toEqual(default_box_project);
    const shown = member(value);
    for (const l of [value.output.refined, value.output.baseline, value.tree_packer.result]) {
      expect(l.containers, l.algorithm).toHaveLength(l === shown ? 1 : 0);
      // the "Unplaced boxes:" line reads the drawn layout's list only; the others are read again
      expect(l.unplaced, l.algorithm).toEqual(l === shown ? [{ item_id: 'b', copy_index: 1 }] : []);
      expect(l.metrics, l.algorithm).toEqual({ packed_items: 1 });
      expect(drawing_unread('boxes', value, l === value.tree_packer.result ? 'tree_packer' : l.algorithm), l.algorithm).toBe(l !== shown);
    }
  });

  it('keeps a selected run but the copies its external record holds', async () => {
    const run = { family: 'rectangles', algorithm: 'tree_packer', project: { id: 'p', unit: 'mm' }, solution: rectangle_layout('tree_packer', 2), analysis: { waste: { a: 1 }, sheets: [1] }, runtime_ms: 4, decoder_evaluations: 0, external: { status: 'ok', result: { big: true }, analysis: { big: true } } };
    const value = await kept(JSON.stringify({ ...run, solution: { ...run.solution, unplaced_part_ids: ['brace#3'] } }), selected_run_plan, 5);
    expect(value.solution.sheets).toEqual(run.solution.sheets);
    // its notice counts from the metrics; no view reads the list
    expect(value.solution).not.toHaveProperty('unplaced_part_ids');
    expect(value.solution.metrics).toEqual(run.solution.metrics);
    expect(value.analysis).toEqual({ waste: { a: 1 } });
    expect(value.external).toEqual({ status: 'ok' });
    expect(value.project).toEqual(run.project);
  });
});
