// Seeded box packings for the browser bench: a box order of 12 types (sides 100–400 mm, turns xyz
// and yxz, partial base 60 %, entrance x_max) and a complete packing of `count` boxes in one
// container, plus two of every type in a second copy, built without a clock. The floor is cut into
// strips along x and each strip into cells; each cell holds a column whose boxes stand wholly on
// the box below (a narrower type may go on top of a wider one), so every box is fully supported and
// no two overlap. `check_packing` says so again from the placements alone.
//
//     node ui/browser/box_packings.mjs 2300    prints the order and the result as one JSON line

const HEIGHT = 2400;
const TYPES = 12;

// mulberry32: a small deterministic generator, the same sequence on every machine
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const oriented = (d, orientation) => (orientation === 'yxz' ? { x: d.y, y: d.x, z: d.z } : { x: d.x, y: d.y, z: d.z });

export function box_types(seed = 102) {
  const random = generator(seed);
  // carton sides of 100 to 400 mm in steps of 50, as shipping cartons come in modular sizes
  const side = () => 100 + 50 * Math.floor(random() * 7);
  const items = [];
  for (let i = 0; i < TYPES; i += 1) {
    items.push({ id: `b${i}`, label: `Carton ${i + 1}`, dimensions: { x: side(), y: side(), z: side() }, quantity: 0, weight_grams: 1000, orientations: ['xyz', 'yxz'] });
  }
  return items;
}

// One column of boxes in a cell of the floor: copies of the cell's type one on the other up to the
// container's height; now and then it stops a box or two short, or ends with a narrower type
// standing wholly on the box below, as the top of a real load is ragged.
function fill_column(random, items, x, y, cell, placements, copies, budget) {
  let z = 0;
  let item = cell.item;
  let orientation = cell.orientation;
  let at = { x, y };
  let s = cell.size;
  const short = random() < 0.3 ? 1 + Math.floor(random() * 2) : 0;
  let top = HEIGHT - short * s.z;
  let narrowed = false;
  while (placements.length < budget && z + s.z <= top) {
    const copy = copies.get(item.id) ?? 0;
    copies.set(item.id, copy + 1);
    placements.push({ item: { item_id: item.id, copy_index: copy }, orientation, origin: { x: at.x, y: at.y, z } });
    z += s.z;
    if (!narrowed && z + 2 * s.z > top && random() < 0.15) {
      const narrower = [];
      for (const other of items) {
        for (const o of other.orientations) {
          const t = oriented(other.dimensions, o);
          if (t.x <= s.x && t.y <= s.y && (t.x < s.x || t.y < s.y)) narrower.push([other, o, t]);
        }
      }
      if (narrower.length > 0) {
        const [other, o, t] = narrower[Math.floor(random() * narrower.length)];
        at = { x: at.x + Math.floor((s.x - t.x) / 2), y: at.y + Math.floor((s.y - t.y) / 2) };
        item = other;
        orientation = o;
        s = t;
        top = HEIGHT;
        narrowed = true;
      }
    }
  }
}

// The placements of one container of floor width `width`, strip after strip along x, until
// `count` boxes are placed; returns them with the length used. Every cell of a strip is as deep as
// the strip, so strips and cells stand flush, as a packing's rows do.
function pack_container(random, items, width, count, copies) {
  const placements = [];
  let x = 0;
  while (placements.length < count) {
    const first = items[Math.floor(random() * items.length)];
    const depth = oriented(first.dimensions, random() < 0.5 ? 'xyz' : 'yxz').x;
    let y = 0;
    for (;;) {
      const fitting = [];
      for (const item of items) {
        for (const o of item.orientations) {
          const s = oriented(item.dimensions, o);
          if (s.x === depth && y + s.y <= width) fitting.push({ item, orientation: o, size: s });
        }
      }
      if (fitting.length === 0 || placements.length >= count) break;
      const cell = fitting[Math.floor(random() * fitting.length)];
      fill_column(random, items, x, y, cell, placements, copies, count);
      y += cell.size.y;
    }
    x += depth;
  }
  let length = 0;
  for (const p of placements) {
    const item = items.find((i) => i.id === p.item.item_id);
    length = Math.max(length, p.origin.x + oriented(item.dimensions, p.orientation).x);
  }
  return { placements, length };
}

// Container 2: two of every type, one on the other, in rows across the floor, so each of the
// twelve types is in the order whatever the count.
function every_type(items, width, copies) {
  const placements = [];
  let x = 0;
  let y = 0;
  for (const item of items) {
    const s = item.dimensions;
    if (y + s.y > width) {
      x += 400;
      y = 0;
    }
    for (let k = 0; k < 2; k += 1) {
      const copy = copies.get(item.id) ?? 0;
      copies.set(item.id, copy + 1);
      placements.push({ item: { item_id: item.id, copy_index: copy }, orientation: 'xyz', origin: { x, y, z: k * s.z } });
    }
    y += s.y;
  }
  return { placements, length: x + 400 };
}

// The order and its result (the `BoxResult` the page draws) for about `count` boxes in container 1.
export function box_packing(count, seed = 102) {
  const random = generator(seed * 7919 + count);
  const items = box_types(seed);
  // a square floor under a 2.4 m height, sized so the boxes fill about half of the container
  const mean = items.reduce((sum, i) => sum + i.dimensions.x * i.dimensions.y * i.dimensions.z, 0) / items.length;
  const width = Math.max(1200, 10 * Math.round(Math.sqrt((count * mean * 1.15) / HEIGHT) / 10));
  const copies = new Map();
  const first = pack_container(random, items, width, count, copies);
  const second = every_type(items, width, copies);
  const length = Math.max(first.length, second.length);
  for (const item of items) item.quantity = copies.get(item.id) ?? 0;
  const used = items.filter((i) => i.quantity > 0);
  const project = {
    schema_version: 1,
    problem_family: 'box_3d',
    unit: 'mm',
    id: `bench-boxes-${count}`,
    entrance: 'x_max',
    support: { mode: 'partial_base', minimum_area_percent: 60 },
    items: used,
    containers: [{ id: 'hall', dimensions: { x: length, y: width, z: HEIGHT }, quantity: 2, cost_micros: 1000000, max_weight_grams: 0 }],
  };
  const containers = [
    { container_id: 'hall', copy_index: 0, placements: first.placements },
    { container_id: 'hall', copy_index: 1, placements: second.placements },
  ];
  const packed = first.placements.length + second.placements.length;
  let boxes_volume = 0;
  for (const c of containers) {
    for (const p of c.placements) {
      const d = used.find((i) => i.id === p.item.item_id).dimensions;
      boxes_volume += d.x * d.y * d.z;
    }
  }
  const container_volume = length * width * HEIGHT;
  const slab = (c) => {
    let end = 0;
    for (const p of c.placements) end = Math.max(end, p.origin.x + oriented(used.find((i) => i.id === p.item.item_id).dimensions, p.orientation).x);
    return (length - end) * width * HEIGHT;
  };
  const result = {
    algorithm: 'refined',
    complete: true,
    containers,
    unplaced: [],
    metrics: {
      packed_items: packed,
      requested_items: packed,
      used_containers: 2,
      cost_micros: 2000000,
      utilization_ppm: Math.round((boxes_volume * 1000000) / (2 * container_volume)),
      unused_volume: 2 * container_volume - boxes_volume,
      guaranteed_free_volume: slab(containers[1]),
      entrance_free_volume: slab(containers[1]),
    },
    validation: { valid: true, errors: [] },
  };
  const problem = check_packing(project, result);
  if (problem) throw new Error(`the generated packing of ${count} boxes is not valid: ${problem}`);
  return { project, result };
}

// Whether the result is a valid packing of the order: every copy once and in its quantity, each box
// inside its container, no two overlapping, and each box above the floor standing on boxes whose
// tops cover its whole base (which meets any support rule). Returns the first problem, or null.
export function check_packing(project, result) {
  const types = new Map(project.items.map((i) => [i.id, i]));
  const seen = new Set();
  for (const c of result.containers) {
    const type = project.containers.find((t) => t.id === c.container_id);
    if (!type) return `container ${c.container_id} is not in the order`;
    const D = type.dimensions;
    const boxes = [];
    for (const p of c.placements) {
      const item = types.get(p.item.item_id);
      if (!item) return `box type ${p.item.item_id} is not in the order`;
      if (!item.orientations.includes(p.orientation)) return `${p.item.item_id} may not turn ${p.orientation}`;
      const key = `${p.item.item_id}:${p.item.copy_index}`;
      if (seen.has(key) || p.item.copy_index >= item.quantity) return `copy ${key} is placed twice or is not ordered`;
      seen.add(key);
      const s = oriented(item.dimensions, p.orientation);
      const o = p.origin;
      if (o.x < 0 || o.y < 0 || o.z < 0 || o.x + s.x > D.x || o.y + s.y > D.y || o.z + s.z > D.z) return `${key} leaves its container`;
      boxes.push({ key, x0: o.x, y0: o.y, z0: o.z, x1: o.x + s.x, y1: o.y + s.y, z1: o.z + s.z });
    }
    // overlaps: a sweep along x over the boxes sorted by their start
    const sorted = [...boxes].sort((a, b) => a.x0 - b.x0);
    const open = [];
    for (const b of sorted) {
      for (let i = open.length - 1; i >= 0; i -= 1) if (open[i].x1 <= b.x0) open.splice(i, 1);
      for (const a of open) if (a.y0 < b.y1 && b.y0 < a.y1 && a.z0 < b.z1 && b.z0 < a.z1) return `${a.key} and ${b.key} overlap`;
      open.push(b);
    }
    // support: the tops at a box's base height cover its base (no overlaps, so areas add up)
    const tops = new Map();
    for (const b of boxes) {
      if (!tops.has(b.z1)) tops.set(b.z1, []);
      tops.get(b.z1).push(b);
    }
    for (const b of boxes) {
      if (b.z0 === 0) continue;
      let area = 0;
      for (const a of tops.get(b.z0) ?? []) {
        const w = Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0);
        const h = Math.min(a.y1, b.y1) - Math.max(a.y0, b.y0);
        if (w > 0 && h > 0) area += w * h;
      }
      if (area !== (b.x1 - b.x0) * (b.y1 - b.y0)) return `${b.key} is not fully supported`;
    }
  }
  for (const item of project.items) {
    for (let k = 0; k < item.quantity; k += 1) if (!seen.has(`${item.id}:${k}`)) return `copy ${item.id}:${k} is not placed`;
  }
  return null;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const count = Number(process.argv[2] ?? 250);
  console.log(JSON.stringify(box_packing(count)));
}
