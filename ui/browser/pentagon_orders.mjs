// Polygon orders of many distinct small pentagons, for the browser tests and the browser bench.

// The id and label of part i.
export const part_name = (i) => `pp${String(i).padStart(4, '0')}`;

// The order of `count` pentagons: part i is "pp" and i in four digits, quantity 1, its outline
// (0,0), (w,0), (w,h), (⌊w/2⌋, h+10), (0,h) with w = 20 + 7i mod 50 and h = 15 + 11i mod 40,
// in quarter turns; kerf and clearances 1, a minimum reusable offcut of 160 × 100, one unlimited
// stock sheet of 3,000 × 2,000 mm. A fixed function of the count, with no clock and no chance in it.
export function pentagon_order(count, id = `pentagons-${count}`) {
  const parts = [];
  for (let i = 0; i < count; i += 1) {
    const w = 20 + ((7 * i) % 50);
    const h = 15 + ((11 * i) % 40);
    const name = part_name(i);
    parts.push({
      id: name,
      material_id: null,
      label: name,
      geometry: {
        kind: 'polygon',
        outer: [
          { x: 0, y: 0 },
          { x: w, y: 0 },
          { x: w, y: h },
          { x: Math.floor(w / 2), y: h + 10 },
          { x: 0, y: h },
        ],
        holes: [],
      },
      allowed_orientations: [0, 90000, 180000, 270000].map((angle_mdeg, k) => ({ id: k, angle_mdeg })),
      quantity: 1,
      grain_direction: 'none',
      order_id: null,
    });
  }
  return {
    schema_version: 2,
    problem_family: 'sheet_2d',
    geometry_mode: 'irregular',
    geometry_version: 1,
    id,
    unit: 'mm',
    kerf: 1,
    item_item_clearance: 1,
    item_boundary_clearance: 1,
    minimum_reusable_width: 160,
    minimum_reusable_height: 100,
    machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
    imports: [],
    random_factory: null,
    stock: [
      {
        id: 'sheet-3000x2000',
        material_id: null,
        width: 3000,
        height: 2000,
        available_quantity: null,
        cost_micros: 1000000,
        margins: { left: 0, right: 0, top: 0, bottom: 0 },
        grain_direction: 'none',
        source_remnant_id: null,
      },
    ],
    parts,
  };
}
