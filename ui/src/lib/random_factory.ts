import type { NestingProjectWire } from './records';

export type Preset = 'small' | 'medium' | 'large';
export type Geometry = 'rectangles' | 'polygons';

export interface RandomFactoryOptions {
  preset: Preset;
  seed: number;
  stock_width: number;
  stock_height: number;
  part_type_count: number;
  quantity_min: number;
  quantity_max: number;
  concave_percent: number;
  minimum_part_size: number;
  maximum_part_size: number;
}

type PresetValues = Omit<RandomFactoryOptions, 'preset' | 'seed'>;

export const random_factory_presets: Readonly<Record<Geometry, Readonly<Record<Preset, PresetValues>>>> = {
  polygons: {
    small: { stock_width: 800, stock_height: 500, part_type_count: 4, quantity_min: 1, quantity_max: 3, concave_percent: 30, minimum_part_size: 60, maximum_part_size: 180 },
    medium: { stock_width: 1200, stock_height: 800, part_type_count: 12, quantity_min: 3, quantity_max: 7, concave_percent: 45, minimum_part_size: 100, maximum_part_size: 330 },
    large: { stock_width: 2000, stock_height: 1200, part_type_count: 32, quantity_min: 6, quantity_max: 12, concave_percent: 55, minimum_part_size: 150, maximum_part_size: 500 },
  },
  rectangles: {
    small: { stock_width: 800, stock_height: 500, part_type_count: 8, quantity_min: 2, quantity_max: 4, concave_percent: 0, minimum_part_size: 60, maximum_part_size: 180 },
    medium: { stock_width: 1200, stock_height: 800, part_type_count: 24, quantity_min: 2, quantity_max: 5, concave_percent: 0, minimum_part_size: 80, maximum_part_size: 280 },
    large: { stock_width: 2000, stock_height: 1200, part_type_count: 64, quantity_min: 4, quantity_max: 8, concave_percent: 0, minimum_part_size: 100, maximum_part_size: 420 },
  },
};

export const default_factory_seed = 20260904;

export function random_factory_options(preset: Preset, seed: number = default_factory_seed, geometry: Geometry = 'polygons'): RandomFactoryOptions {
  return { preset, seed, ...random_factory_presets[geometry][preset] };
}

const in_range = (v: unknown, lo: number, hi: number): boolean => typeof v === 'number' && Number.isSafeInteger(v) && v >= lo && v <= hi;

export function generate_rectangle_order(options: Partial<RandomFactoryOptions>): NestingProjectWire {
  const seed = options.seed;
  const stock_width = options.stock_width ?? 1200;
  const stock_height = options.stock_height ?? 800;
  const part_type_count = options.part_type_count ?? 24;
  const quantity_min = options.quantity_min ?? 2;
  const quantity_max = options.quantity_max ?? 5;
  const minimum_part_size = options.minimum_part_size ?? 80;
  const maximum_part_size = options.maximum_part_size ?? 280;
  if (!in_range(seed, 0, 4294967295)) throw new Error('Seed must be an integer from 0 to 4294967295.');
  if (!in_range(stock_width, 200, 20000) || !in_range(stock_height, 200, 20000)) throw new Error('Stock dimensions must be 200–20000 mm.');
  if (!in_range(part_type_count, 1, 128)) throw new Error('Choose 1–128 rectangular part types.');
  if (!in_range(quantity_min, 1, 20) || !in_range(quantity_max, quantity_min, 20)) throw new Error('Choose a valid quantity range from 1 to 20.');
  if (!in_range(minimum_part_size, 10, 20000) || !in_range(maximum_part_size, minimum_part_size, Math.min(stock_width, stock_height))) {
    throw new Error('Part sizes must fit the stock; check the minimum and maximum size.');
  }
  let u = BigInt(seed as number);
  const draw = (lo: number, hi: number): number => {
    u = (u * 1664525n + 1013904223n) % 4294967296n;
    return lo + Number((u * BigInt(hi - lo + 1)) >> 32n);
  };
  const parts = [];
  for (let k = 1; k <= part_type_count; k += 1) {
    const width = draw(minimum_part_size, maximum_part_size);
    const height = draw(minimum_part_size, maximum_part_size);
    const quantity = draw(quantity_min, quantity_max);
    parts.push({
      id: `part-${k}`,
      label: `Part ${k}`,
      material_id: 'sample-material',
      width,
      height,
      quantity,
      rotation_allowed: true,
      grain_direction: 'none',
      order_id: null,
    });
  }
  const text = [seed, stock_width, stock_height, part_type_count, quantity_min, quantity_max, minimum_part_size, maximum_part_size].join('-');
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return {
    id: `rectangles-${seed}-${hash.toString(16)}`,
    unit: 'mm',
    kerf: 0,
    machine: { require_guillotine: false, allow_common_line: false, cut_speed_units_per_minute: null, pierce_time_ms: 0 },
    stock: [
      {
        id: 'sheet',
        material_id: 'sample-material',
        width: stock_width,
        height: stock_height,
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
