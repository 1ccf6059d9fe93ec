import { describe, expect, it } from 'vitest';
import type { BoxPlacement, BoxProject, PackedContainer } from '../src/lib/box';
import {
  box_corners,
  box_type_colour,
  boxes_through_layer,
  clip_face_to_plane,
  convex_hull,
  entrance_slab,
  inspect_box_support,
  layer_levels,
  order_faces_for_painting,
  project_scene_point,
  scene_view_box,
  shaded_colour,
  union_area,
  visible_box_faces,
  type Point3,
  type SceneFace,
} from '../src/lib/box_geometry';

const project = (over: Partial<BoxProject> = {}): BoxProject => ({
  schema_version: 1,
  problem_family: 'box_3d',
  unit: 'mm',
  id: 'p',
  entrance: 'x_max',
  items: [
    { id: 'cube', label: 'Cube', dimensions: { x: 100, y: 100, z: 100 }, quantity: 10, weight_grams: 1, orientations: ['xyz'] },
    { id: 'slab', label: 'Slab', dimensions: { x: 200, y: 100, z: 50 }, quantity: 10, weight_grams: 1, orientations: ['xyz', 'zyx'] },
  ],
  containers: [{ id: 'c', dimensions: { x: 1200, y: 800, z: 1000 }, quantity: 1, cost_micros: 1, max_weight_grams: 0 }],
  ...over,
});

let copy = 0;
const put = (item_id: string, x: number, y: number, z: number, orientation = 'xyz'): BoxPlacement => ({ item: { item_id, copy_index: copy++ }, orientation, origin: { x, y, z } });
const container = (...placements: BoxPlacement[]): PackedContainer => ({ container_id: 'c', copy_index: 0, placements });

describe('projection and visible faces', () => {
  it('projects the three orthographic views and the rotated oblique one', () => {
    const p = { x: 10, y: 20, z: 30 };
    expect(project_scene_point(p, 'top', 0)).toEqual({ X: 10, Y: 20, depth: 30 });
    expect(project_scene_point(p, 'front', 0)).toEqual({ X: 10, Y: -30, depth: 20 });
    expect(project_scene_point(p, 'side', 0)).toEqual({ X: 20, Y: -30, depth: 10 });
    const iso = project_scene_point(p, 'isometric', 0);
    expect(iso.X).toBeCloseTo(10);
    expect(iso.Y).toBeCloseTo(0.45 * 20 - 0.85 * 30);
    expect(iso.depth).toBeCloseTo(0.85 * 20 + 0.45 * 30);
    const turned = project_scene_point(p, 'isometric', 90);
    expect(turned.X).toBeCloseTo(-20);
    expect(turned.depth).toBeCloseTo(0.85 * 10 + 0.45 * 30);
  });

  it('draws the sides that face the camera at each rotation and the top always', () => {
    const boxes = [put('cube', 0, 0, 0)];
    const sides = (deg: number) => visible_box_faces(project(), boxes, 'isometric', (deg * Math.PI) / 180).map((f) => [f.axis, f.vertices[0][f.axis], f.shade]);
    expect(sides(0)).toEqual([['x', 100, 0.78], ['y', 100, 0.9], ['z', 100, 1]]);
    expect(sides(270)).toEqual([['x', 0, 0.78], ['y', 0, 0.9], ['z', 100, 1]]);
    expect(sides(135).map((s) => s[1])).toEqual([100, 0, 100]);
    expect(visible_box_faces(project(), boxes, 'top', 0).map((f) => f.axis)).toEqual(['z']);
    expect(visible_box_faces(project(), boxes, 'front', 0).map((f) => [f.axis, f.vertices[0].y])).toEqual([['y', 100]]);
    expect(visible_box_faces(project(), boxes, 'side', 0).map((f) => [f.axis, f.vertices[0].x])).toEqual([['x', 100]]);
  });

  it('uses the oriented size and leaves out unknown box types', () => {
    const faces = visible_box_faces(project(), [put('slab', 0, 0, 0, 'zyx'), put('ghost', 0, 0, 0)], 'top', 0);
    expect(faces).toHaveLength(1);
    expect(faces[0].vertices).toEqual([
      { x: 0, y: 0, z: 200 },
      { x: 50, y: 0, z: 200 },
      { x: 50, y: 100, z: 200 },
      { x: 0, y: 100, z: 200 },
    ]);
    expect(faces[0].id).toMatch(/^slab:\d+$/);
  });

  it('colours a box type by its id and shades its faces', () => {
    expect(box_type_colour('')).toBe('#66b5a4');
    expect(box_type_colour('a')).toBe(['#66b5a4', '#e5b66c', '#91a7d7', '#c991a9', '#a3b875', '#80bacb'][97 % 6]);
    // 'a' (97) and 'g' (103) differ by 6: the same palette entry
    expect(box_type_colour('g')).toBe(box_type_colour('a'));
    // a character beyond the Basic Multilingual Plane counts once, by its first code unit
    expect(box_type_colour('\u{1F600}')).toBe(['#66b5a4', '#e5b66c', '#91a7d7', '#c991a9', '#a3b875', '#80bacb'][0xd83d % 6]);
    expect(shaded_colour('#66b5a4', 1)).toBe('rgb(102,181,164)');
    expect(shaded_colour('#66b5a4', 0.78)).toBe('rgb(80,141,128)');
    expect(shaded_colour('#010101', 0.5)).toBe('rgb(1,1,1)');
  });
});

describe('clipping and painting order', () => {
  const square: Point3[] = [
    { x: 0, y: 0, z: 0 },
    { x: 10, y: 0, z: 0 },
    { x: 10, y: 0, z: 10 },
    { x: 0, y: 0, z: 10 },
  ];

  it('clips a face at a plane, keeping either side and landing exactly on it', () => {
    expect(clip_face_to_plane(square, 'x', 4, 'lower')).toEqual([
      { x: 0, y: 0, z: 0 },
      { x: 4, y: 0, z: 0 },
      { x: 4, y: 0, z: 10 },
      { x: 0, y: 0, z: 10 },
    ]);
    expect(clip_face_to_plane(square, 'x', 4, 'upper')).toEqual([
      { x: 4, y: 0, z: 0 },
      { x: 10, y: 0, z: 0 },
      { x: 10, y: 0, z: 10 },
      { x: 4, y: 0, z: 10 },
    ]);
    expect(clip_face_to_plane(square, 'z', 20, 'lower')).toEqual(square);
    expect(clip_face_to_plane(square, 'z', 20, 'upper')).toEqual([]);
  });

  const face = (name: string, axis: 'x' | 'y' | 'z', vertices: Point3[]): SceneFace => ({ id: name, item: { item_id: name, copy_index: 0 }, vertices, original: vertices, axis, color: '#000000', shade: 1 });

  it('splits at the median plane of the axis with most planes and paints far to near', () => {
    // two x-faces at x 0 and 20, one z-face spanning x 0..30: the x axis has the most planes
    const a = face('a', 'x', [{ x: 0, y: 0, z: 0 }, { x: 0, y: 10, z: 0 }, { x: 0, y: 10, z: 10 }, { x: 0, y: 0, z: 10 }]);
    const b = face('b', 'x', [{ x: 20, y: 0, z: 0 }, { x: 20, y: 10, z: 0 }, { x: 20, y: 10, z: 10 }, { x: 20, y: 0, z: 10 }]);
    const floor = face('f', 'z', [{ x: 0, y: 0, z: 5 }, { x: 30, y: 0, z: 5 }, { x: 30, y: 10, z: 5 }, { x: 0, y: 10, z: 5 }]);
    // side view: depth grows with x, so x = 0 is far
    const order = order_faces_for_painting([b, floor, a], 'side', 0);
    // split at x = 20 (index 1 of [0, 20]): the floor is cut into 0..20 and 20..30
    expect(order.map((f) => f.id)).toEqual(['a', 'f', 'b', 'f']);
    const pieces = order.filter((f) => f.id === 'f');
    expect(pieces[0].vertices.map((v) => v.x).sort((p, q) => p - q)).toEqual([0, 0, 20, 20]);
    expect(pieces[1].vertices.map((v) => v.x).sort((p, q) => p - q)).toEqual([20, 20, 30, 30]);
    expect(pieces.every((p) => p.original === floor.original)).toBe(true);
    // viewed from the other side (rotation 270: x gain negative) the order reverses along x
    expect(order_faces_for_painting([b, floor, a], 'isometric', 270).map((f) => f.id)).toEqual(['f', 'b', 'f', 'a']);
  });

  it('paints a stack bottom to top from above and keeps every face of a grid', () => {
    const p = project();
    const boxes = [put('cube', 0, 0, 100), put('cube', 0, 0, 0), put('cube', 100, 0, 0), put('cube', 0, 100, 0)];
    const top = order_faces_for_painting(visible_box_faces(p, boxes, 'top', 0), 'top', 0);
    expect(top.map((f) => f.vertices[0].z)).toEqual([100, 100, 100, 200]);
    const faces = visible_box_faces(p, boxes, 'isometric', (35 * Math.PI) / 180);
    const ordered = order_faces_for_painting(faces, 'isometric', 35);
    expect(new Set(ordered.map((f) => f.original))).toEqual(new Set(faces.map((f) => f.original)));
    // the hidden top of the lower box is painted before every face of the box standing on it
    const upper = `cube:${boxes[0].item.copy_index}`;
    const lower = `cube:${boxes[1].item.copy_index}`;
    const hidden = ordered.findIndex((f) => f.id === lower && f.axis === 'z');
    const first_upper = ordered.findIndex((f) => f.id === upper);
    expect(hidden).toBeGreaterThanOrEqual(0);
    expect(hidden).toBeLessThan(first_upper);
  });

  it('frames the container alone, whatever the boxes', () => {
    const [x, y, w, h] = scene_view_box({ x: 1200, y: 800, z: 1000 }, 'top', 0);
    [x, y, w, h].forEach((v, i) => expect(v).toBeCloseTo([-84, -84, 1368, 968][i]));
  });
});

describe('entrance slab and layers', () => {
  const D = { x: 1200, y: 800, z: 1000 };

  it('measures the free depth across the entrance wall', () => {
    const c = container(put('slab', 800, 0, 0), put('cube', 0, 0, 0));
    const slab = entrance_slab(project(), c, D)!;
    expect(slab.depth).toBe(200);
    expect(slab.volume).toBe(200 * 800 * 1000);
    expect(slab.floor).toEqual([
      { x: 1000, y: 0, z: 0 },
      { x: 1200, y: 0, z: 0 },
      { x: 1200, y: 800, z: 0 },
      { x: 1000, y: 800, z: 0 },
    ]);
    expect(slab.face).toEqual([1, 2, 6, 5]);
    const low = entrance_slab(project({ entrance: 'y_min' }), container(put('cube', 0, 300, 0)), D)!;
    expect([low.depth, low.volume, low.face]).toEqual([300, 1200 * 300 * 1000, [0, 1, 5, 4]]);
  });

  it('gives an empty container a slab as deep as the container and a legacy order none', () => {
    for (const entrance of ['x_max', 'x_min', 'y_max', 'y_min']) {
      const slab = entrance_slab(project({ entrance }), container(), D)!;
      expect(slab.volume).toBe(1200 * 800 * 1000);
    }
    expect(entrance_slab(project({ entrance: undefined }), container(), D)).toBeNull();
  });

  it('shows whole boxes through a layer', () => {
    const c = container(put('cube', 0, 0, 0), put('cube', 0, 0, 400), put('slab', 0, 0, 800), put('cube', 500, 0, 0));
    expect(layer_levels(c)).toEqual([0, 400, 800]);
    expect(boxes_through_layer(c, 400).map((p) => p.origin.z)).toEqual([0, 400, 0]);
    expect(boxes_through_layer(c, 'all')).toHaveLength(4);
  });
});

describe('base-support inspection', () => {
  it('passes a box on the floor and skips the check without a rule', () => {
    const on_floor = put('cube', 0, 0, 0);
    expect(inspect_box_support(project(), container(on_floor), on_floor)).toEqual({ percent: 100, centerInside: true, floor: true, accepted: true });
    expect(inspect_box_support(project({ support: { mode: 'none' } }), container(on_floor), on_floor)).toBeNull();
  });

  it('fails half a footprint under partial base 50 % because the centre sits on the hull edge', () => {
    const below = put('cube', 0, 0, 0);
    const above = put('cube', 50, 0, 100);
    const r = inspect_box_support(project({ support: { mode: 'partial_base', minimum_area_percent: 50 } }), container(below, above), above)!;
    expect(r.percent).toBe(50);
    expect(r.centerInside).toBe(false);
    expect(r.accepted).toBe(false);
    expect(r.floor).toBe(false);
  });

  it('adds supports that together cover the base, and a 1 mm gap fails full base', () => {
    const slab_on = (x: number) => put('slab', x, 0, 0);
    const left = put('cube', 0, 0, 50);
    const right = put('cube', 100, 0, 50);
    const top = put('slab', 0, 0, 150);
    const full = inspect_box_support(project(), container(slab_on(0), left, right, top), top)!;
    expect([full.percent, full.centerInside, full.accepted]).toEqual([100, true, true]);
    const gap_right = put('cube', 101, 0, 50);
    const gapped = inspect_box_support(project(), container(slab_on(0), left, gap_right, top), top)!;
    expect(gapped.percent).toBeCloseTo(99.5);
    expect(gapped.accepted).toBe(false);
  });

  it('ignores a box whose top is 1 mm below the base', () => {
    const below = put('cube', 0, 0, 0);
    const above = put('cube', 0, 0, 101);
    const r = inspect_box_support(project(), container(below, above), above)!;
    expect([r.percent, r.centerInside, r.accepted]).toEqual([0, false, false]);
  });

  it('measures overlapping supports once and builds a strict hull', () => {
    expect(union_area([{ x0: 0, x1: 10, y0: 0, y1: 10 }, { x0: 5, x1: 15, y0: 5, y1: 15 }])).toBe(175);
    expect(
      convex_hull([
        [0, 0],
        [10, 0],
        [5, 0],
        [10, 10],
        [0, 10],
        [5, 5],
        [0, 0],
      ]),
    ).toEqual([
      [0, 0],
      [10, 0],
      [10, 10],
      [0, 10],
    ]);
  });
});

describe('box corners', () => {
  it('lists the bottom ring then the top ring', () => {
    expect(box_corners({ x: 1, y: 2, z: 3 }, { x: 10, y: 20, z: 30 }).map((p) => [p.x, p.y, p.z])).toEqual([
      [1, 2, 3],
      [11, 2, 3],
      [11, 22, 3],
      [1, 22, 3],
      [1, 2, 33],
      [11, 2, 33],
      [11, 22, 33],
      [1, 22, 33],
    ]);
  });
});
