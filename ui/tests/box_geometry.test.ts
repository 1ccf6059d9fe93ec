import { describe, expect, it } from 'vitest';
import type { BoxPlacement, BoxProject, PackedContainer } from '../src/lib/box';
import {
  box_corners,
  box_type_colour,
  boxes_through_layer,
  clip_face_to_plane,
  convex_hull,
  covered_faces,
  entrance_slab,
  face_bits,
  face_pieces,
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

describe('faces their neighbours cover', () => {
  const { top, x_max, x_min, y_max, y_min } = face_bits;
  const cubes = (...at: [number, number, number][]) => at.map(([x, y, z]) => put('cube', x, y, z));

  it.each([
    ['two cubes side by side along x cover the faces they share', cubes([0, 0, 0], [100, 0, 0]), [x_max, x_min]],
    ['a cube on a cube covers its top', cubes([0, 0, 0], [0, 0, 100]), [top, 0]],
    ['side by side along y', cubes([0, 0, 0], [0, 100, 0]), [y_max, y_min]],
    ['a 1 mm gap covers nothing', cubes([0, 0, 0], [101, 0, 0]), [0, 0]],
    ['a neighbour half as tall is covered, and covers nothing', [put('cube', 0, 0, 0), put('slab', 100, 0, 0)], [0, x_min]],
    ['a neighbour shifted by 1 mm covers neither', cubes([0, 0, 0], [100, 1, 0]), [0, 0]],
    ['an unknown box type covers nothing', [put('cube', 0, 0, 0), put('ghost', 100, 0, 0)], [0, 0]],
  ])('%s', (_, boxes, expected) => {
    expect([...covered_faces(project(), boxes)]).toEqual(expected);
  });

  it('adds up the neighbours that cover a face together, and nothing where boxes overlap', () => {
    // two slabs (200 × 100 × 50) on top of each other beside a cube: they cover its x-max side together
    const together = [put('cube', 0, 0, 0), put('slab', 100, 0, 0), put('slab', 100, 0, 50)];
    expect(covered_faces(project(), together)[0]).toBe(x_max);
    // a face covered only by boxes that overlap each other stays: the layout is not trusted there
    const overlapping = [put('cube', 0, 0, 0), put('cube', 100, 0, 0), put('cube', 100, 50, 0)];
    expect(covered_faces(project(), overlapping)[0] & x_max).toBe(0);
  });

  // a 3 × 3 × 3 block of cubes: the centre shows no face, and each view draws the outer faces only
  const block: BoxPlacement[] = [];
  for (let z = 0; z < 3; z += 1) for (let y = 0; y < 3; y += 1) for (let x = 0; x < 3; x += 1) block.push(put('cube', 100 * x, 100 * y, 100 * z));
  const centre = `cube:${block[13].item.copy_index}`;

  it.each([
    ['top', 0, 9],
    ['front', 0, 9],
    ['side', 0, 9],
    ['isometric', 35, 27],
    ['isometric', 215, 27],
  ])('a box inside a shell of others is not drawn in the %s view at %i degrees', (view, degrees, count) => {
    const hidden = covered_faces(project(), block);
    expect(hidden[13]).toBe(top | x_max | x_min | y_max | y_min);
    const faces = visible_box_faces(project(), block, view, (degrees * Math.PI) / 180, hidden);
    expect(faces).toHaveLength(count);
    expect(faces.some((f) => f.id === centre)).toBe(false);
  });

  // Sample points of every face a view could show; a point from which the line towards the camera
  // meets no box is seen, and its face must still be drawn.
  it('leaves every face a camera can see in each view, on a generated packing', async () => {
    // @ts-expect-error the bench's generator is plain JavaScript
    const { box_packing } = await import('../browser/box_packings.mjs');
    const { project: order, result } = box_packing(250) as { project: BoxProject; result: { containers: PackedContainer[] } };
    const boxes = result.containers[0].placements.slice(0, 160);
    const hidden = covered_faces(order, boxes);
    const size = (p: BoxPlacement) => {
      const item = order.items.find((i) => i.id === p.item.item_id)!;
      return p.orientation === 'yxz' ? { x: item.dimensions.y, y: item.dimensions.x, z: item.dimensions.z } : item.dimensions;
    };
    const solids = boxes.map((p) => ({ o: p.origin, s: size(p) }));
    const blocked = (p: Point3, d: Point3) =>
      solids.some(({ o, s }) => {
        let t0 = 0;
        let t1 = Infinity;
        for (const a of ['x', 'y', 'z'] as const) {
          if (d[a] === 0) {
            if (p[a] <= o[a] || p[a] >= o[a] + s[a]) return false;
            continue;
          }
          const ta = (o[a] - p[a]) / d[a];
          const tb = (o[a] + s[a] - p[a]) / d[a];
          t0 = Math.max(t0, Math.min(ta, tb));
          t1 = Math.min(t1, Math.max(ta, tb));
        }
        return t0 < t1;
      });
    let seen = 0;
    for (const [view, degrees] of [['top', 0], ['front', 0], ['side', 0], ['isometric', 35], ['isometric', 125], ['isometric', 215], ['isometric', 305]] as const) {
      const r = (degrees * Math.PI) / 180;
      const towards: Point3 = view === 'top' ? { x: 0, y: 0, z: 1 } : view === 'front' ? { x: 0, y: 1, z: 0 } : view === 'side' ? { x: 1, y: 0, z: 0 } : { x: 0.85 * Math.sin(r), y: 0.85 * Math.cos(r), z: 0.45 };
      const drawn = new Set(visible_box_faces(order, boxes, view, r, hidden).map((f) => `${f.id}/${f.axis}`));
      for (const face of visible_box_faces(order, boxes, view, r)) {
        const [u, v] = (['x', 'y', 'z'] as const).filter((a) => a !== face.axis);
        const lo = { u: Math.min(...face.original.map((p) => p[u])), v: Math.min(...face.original.map((p) => p[v])) };
        const hi = { u: Math.max(...face.original.map((p) => p[u])), v: Math.max(...face.original.map((p) => p[v])) };
        // off the millimetre grid, so no line runs along the seam of two boxes
        for (const fu of [0.137, 0.491, 0.863]) {
          for (const fv of [0.137, 0.491, 0.863]) {
            const p = { ...face.original[0] };
            p[u] = lo.u + fu * (hi.u - lo.u);
            p[v] = lo.v + fv * (hi.v - lo.v);
            if (blocked(p, towards)) continue;
            seen += 1;
            expect(drawn.has(`${face.id}/${face.axis}`)).toBe(true);
          }
        }
      }
    }
    expect(seen).toBeGreaterThan(100);
  });
});

describe('face pieces', () => {
  const face = (vertices: Point3[], original: Point3[]): SceneFace => ({ id: 'a:0', item: { item_id: 'a', copy_index: 0 }, vertices, original, axis: 'z', color: '#66b5a4', shade: 0.9 });
  const whole: Point3[] = [
    { x: 0, y: 0, z: 5 },
    { x: 30, y: 0, z: 5 },
    { x: 30, y: 10, z: 5 },
    { x: 0, y: 10, z: 5 },
  ];

  it('draws a whole face as its outlined polygon and a piece with its outline along the face edges only', () => {
    const [one] = face_pieces([face(whole, whole)], 'top', 0);
    expect(one).toEqual({ id: 'a:0', item: { item_id: 'a', copy_index: 0 }, points: '0,0 30,0 30,10 0,10', fill: shaded_colour('#66b5a4', 0.9), edges: null });
    // the middle third: its two cut sides carry no outline
    const middle = clip_face_to_plane(clip_face_to_plane(whole, 'x', 10, 'upper'), 'x', 20, 'lower');
    expect(face_pieces([face(middle, whole)], 'top', 0)[0].edges).toBe('M20,10 L10,10 M10,0 L20,0');
    // the left third keeps three sides of the outline in one run
    const left = clip_face_to_plane(whole, 'x', 10, 'lower');
    expect(face_pieces([face(left, whole)], 'top', 0)[0].edges).toBe('M10,10 L0,10 L0,0 L10,0');
  });

  it('projects as the scene does, to a hundredth', () => {
    const [one] = face_pieces([face(whole, whole)], 'isometric', 35);
    const expected = whole.map((p) => project_scene_point(p, 'isometric', 35)).map((p) => `${Math.round(p.X * 100) / 100},${Math.round(p.Y * 100) / 100}`);
    expect(one.points).toBe(expected.join(' '));
  });
});
