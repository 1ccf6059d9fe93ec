import { afterEach, describe, expect, it } from 'vitest';
import { set_language } from '../src/lib/i18n';
import {
  add_accepted_contours,
  check_polygon_order,
  clean_ring,
  counter_text,
  download_name_part,
  geometry_file_format,
  geometry_time_ms,
  halve_decimal_text,
  import_warning_count,
  imported_part_id,
  local_part_rings,
  orientation_angle,
  placed_part_rings,
  placement_colour,
  placement_path,
  polygon_result_file_name,
  polygon_search_status,
  polygon_sheet_file_name,
  polygon_sheet_svg,
  polygon_shown_layout,
  ring_bounds,
  scale_entry_fault,
  toggle_orientation,
  warning_label,
} from '../src/lib/polygon';
import { convert_project_unit, deep_copy, default_polygon_order, new_project, normalize_polygon_project } from '../src/lib/project';

afterEach(() => set_language('en'));

const order = () => normalize_polygon_project(default_polygon_order);
const l_profile = () => order().parts[0];

describe('check_polygon_order', () => {
  it('passes the example and names the first failing rule in order', () => {
    expect(check_polygon_order(order())).toBeNull();
    const cases: [string, (p: any) => void, string][] = [
      ['blank id', (p) => (p.id = '   '), 'Project ID is required'],
      ['id too long for a name', (p) => (p.id = 'x'.repeat(121)), 'Project ID must be at most 120 characters without control characters'],
      ['id with a control character', (p) => (p.id = 'a\u0007b'), 'Project ID must be at most 120 characters without control characters'],
      // the clearance fields keep what was typed and are named; polygon geometry holds 10^9 at most
      ['negative clearance', (p) => (p.item_item_clearance = -1), 'Part to part clearance must be a whole number, 0 or more'],
      ['unsafe kerf', (p) => (p.kerf = 2 ** 53), 'Kerf must be at most 1000000000'],
      ['emptied kerf', (p) => (p.kerf = ''), 'Kerf must be a whole number, 0 or more'],
      ['fractional boundary clearance', (p) => (p.item_boundary_clearance = 2.5), 'Part to boundary clearance must be a whole number, 0 or more'],
      ['boundary clearance past the geometry limit', (p) => (p.item_boundary_clearance = 1000000001), 'Part to boundary clearance must be at most 1000000000'],
      ['negative reusable-offcut width', (p) => (p.minimum_reusable_width = -1), 'Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers'],
      ['common line', (p) => (p.machine.allow_common_line = true), 'Guillotine and common-line policies are not supported for irregular projects'],
      ['no stock', (p) => (p.stock = []), 'Add at least one stock rectangle with an ID and positive integer dimensions'],
      ['stock with a blank id', (p) => (p.stock[0].id = ' '), 'Add at least one stock rectangle with an ID and positive integer dimensions'],
      ['stock of width 0', (p) => (p.stock[0].width = 0), 'Stock polygon-sheet width must be a whole number above 0'],
      ['stock width past the geometry limit', (p) => (p.stock[0].width = 99999999999), 'Stock polygon-sheet width must be at most 1000000000'],
      ['stock margin past the geometry limit', (p) => (p.stock[0].margins.bottom = 1000000001), 'Stock polygon-sheet vertical margin must be at most 1000000000'],
      ['stock quantity past u32', (p) => (p.stock[0].available_quantity = 4294967296), 'Stock polygon-sheet quantity must be at most 4294967295'],
      // the stock section's fields keep what was typed and are named when they hold no whole number
      ['emptied stock width', (p) => (p.stock[0].width = ''), 'Stock polygon-sheet width must be a whole number above 0'],
      ['fractional stock height', (p) => (p.stock[0].height = 720.5), 'Stock polygon-sheet height must be a whole number above 0'],
      ['negative stock margin', (p) => (p.stock[0].margins = { left: -5, right: -5, top: 0, bottom: 0 }), 'Stock polygon-sheet horizontal margin must be a whole number, 0 or more'],
      ['negative stock quantity', (p) => (p.stock[0].available_quantity = -1), 'Stock polygon-sheet quantity must be a whole number, 0 or more'],
      ['no parts', (p) => (p.parts = []), 'Add at least one polygon part'],
      // the quantity is looked at before the geometry
      ['blank part id', (p) => (p.parts[0].id = ' '), 'Every part needs an ID and positive integer quantity'],
      ['quantity 0 and a hole', (p) => ((p.parts[0].quantity = 0), p.parts[0].geometry.holes.push([{ x: 1, y: 1 }])), 'Part l-profile quantity must be a whole number above 0'],
      ['emptied quantity', (p) => (p.parts[0].quantity = ''), 'Part l-profile quantity must be a whole number above 0'],
      ['fractional quantity', (p) => (p.parts[0].quantity = 2.5), 'Part l-profile quantity must be a whole number above 0'],
      ['quantity past u32', (p) => (p.parts[0].quantity = 99999999999), 'Part l-profile quantity must be at most 4294967295'],
      ['two vertices', (p) => (p.parts[0].geometry.outer = [{ x: 0, y: 0 }, { x: 1, y: 0 }]), 'Part l-profile needs a polygon with at least three vertices'],
      // a hole is reported before an orientation or coordinate problem of the same part
      [
        'hole, no orientation, bad coordinate',
        (p) => {
          p.parts[0].geometry.holes.push([{ x: 1, y: 1 }]);
          p.parts[0].allowed_orientations = [];
          p.parts[0].geometry.outer[0].x = 0.5;
        },
        'Part l-profile contains holes, which are retained by the schema but not supported by this solver slice',
      ],
      ['no orientation', (p) => (p.parts[0].allowed_orientations = []), 'Part l-profile needs at least one allowed orientation'],
      ['fractional coordinate', (p) => (p.parts[0].geometry.outer[2].y = 50.5), 'Part l-profile coordinates must be safe integers'],
    ];
    for (const [name, change, message] of cases) {
      const p = order();
      change(p);
      expect(check_polygon_order(p), name).toBe(message);
    }
    // the 120-character id is still accepted, counted in characters rather than bytes
    const p = order();
    p.id = 'ž'.repeat(120);
    expect(check_polygon_order(p)).toBeNull();
  });

  // What the service's save refuses beyond the numbers is named first, so the overview never reads
  // ready for an order the save then refuses.
  it.each([
    ['a stock id used twice', (p: any) => p.stock.push({ ...p.stock[0] }), 'Stock ID polygon-sheet is used twice'],
    ['a part id used twice', (p: any) => p.parts.push(JSON.parse(JSON.stringify(p.parts[0]))), 'Part ID l-profile is used twice'],
    ['margins that leave no width', (p: any) => (p.stock[0].margins = { left: 400, right: 400, top: 0, bottom: 0 }), 'Stock polygon-sheet margins leave no usable area'],
    ['a part wider than the sheet', (p: any) => (p.parts[0].geometry.outer[1].x = 99999), 'Part l-profile size fits no available stock sheet of its material and grain'],
    ['a boundary clearance that leaves the part no room', (p: any) => (p.item_boundary_clearance = 240), 'Part l-profile size fits no available stock sheet of its material and grain'],
    ['a part of a material no sheet has', (p: any) => (p.parts[0].material_id = 'steel'), 'Part l-profile size fits no available stock sheet of its material and grain'],
    ['a coordinate past the geometry limit', (p: any) => p.parts[0].geometry.outer.forEach((v: any) => (v.x += 2000000000)), 'Part l-profile coordinates must be at most 1000000000 from 0'],
    ['a reusable width past the geometry limit', (p: any) => (p.minimum_reusable_width = 1000000001), 'Minimum reusable width must be at most 1000000000'],
  ])('%s', (_name, change, expected) => {
    const p = order();
    change(p);
    expect(check_polygon_order(p)).toBe(expected);
  });

  it('reports a new empty project as missing stock', () => {
    expect(check_polygon_order(normalize_polygon_project(new_project('polygons')))).toBe('Add at least one stock rectangle with an ID and positive integer dimensions');
  });
});

describe('shape import', () => {
  it('chooses the format by the file name and refuses other files', () => {
    expect(geometry_file_format('PLATE.DXF')).toBe('dxf_lw_polyline');
    expect(geometry_file_format('a.b.svg')).toBe('svg_polygon');
    expect(() => geometry_file_format('plate.txt')).toThrow('Choose an .svg or .dxf document');
  });

  it('names a scale entry that holds no positive whole number', () => {
    expect(scale_entry_fault(254, 1)).toBeNull();
    for (const entry of [0, -3, 2.5, '']) expect(scale_entry_fault(entry, 1), String(entry)).toBe('Scale numerator must be a whole number above 0');
    expect(scale_entry_fault(1, '')).toBe('Scale denominator must be a whole number above 0');
    expect(scale_entry_fault(1, 2 ** 53)).toBe('Scale denominator must be at most 9007199254740991');
  });

  it('makes part ids from source ids', () => {
    expect(imported_part_id('  Part A/1 ', new Set())).toBe('Part-A-1');
    expect(imported_part_id('Part A/1', new Set(['Part-A-1']))).toBe('Part-A-1-2');
    expect(imported_part_id('///', new Set())).toBe('imported-contour');
    expect(imported_part_id('bracket', new Set(['bracket', 'bracket-2']))).toBe('bracket-3');
  });

  it('adds the accepted contours as quarter-turn parts and keeps the whole record', () => {
    const project = order();
    project.parts[0].id = 'bracket';
    const ring = [
      { x: 0, y: 0 },
      { x: 40, y: 0 },
      { x: 0, y: 30 },
    ];
    const record = {
      geometry_version: 1,
      format: 'svg_polygon',
      coordinate_scale: { numerator: 1, denominator: 1 },
      source_unit: 'mm',
      svg_view_box: null,
      source_identifiers: ['bracket', 'bracket', '///'],
      polygon_warnings: [
        { source_id: 'bracket', warnings: [{ kind: 'winding_reversed' }] },
        { source_id: 'bracket', warnings: [] },
        { source_id: '///', warnings: [{ kind: 'collinear_vertices_removed', count: 2 }] },
      ],
    };
    const review = { record, contours: record.source_identifiers.map((source_id) => ({ source_id, outer: ring, source_translation: { x: 0, y: 0 }, warnings: [] })) };
    const next = add_accepted_contours(project, review, new Set([0, 1, 2]));
    expect(next.parts.map((p: any) => [p.id, p.label])).toEqual([
      ['bracket', 'L profile'],
      ['bracket-2', 'bracket'],
      ['bracket-3', 'bracket'],
      ['imported-contour', '///'],
    ]);
    expect(next.parts[1]).toEqual({
      id: 'bracket-2',
      material_id: null,
      label: 'bracket',
      geometry: { kind: 'polygon', outer: ring, holes: [] },
      allowed_orientations: [
        { id: 0, angle_mdeg: 0 },
        { id: 1, angle_mdeg: 90000 },
        { id: 2, angle_mdeg: 180000 },
        { id: 3, angle_mdeg: 270000 },
      ],
      quantity: 1,
      grain_direction: 'none',
      order_id: null,
    });
    expect(next.imports).toEqual([record]);
    expect(import_warning_count(next)).toBe(2);
    // refused contours add no part, yet the record still names every contour
    const two = add_accepted_contours(project, review, new Set([0, 2]));
    expect(two.parts).toHaveLength(3);
    expect(two.imports[0].source_identifiers).toHaveLength(3);
    // the order given is not changed
    expect(project.parts).toHaveLength(1);
    expect(project.imports).toEqual([]);
  });

  it('labels warnings by kind', () => {
    expect(warning_label({ kind: 'closing_vertex_removed' })).toBe('closing vertex removed');
    expect(warning_label('origin_translated')).toBe('origin translated');
    expect(warning_label(3)).toBe('3');
  });

  it('rebuilds orientations from the checked quarter turns', () => {
    expect(toggle_orientation([{ angle_mdeg: 180000 }], 0, true)).toEqual([
      { id: 0, angle_mdeg: 0 },
      { id: 1, angle_mdeg: 180000 },
    ]);
    expect(toggle_orientation([{ angle_mdeg: 45000 }, { angle_mdeg: 90000 }], 270000, true)).toEqual([
      { id: 0, angle_mdeg: 90000 },
      { id: 1, angle_mdeg: 270000 },
    ]);
    let list = toggle_orientation(l_profile().allowed_orientations, 0, false);
    for (const a of [90000, 180000, 270000]) list = toggle_orientation(list, a, false);
    expect(list).toEqual([]);
    const p = order();
    p.parts[0].allowed_orientations = list;
    expect(check_polygon_order(p)).toBe('Part l-profile needs at least one allowed orientation');
  });

  it('measures rings, an empty one as a unit box', () => {
    expect(ring_bounds([])).toEqual({ minX: 0, minY: 0, maxX: 1, maxY: 1, width: 1, height: 1 });
    expect(ring_bounds([{ x: -5, y: 3 }, { x: 7, y: -2 }])).toEqual({ minX: -5, minY: -2, maxX: 7, maxY: 3, width: 12, height: 5 });
  });
});

describe('placement geometry', () => {
  it('turns the example L profile about the origin before moving it', () => {
    const placement = { part_instance_id: 'l-profile#1', part_type_id: 'l-profile', orientation_id: 1, translation: { x: 150, y: 0 } };
    expect(local_part_rings(l_profile())[0]).toEqual(l_profile().geometry.outer);
    expect(placed_part_rings(l_profile(), { ...placement, translation: { x: 0, y: 0 } })[0]).toEqual([
      { x: 0, y: 0 },
      { x: 0, y: 180 },
      { x: -50, y: 180 },
      { x: -50, y: 70 },
      { x: -150, y: 70 },
      { x: -150, y: 0 },
    ]);
    expect(placement_path(l_profile(), placement)).toBe('M 150 0 L 150 180 L 100 180 L 100 70 L 0 70 L 0 0 Z');
  });

  it('rotates by every quarter turn and leaves other angles alone', () => {
    const part = { geometry: { kind: 'polygon', outer: [{ x: 10, y: 20 }, { x: 14, y: 20 }, { x: 10, y: 23 }], holes: [] }, allowed_orientations: [0, 90000, 180000, 270000, 45000].map((angle_mdeg, id) => ({ id, angle_mdeg })) };
    const at = (id: number) => placed_part_rings(part, { orientation_id: id, translation: { x: 0, y: 0 } })[0][1];
    // the outline is first moved so its box starts at the origin: (14, 20) becomes (4, 0)
    expect([0, 1, 2, 3, 4].map(at)).toEqual([
      { x: 4, y: 0 },
      { x: 0, y: 4 },
      { x: -4, y: 0 },
      { x: 0, y: -4 },
      { x: 4, y: 0 },
    ]);
    // an orientation the part does not list is drawn unrotated
    expect(orientation_angle(part, 9)).toBe(0);
    expect(at(9)).toEqual({ x: 4, y: 0 });
  });

  it('drops repeated and closing vertices and draws holes as further rings', () => {
    expect(clean_ring([{ x: 0, y: 0 }, { x: 5, y: 0 }, { x: 5, y: 0 }, { x: 0, y: 5 }, { x: 0, y: 0 }])).toEqual([
      { x: 0, y: 0 },
      { x: 5, y: 0 },
      { x: 0, y: 5 },
    ]);
    const part = {
      geometry: {
        kind: 'polygon',
        outer: [{ x: 10, y: 10 }, { x: 20, y: 10 }, { x: 20, y: 10 }, { x: 20, y: 20 }, { x: 10, y: 20 }, { x: 10, y: 10 }],
        holes: [[{ x: 12, y: 12 }, { x: 14, y: 12 }, { x: 14, y: 14 }]],
      },
      allowed_orientations: [],
    };
    expect(placement_path(part, { orientation_id: 0, translation: { x: 1, y: 2 } })).toBe('M 1 2 L 11 2 L 11 12 L 1 12 Z M 3 4 L 5 4 L 5 6 Z');
    expect(local_part_rings({ geometry: { kind: 'circle' } })).toEqual([]);
  });

  it('colours placements by their position on the sheet', () => {
    expect([0, 1, 7, 8, 9].map(placement_colour)).toEqual(['#39d7a5', '#f1a33c', '#2dd4bf', '#39d7a5', '#f1a33c']);
  });
});

describe('result figures', () => {
  it('halves doubled areas digit by digit', () => {
    const cases: [unknown, string][] = [
      ['7', '3.5'],
      ['10', '5'],
      ['1', '0.5'],
      ['0', '0'],
      ['0007', '3.5'],
      ['999', '499.5'],
      ['340282366920938463463374607431768211455', '170141183460469231731687303715884105727.5'],
      ['12a', '12a'],
      [null, 'null'],
    ];
    for (const [value, expected] of cases) expect(halve_decimal_text(value), String(value)).toBe(expected);
  });

  it('writes 64-bit counters exactly, grouped for the language', () => {
    expect(counter_text('18446744073709551615')).toBe('18,446,744,073,709,551,615');
    expect(counter_text(12345)).toBe('12,345');
    expect(counter_text(2 ** 60)).toBe('1,152,921,504,606,846,976');
    set_language('sk');
    expect(counter_text('1000000').replace(/\s/g, ' ')).toBe('1 000 000');
  });

  it('sums the geometry timers in whole milliseconds, halves upwards', () => {
    expect(geometry_time_ms({ candidate_generation_ns: 1000000, containment_ns: 250000, collision_ns: 249999, scoring_ns: 0 })).toBe(1n);
    expect(geometry_time_ms({ candidate_generation_ns: 1000000, containment_ns: 500000, collision_ns: 0, scoring_ns: 0 })).toBe(2n);
    // beyond the doubles' exact range the sum stays exact
    expect(geometry_time_ms({ candidate_generation_ns: '18446744073709551615', containment_ns: '18446744073709551615', collision_ns: 0, scoring_ns: 0 })).toBe(36893488147419n);
  });

  it('chooses the shown layout and the status text by algorithm', () => {
    const result: any = {
      refined: { decoder: 'r' },
      refined_analysis: { waste: 1 },
      baseline: { decoder: 'b' },
      baseline_analysis: { waste: 2 },
      tree_packer: null,
      search_status: 'best_known',
      search_diagnostics: { waste_polish_budget_exhausted: false, search_budget_exhausted: true },
    };
    expect(polygon_shown_layout(result, 'refined').layout.decoder).toBe('r');
    expect(polygon_shown_layout(result, 'baseline').analysis.waste).toBe(2);
    expect(polygon_shown_layout(result, 'tree_packer')).toEqual({ layout: null, analysis: null });
    expect(polygon_search_status(result, 'baseline')).toBe('Deterministic seed');
    expect(polygon_search_status(result, 'refined')).toBe('Best known · budget');
    result.tree_packer = { result: { decoder: 't' }, analysis: {}, time_limit_seconds: 30, snapped_coordinate_count: 0 };
    expect(polygon_shown_layout(result, 'tree_packer').layout.decoder).toBe('t');
    expect(polygon_search_status(result, 'tree_packer')).toBe('External · 30s cap');
    result.tree_packer.time_limit_seconds = 0;
    expect(polygon_search_status(result, 'tree_packer')).toBe('External · profile budget');
    result.search_diagnostics.waste_polish_budget_exhausted = true;
    expect(polygon_search_status(result, 'refined')).toBe('Primary certified · polished');
    result.search_status = 'certified_primary_and_waste';
    expect(polygon_search_status(result, 'refined')).toBe('Certified waste optimum');
  });
});

describe('downloads', () => {
  it('builds file names from the result and keeps outside text from naming a path', () => {
    expect(polygon_sheet_file_name({ project_id: 'P', decoder: 'D' }, { sheet_index: 0 })).toBe('P-D-sheet-1.svg');
    expect(polygon_result_file_name({ project_id: 'P', profile: 'quick', seed: 2026 })).toBe('P-quick-2026.json');
    expect(polygon_result_file_name({ project_id: '../../etc/pass\u0000wd', profile: 'quick', seed: 1 })).toBe('etc-passwd-quick-1.json');
    expect(download_name_part('..\\x:y')).toBe('x-y');
    expect(download_name_part('')).toBe('project');
    expect(download_name_part('a'.repeat(300))).toHaveLength(120);
  });

  it('exports one sheet in the order frame with the offcut and escaped instance ids', () => {
    const project = order();
    const layout = { project_id: 'P', decoder: 'D&E', sheets: [] };
    const sheet = {
      sheet_index: 1,
      stock_type_id: 'polygon-sheet',
      width: 800,
      height: 500,
      placements: [
        { part_instance_id: 'a&b', part_type_id: 'l-profile', orientation_id: 1, translation: { x: 150, y: 0 } },
        { part_instance_id: 'ghost', part_type_id: 'missing', orientation_id: 0, translation: { x: 0, y: 0 } },
      ],
    };
    const analysis = { waste: { largest_reusable_rect_x: 200, largest_reusable_rect_y: 10, largest_reusable_rect_width: 300, largest_reusable_rect_height: 400, largest_reusable_rect_sheet_index: 1 } };
    const svg = polygon_sheet_svg(project, layout, sheet, analysis);
    expect(svg).toBe(
      [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 500" width="800" height="500">',
        '  <title>D&amp;E, sheet 2</title>',
        '  <rect width="800" height="500" fill="#121d1a" stroke="#70817b" stroke-width="2" />',
        '  <rect x="200" y="10" width="300" height="400" fill="#39d7a5" fill-opacity="0.08" stroke="#39d7a5" stroke-width="2" stroke-dasharray="8 6" />',
        '  <path data-part-instance="a&amp;b" d="M 150 0 L 150 180 L 100 180 L 100 70 L 0 70 L 0 0 Z" fill="#39d7a5" fill-opacity="0.8" fill-rule="evenodd" stroke="#07100e" stroke-width="1" />',
        '  ',
        '</svg>',
        '',
      ].join('\n'),
    );
    // the offcut of another sheet is left out, its line kept as indentation only
    const other = polygon_sheet_svg(project, layout, { ...sheet, sheet_index: 0 }, analysis).split('\n');
    expect(other[4]).toBe('  ');
  });
});

describe('unit conversion of a polygon order', () => {
  it('carries the import scale along with the coordinates', () => {
    const p = order();
    p.imports = [{ geometry_version: 1, format: 'dxf_lw_polyline', coordinate_scale: { numerator: 1, denominator: 1 }, source_unit: 'mm', svg_view_box: null, source_identifiers: [], polygon_warnings: [] }];
    const um = convert_project_unit(p, 'um', true);
    expect(um.parts[0].geometry.outer[1]).toEqual({ x: 180000, y: 0 });
    expect(um.imports[0].coordinate_scale).toEqual({ numerator: 1000, denominator: 1 });
    const back = convert_project_unit(um, 'mm', true);
    expect(back.imports[0].coordinate_scale).toEqual({ numerator: 1, denominator: 1 });
    // an exact conversion to mils: 1 mm = 1000000 nm, 1 mil = 25400 nm, factor 1250/31
    const big = deep_copy(um);
    big.imports[0].coordinate_scale = { numerator: 127, denominator: 5 };
    const mil = convert_project_unit({ ...big, kerf: 0, item_item_clearance: 0, item_boundary_clearance: 0, stock: [], parts: [] }, 'in-1000', true);
    expect(mil.imports[0].coordinate_scale).toEqual({ numerator: 1, denominator: 1 });
    // a scale the page could no longer hold exactly is dropped rather than kept stale
    const huge = order();
    huge.imports = [{ ...p.imports[0], coordinate_scale: { numerator: 2 ** 52 + 1, denominator: 1 } }];
    expect(convert_project_unit(huge, 'um', true).imports).toEqual([]);
    // reinterpreting the numbers leaves them, and so their scale, as they are
    expect(convert_project_unit(huge, 'um', false).imports).toEqual(huge.imports);
  });
});
