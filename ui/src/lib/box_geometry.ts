// The packing viewer's geometry: projections of the container frame, the visible faces of the
// boxes and their painting order (no depth buffer: faces are split at axis-aligned planes and
// painted far to near), the free slab at the entrance and the base-support check of one box.
import { oriented_box_dimensions, support_mode, type BoxPlacement, type BoxProject, type Dimensions3, type ItemRef, type PackedContainer } from './box';

export type Axis = 'x' | 'y' | 'z';
export type CameraView = 'isometric' | 'top' | 'front' | 'side';

export interface Point3 {
  x: number;
  y: number;
  z: number;
}

export interface ScenePoint {
  X: number;
  Y: number;
  depth: number;
}

export interface SceneFace {
  id: string;
  item: ItemRef;
  vertices: Point3[];
  original: Point3[];
  axis: Axis;
  color: string;
  shade: number;
}

export interface EntranceSlab {
  depth: number;
  volume: number;
  floor: Point3[];
  face: number[];
}

export interface SupportInspection {
  percent: number;
  centerInside: boolean;
  floor: boolean;
  accepted: boolean;
}

export function box_corners(o: Point3, s: Dimensions3): Point3[] {
  const bottom = [
    { x: o.x, y: o.y },
    { x: o.x + s.x, y: o.y },
    { x: o.x + s.x, y: o.y + s.y },
    { x: o.x, y: o.y + s.y },
  ];
  return [...bottom.map((p) => ({ ...p, z: o.z })), ...bottom.map((p) => ({ ...p, z: o.z + s.z }))];
}

export function placement_size(project: BoxProject, placement: BoxPlacement): Dimensions3 | null {
  const item = project.items.find((i) => i.id === placement.item.item_id);
  return item ? oriented_box_dimensions(item.dimensions, placement.orientation) : null;
}

export function placement_corners(project: BoxProject, placement: BoxPlacement): Point3[] | null {
  const size = placement_size(project, placement);
  return size ? box_corners(placement.origin, size) : null;
}

export const face_corners = {
  top: [4, 5, 6, 7],
  x_max: [1, 2, 6, 5],
  x_min: [0, 3, 7, 4],
  y_max: [3, 2, 6, 7],
  y_min: [0, 1, 5, 4],
} as const;
type FaceName = keyof typeof face_corners;

export function project_scene_point(p: Point3, view: string, rotation: number): ScenePoint {
  if (view === 'top') return { X: p.x, Y: p.y, depth: p.z };
  if (view === 'front') return { X: p.x, Y: -p.z, depth: p.y };
  if (view === 'side') return { X: p.y, Y: -p.z, depth: p.x };
  const r = (rotation * Math.PI) / 180;
  const u = p.x * Math.cos(r) - p.y * Math.sin(r);
  const v = p.x * Math.sin(r) + p.y * Math.cos(r);
  return { X: u, Y: 0.45 * v - 0.85 * p.z, depth: 0.85 * v + 0.45 * p.z };
}

const palette = ['#66b5a4', '#e5b66c', '#91a7d7', '#c991a9', '#a3b875', '#80bacb'];

export function box_type_colour(item_id: string): string {
  let h = 0;
  for (const character of item_id) h = (Math.imul(h, 31) + character.charCodeAt(0)) >>> 0;
  return palette[h % palette.length];
}

export function shaded_colour(colour: string, shade: number): string {
  const channel = (i: number) => Math.floor(parseInt(colour.slice(1 + 2 * i, 3 + 2 * i), 16) * shade + 0.5);
  return `rgb(${channel(0)},${channel(1)},${channel(2)})`;
}

function face_list(view: string, r: number): [Axis, FaceName, number][] {
  if (view === 'top') return [['z', 'top', 1]];
  if (view === 'front') return [['y', 'y_max', 0.9]];
  if (view === 'side') return [['x', 'x_max', 0.78]];
  return [
    ['x', Math.sin(r) >= 0 ? 'x_max' : 'x_min', 0.78],
    ['y', Math.cos(r) >= 0 ? 'y_max' : 'y_min', 0.9],
    ['z', 'top', 1],
  ];
}

// `rotation_radians` as the faces' choice needs it; the drawing itself works in degrees.
export function visible_box_faces(project: BoxProject, boxes: ReadonlyArray<BoxPlacement>, view: string, rotation_radians: number): SceneFace[] {
  const list = face_list(view, rotation_radians);
  const dimensions = new Map<string, Dimensions3>();
  for (const item of project.items) if (!dimensions.has(item.id)) dimensions.set(item.id, item.dimensions);
  const colours = new Map<string, string>();
  const faces: SceneFace[] = [];
  for (const placement of boxes) {
    const item_id = placement.item.item_id;
    const d = dimensions.get(item_id);
    if (!d) continue;
    const corners = box_corners(placement.origin, oriented_box_dimensions(d, placement.orientation));
    let colour = colours.get(item_id);
    if (colour === undefined) {
      colour = box_type_colour(item_id);
      colours.set(item_id, colour);
    }
    const id = `${item_id}:${placement.item.copy_index}`;
    for (const [axis, name, shade] of list) {
      const indices = face_corners[name];
      const vertices: Point3[] = [];
      const original: Point3[] = [];
      for (const i of indices) {
        const c = corners[i];
        vertices.push({ x: c.x, y: c.y, z: c.z });
        original.push({ x: c.x, y: c.y, z: c.z });
      }
      faces.push({ id, item: placement.item, vertices, original, axis, color: colour, shade });
    }
  }
  return faces;
}

export function clip_face_to_plane(polygon: ReadonlyArray<Point3>, axis: Axis, s: number, side: 'lower' | 'upper'): Point3[] {
  const inside = (p: Point3) => (side === 'lower' ? p[axis] <= s : p[axis] >= s);
  const out: Point3[] = [];
  for (let i = 0; i < polygon.length; i += 1) {
    const P = polygon[i];
    const Q = polygon[(i + 1) % polygon.length];
    const pin = inside(P);
    if (pin) out.push(P);
    if (pin !== inside(Q)) {
      const t = (s - P[axis]) / (Q[axis] - P[axis]);
      const cut = { x: P.x + t * (Q.x - P.x), y: P.y + t * (Q.y - P.y), z: P.z + t * (Q.z - P.z) };
      cut[axis] = s;
      out.push(cut);
    }
  }
  return out;
}

export function depth_gains(view: string, rotation: number): Record<Axis, number> {
  if (view === 'top') return { x: 0, y: 0, z: 1 };
  if (view === 'front') return { x: 0, y: 1, z: 0 };
  if (view === 'side') return { x: 1, y: 0, z: 0 };
  const r = (rotation * Math.PI) / 180;
  return { x: 0.85 * Math.sin(r), y: 0.85 * Math.cos(r), z: 0.45 };
}

const axes: ReadonlyArray<Axis> = ['x', 'y', 'z'];

// The sorted distinct plane coordinates of the faces perpendicular to `axis`: a typed-array sort,
// as this runs on every level of the painting order for every face.
function distinct_planes(list: ReadonlyArray<SceneFace>, axis: Axis): number[] {
  let count = 0;
  for (const f of list) if (f.axis === axis) count += 1;
  const values = new Float64Array(count);
  let i = 0;
  for (const f of list) if (f.axis === axis) values[i++] = f.vertices[0][axis];
  values.sort();
  const out: number[] = [];
  for (let k = 0; k < values.length; k += 1) if (k === 0 || values[k] !== values[k - 1]) out.push(values[k]);
  return out;
}

export function order_faces_for_painting(faces: ReadonlyArray<SceneFace>, view: string, rotation: number): SceneFace[] {
  const gain = depth_gains(view, rotation);
  const out: SceneFace[] = [];
  const paint = (list: SceneFace[]) => {
    if (list.length === 0) return;
    let chosen: Axis = 'x';
    let planes: number[] = [];
    for (const axis of axes) {
      const distinct = distinct_planes(list, axis);
      if (distinct.length > planes.length) {
        chosen = axis;
        planes = distinct;
      }
    }
    // Every face lies on a plane of its own axis, so a non-empty list always has one.
    const s = planes[Math.floor(planes.length / 2)];
    const lower: SceneFace[] = [];
    const on: SceneFace[] = [];
    const upper: SceneFace[] = [];
    for (const face of list) {
      let lo = Infinity;
      let hi = -Infinity;
      for (const v of face.vertices) {
        lo = Math.min(lo, v[chosen]);
        hi = Math.max(hi, v[chosen]);
      }
      if (lo === s && hi === s) on.push(face);
      else if (hi <= s) lower.push(face);
      else if (lo >= s) upper.push(face);
      else {
        lower.push({ ...face, vertices: clip_face_to_plane(face.vertices, chosen, s, 'lower') });
        upper.push({ ...face, vertices: clip_face_to_plane(face.vertices, chosen, s, 'upper') });
      }
    }
    if (gain[chosen] >= 0) {
      paint(lower);
      out.push(...on);
      paint(upper);
    } else {
      paint(upper);
      out.push(...on);
      paint(lower);
    }
  };
  paint([...faces]);
  return out;
}

const entrance_faces: Readonly<Record<string, number[]>> = {
  x_min: [0, 3, 7, 4],
  x_max: [1, 2, 6, 5],
  y_min: [0, 1, 5, 4],
  y_max: [3, 2, 6, 7],
};

export function entrance_slab(project: BoxProject, container: PackedContainer, D: Dimensions3): EntranceSlab | null {
  const code = project.entrance;
  if (typeof code !== 'string' || !Object.prototype.hasOwnProperty.call(entrance_faces, code)) return null;
  const a: Axis = code.startsWith('x') ? 'x' : 'y';
  const low = code.endsWith('min');
  const coordinates: number[] = [];
  for (const placement of container.placements) {
    const corners = placement_corners(project, placement);
    if (corners) for (const c of corners) coordinates.push(c[a]);
  }
  const start = { x: 0, y: 0, z: 0 };
  const size = { ...D };
  let depth: number;
  if (low) {
    const b = Math.min(D[a], ...coordinates);
    size[a] = b;
    depth = b;
  } else {
    const b = Math.max(0, ...coordinates);
    start[a] = b;
    size[a] = D[a] - b;
    depth = D[a] - b;
  }
  return { depth, volume: size.x * size.y * size.z, floor: box_corners(start, size).slice(0, 4), face: entrance_faces[code] };
}

interface Rect {
  x0: number;
  x1: number;
  y0: number;
  y1: number;
}

export function union_area(rects: ReadonlyArray<Rect>): number {
  const xs = [...new Set(rects.flatMap((r) => [r.x0, r.x1]))].sort((a, b) => a - b);
  let area = 0;
  for (let i = 0; i + 1 < xs.length; i += 1) {
    const left = xs[i];
    const right = xs[i + 1];
    const spans = rects.filter((r) => r.x0 <= left && r.x1 >= right).map((r) => [r.y0, r.y1]).sort((a, b) => a[0] - b[0]);
    let end = 0;
    let length = 0;
    for (const [a, b] of spans) {
      length += Math.max(0, b - Math.max(a, end));
      end = Math.max(end, b);
    }
    area += (right - left) * length;
  }
  return area;
}

type P2 = [number, number];
const cross = (o: P2, a: P2, b: P2) => (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);

export function convex_hull(points: ReadonlyArray<P2>): P2[] {
  const sorted = [...points].sort((p, q) => p[0] - q[0] || p[1] - q[1]).filter((p, i, all) => i === 0 || p[0] !== all[i - 1][0] || p[1] !== all[i - 1][1]);
  if (sorted.length < 3) return sorted;
  const chain = (list: P2[]) => {
    const kept: P2[] = [];
    for (const p of list) {
      while (kept.length >= 2 && cross(kept[kept.length - 2], kept[kept.length - 1], p) <= 0) kept.pop();
      kept.push(p);
    }
    kept.pop();
    return kept;
  };
  return [...chain(sorted), ...chain([...sorted].reverse())];
}

export function inspect_box_support(project: BoxProject, container: PackedContainer, selected: BoxPlacement): SupportInspection | null {
  const mode = support_mode(project);
  if (mode === 'none') return null;
  const S = placement_size(project, selected);
  if (!S) return null;
  const O = selected.origin;
  if (O.z === 0) return { percent: 100, centerInside: true, floor: true, accepted: true };
  const rects: Rect[] = [];
  for (const other of container.placements) {
    const size = placement_size(project, other);
    if (!size || other.origin.z + size.z !== O.z) continue;
    const r = {
      x0: Math.max(other.origin.x, O.x),
      x1: Math.min(other.origin.x + size.x, O.x + S.x),
      y0: Math.max(other.origin.y, O.y),
      y1: Math.min(other.origin.y + size.y, O.y + S.y),
    };
    if (r.x1 - r.x0 > 0 && r.y1 - r.y0 > 0) rects.push(r);
  }
  const A = union_area(rects);
  const hull = convex_hull(rects.flatMap((r): P2[] => [[r.x0, r.y0], [r.x1, r.y0], [r.x1, r.y1], [r.x0, r.y1]]));
  const centre: P2 = [O.x + S.x / 2, O.y + S.y / 2];
  const centerInside = hull.length >= 3 && hull.every((p, i) => cross(p, hull[(i + 1) % hull.length], centre) > 0);
  const base = S.x * S.y;
  const required = mode === 'partial_base' ? Number(project.support?.minimum_area_percent) : 100;
  const accepted = A * 100 >= base * required && (mode !== 'partial_base' || centerInside);
  return { percent: (A * 100) / base, centerInside, floor: false, accepted };
}

// The boxes through one layer: whole boxes that start at or below it.
export function boxes_through_layer(container: PackedContainer, layer: 'all' | number): BoxPlacement[] {
  return layer === 'all' ? container.placements : container.placements.filter((p) => p.origin.z <= layer);
}

export function layer_levels(container: PackedContainer): number[] {
  return [...new Set(container.placements.map((p) => p.origin.z))].sort((a, b) => a - b);
}

export function scene_view_box(D: Dimensions3, view: string, rotation: number): [number, number, number, number] {
  const projected = box_corners({ x: 0, y: 0, z: 0 }, D).map((p) => project_scene_point(p, view, rotation));
  const xs = projected.map((p) => p.X);
  const ys = projected.map((p) => p.Y);
  const minX = Math.min(...xs);
  const minY = Math.min(...ys);
  const w = Math.max(...xs) - minX;
  const h = Math.max(...ys) - minY;
  const m = 0.07 * Math.max(w, h);
  return [minX - m, minY - m, w + 2 * m, h + 2 * m];
}

export const container_edges: ReadonlyArray<[number, number]> = [
  [0, 1], [1, 2], [2, 3], [3, 0], [4, 5], [5, 6], [6, 7], [7, 4], [0, 4], [1, 5], [2, 6], [3, 7],
];
