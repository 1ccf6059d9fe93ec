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

// The id a placed box goes by in the scene (its faces' `data-box-id`), the inspector and the keys.
export const placement_box_id = (placement: BoxPlacement): string => `${placement.item.item_id}:${placement.item.copy_index}`;

// `rotation_radians` as the faces' choice needs it; the drawing itself works in degrees. With
// `hidden` (of `covered_faces` of the same boxes) a face its neighbours cover is left out.
export function visible_box_faces(
  project: BoxProject,
  boxes: ReadonlyArray<BoxPlacement>,
  view: string,
  rotation_radians: number,
  hidden: Uint8Array | null = null,
): SceneFace[] {
  const list = face_list(view, rotation_radians);
  const dimensions = new Map<string, Dimensions3>();
  for (const item of project.items) if (!dimensions.has(item.id)) dimensions.set(item.id, item.dimensions);
  const colours = new Map<string, string>();
  const faces: SceneFace[] = [];
  for (let b = 0; b < boxes.length; b += 1) {
    const placement = boxes[b];
    const item_id = placement.item.item_id;
    const d = dimensions.get(item_id);
    if (!d) continue;
    const corners = box_corners(placement.origin, oriented_box_dimensions(d, placement.orientation));
    let colour = colours.get(item_id);
    if (colour === undefined) {
      colour = box_type_colour(item_id);
      colours.set(item_id, colour);
    }
    const id = placement_box_id(placement);
    for (const [axis, name, shade] of list) {
      if (hidden !== null && (hidden[b] & face_bits[name]) !== 0) continue;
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

// One bit a face, as `covered_faces` marks them.
export const face_bits: Readonly<Record<FaceName, number>> = { top: 1, x_max: 2, x_min: 4, y_max: 8, y_min: 16 };

const other_axes: Readonly<Record<Axis, [Axis, Axis]>> = { x: ['y', 'z'], y: ['x', 'z'], z: ['x', 'y'] };

// The faces of `boxes` that other boxes of the list cover wholly, as `face_bits` per box (index as
// in `boxes`; an unknown box type covers and is covered by nothing). A face on a plane is covered
// when the boxes starting on its far side of that plane fill it: boxes do not overlap, so their
// footprints on the plane do not either, and the face is covered exactly when the areas they share
// with it add up to its own. Per plane, a sweep along one in-plane axis meets each pair of
// footprints that share area; a plane where two footprints of one side overlap (a layout that
// failed validation) hides nothing, so what is left out is never a face that could be seen.
// Bottoms are never drawn, so a box's bottom is only a cover of the tops below it.
export function covered_faces(project: BoxProject, boxes: ReadonlyArray<BoxPlacement>): Uint8Array {
  const n = boxes.length;
  const hidden = new Uint8Array(n);
  const dimensions = new Map<string, Dimensions3>();
  for (const item of project.items) if (!dimensions.has(item.id)) dimensions.set(item.id, item.dimensions);
  // lo and hi of every box along x, y, z; a box of unknown type is left as NaN and skipped
  const lo = new Float64Array(3 * n).fill(NaN);
  const hi = new Float64Array(3 * n).fill(NaN);
  for (let b = 0; b < n; b += 1) {
    const p = boxes[b];
    const d = dimensions.get(p.item.item_id);
    if (!d) continue;
    const s = oriented_box_dimensions(d, p.orientation);
    lo[3 * b] = p.origin.x;
    lo[3 * b + 1] = p.origin.y;
    lo[3 * b + 2] = p.origin.z;
    hi[3 * b] = p.origin.x + s.x;
    hi[3 * b + 1] = p.origin.y + s.y;
    hi[3 * b + 2] = p.origin.z + s.z;
  }
  // per box, the area its high face (sum) and its low face (low_sum) share with the other side
  const sum = new Float64Array(n);
  const low_sum = new Float64Array(n);
  const entries_by_start = new Uint32Array(2 * n);
  const active: number[][] = [[], []];
  axes.forEach((axis, a) => {
    const [u_axis, v_axis] = other_axes[axis];
    const u = axes.indexOf(u_axis);
    const v = axes.indexOf(v_axis);
    // entries 2b (box b ends on the plane: its high face) and 2b + 1 (box b starts there), taken
    // in the order of their start along u, so each plane's list comes sorted
    let count = 0;
    for (let b = 0; b < n; b += 1) {
      if (Number.isNaN(lo[3 * b])) continue;
      entries_by_start[count++] = 2 * b;
      entries_by_start[count++] = 2 * b + 1;
    }
    const sorted = entries_by_start.subarray(0, count).sort((e, f) => lo[3 * (e >> 1) + u] - lo[3 * (f >> 1) + u] || e - f);
    const planes = new Map<number, number[]>();
    for (let k = 0; k < count; k += 1) {
      const e = sorted[k];
      const b = e >> 1;
      const coordinate = (e & 1) === 0 ? hi[3 * b + a] : lo[3 * b + a];
      const list = planes.get(coordinate);
      if (list) list.push(e);
      else planes.set(coordinate, [e]);
    }
    sum.fill(0);
    low_sum.fill(0);
    for (const entries of planes.values()) {
      active[0].length = 0;
      active[1].length = 0;
      let overlapping = false;
      for (const e of entries) {
        const b = e >> 1;
        const side = e & 1;
        const u0 = lo[3 * b + u];
        const u1 = hi[3 * b + u];
        const v0 = lo[3 * b + v];
        const v1 = hi[3 * b + v];
        for (const list of active) {
          // drop the footprints that end before this one starts along u
          let kept = 0;
          for (let i = 0; i < list.length; i += 1) if (hi[3 * (list[i] >> 1) + u] > u0) list[kept++] = list[i];
          list.length = kept;
        }
        for (const other of active[side ^ 1]) {
          const c = other >> 1;
          if (c === b) continue;
          const w = Math.min(u1, hi[3 * c + u]) - u0;
          const h = Math.min(v1, hi[3 * c + v]) - Math.max(v0, lo[3 * c + v]);
          if (w <= 0 || h <= 0) continue;
          if (side === 0) {
            sum[b] += w * h;
            low_sum[c] += w * h;
          } else {
            low_sum[b] += w * h;
            sum[c] += w * h;
          }
        }
        for (const other of active[side]) {
          const c = other >> 1;
          if (Math.min(u1, hi[3 * c + u]) - u0 > 0 && Math.min(v1, hi[3 * c + v]) - Math.max(v0, lo[3 * c + v]) > 0) overlapping = true;
        }
        active[side].push(e);
      }
      if (overlapping) continue;
      for (const e of entries) {
        const b = e >> 1;
        const area = (hi[3 * b + u] - lo[3 * b + u]) * (hi[3 * b + v] - lo[3 * b + v]);
        if ((e & 1) === 0 ? sum[b] === area : low_sum[b] === area) hidden[b] |= (e & 1) === 0 ? high_bit[axis] : low_bit[axis];
      }
    }
  });
  return hidden;
}

const high_bit: Readonly<Record<Axis, number>> = { x: face_bits.x_max, y: face_bits.y_max, z: face_bits.top };
// a bottom is never drawn: its bit is none
const low_bit: Readonly<Record<Axis, number>> = { x: face_bits.x_min, y: face_bits.y_min, z: 0 };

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

// One piece of the painting order as the scene draws it: its own projected vertices, and, when the
// piece is only part of its face, the path of those of its edges that lie on the face's outline,
// so the outline is drawn where the whole face's would be and nowhere along a cut.
export interface FacePiece {
  id: string;
  item: ItemRef;
  points: string;
  fill: string;
  edges: string | null;
}

// Drawing units are millimetres: a hundredth is far below a pixel, and shorter texts parse faster.
const coordinate_text = (value: number) => String(Math.round(value * 100) / 100);

// `project_scene_point` with the rotation's sine and cosine taken once.
function scene_projector(view: string, rotation: number): (p: Point3) => string {
  if (view === 'top') return (p) => `${coordinate_text(p.x)},${coordinate_text(p.y)}`;
  if (view === 'front') return (p) => `${coordinate_text(p.x)},${coordinate_text(-p.z)}`;
  if (view === 'side') return (p) => `${coordinate_text(p.y)},${coordinate_text(-p.z)}`;
  const r = (rotation * Math.PI) / 180;
  const cos = Math.cos(r);
  const sin = Math.sin(r);
  return (p) => `${coordinate_text(p.x * cos - p.y * sin)},${coordinate_text(0.45 * (p.x * sin + p.y * cos) - 0.85 * p.z)}`;
}

export function face_pieces(faces: ReadonlyArray<SceneFace>, view: string, rotation: number): FacePiece[] {
  const project_point = scene_projector(view, rotation);
  const fills = new Map<string, string>();
  const pieces: FacePiece[] = [];
  for (const face of faces) {
    const key = `${face.color}${face.shade}`;
    let fill = fills.get(key);
    if (fill === undefined) {
      fill = shaded_colour(face.color, face.shade);
      fills.set(key, fill);
    }
    const texts = face.vertices.map(project_point);
    pieces.push({ id: face.id, item: face.item, points: texts.join(' '), fill, edges: outline_edges(face, texts) });
  }
  return pieces;
}

// null when the piece is its whole face; else "M … L …" runs along the face's outline.
function outline_edges(face: SceneFace, texts: ReadonlyArray<string>): string | null {
  const [u, v] = other_axes[face.axis];
  let u0 = Infinity;
  let u1 = -Infinity;
  let v0 = Infinity;
  let v1 = -Infinity;
  for (const p of face.original) {
    u0 = Math.min(u0, p[u]);
    u1 = Math.max(u1, p[u]);
    v0 = Math.min(v0, p[v]);
    v1 = Math.max(v1, p[v]);
  }
  const n = face.vertices.length;
  const on_outline = (i: number) => {
    const P = face.vertices[i];
    const Q = face.vertices[(i + 1) % n];
    return (P[u] === Q[u] && (P[u] === u0 || P[u] === u1)) || (P[v] === Q[v] && (P[v] === v0 || P[v] === v1));
  };
  let cut = -1;
  for (let i = 0; i < n && cut < 0; i += 1) if (!on_outline(i)) cut = i;
  if (cut < 0) return null;
  let path = '';
  let open = false;
  for (let k = 1; k <= n; k += 1) {
    const i = (cut + k) % n;
    if (!on_outline(i)) {
      open = false;
      continue;
    }
    if (!open) path += `${path ? ' ' : ''}M${texts[i]}`;
    path += ` L${texts[(i + 1) % n]}`;
    open = true;
  }
  return path;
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
