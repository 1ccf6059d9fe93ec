import { describe, expect, it } from 'vitest';
import { generate_rectangle_order, random_factory_options } from '../src/lib/random_factory';

describe('generate_rectangle_order', () => {
  it('makes the worked example of the small preset', () => {
    const order = generate_rectangle_order(random_factory_options('small', undefined, 'rectangles'));
    expect(order.id).toBe('rectangles-20260904-cd21495f');
    expect(order.parts.map((p) => [p.width, p.height, p.quantity])).toEqual([
      [108, 127, 3], [145, 90, 4], [93, 162, 4], [180, 132, 3], [105, 103, 4], [73, 120, 3], [115, 161, 3], [130, 136, 4],
    ]);
    expect(order.parts.reduce((sum, p) => sum + p.quantity, 0)).toBe(28);
    expect(order.parts[0]).toEqual({ id: 'part-1', label: 'Part 1', material_id: 'sample-material', width: 108, height: 127, quantity: 3, rotation_allowed: true, grain_direction: 'none', order_id: null });
    expect(order.stock).toEqual([{ id: 'sheet', material_id: 'sample-material', width: 800, height: 500, available_quantity: null, cost_micros: 1000000, margins: { left: 0, right: 0, top: 0, bottom: 0 }, grain_direction: 'none', source_remnant_id: null }]);
    expect([order.unit, order.kerf, order.machine.allow_common_line]).toEqual(['mm', 0, false]);
  });

  it('names the medium preset and repeats itself for equal options', () => {
    const options = random_factory_options('medium', 20260904, 'rectangles');
    expect(generate_rectangle_order(options).id).toBe('rectangles-20260904-7450d3d9');
    expect(generate_rectangle_order(options)).toEqual(generate_rectangle_order({ ...options }));
    expect(generate_rectangle_order({ ...options, quantity_max: 4 }).id).not.toBe('rectangles-20260904-7450d3d9');
  });

  it.each([
    [{ seed: -1 }, 'Seed must be an integer from 0 to 4294967295.'],
    [{ seed: 4294967296 }, 'Seed must be an integer from 0 to 4294967295.'],
    [{ seed: 1.5 }, 'Seed must be an integer from 0 to 4294967295.'],
    [{ stock_width: 199 }, 'Stock dimensions must be 200–20000 mm.'],
    [{ part_type_count: 129 }, 'Choose 1–128 rectangular part types.'],
    [{ quantity_min: 5, quantity_max: 3 }, 'Choose a valid quantity range from 1 to 20.'],
    [{ stock_width: 300, stock_height: 250, minimum_part_size: 10, maximum_part_size: 260 }, 'Part sizes must fit the stock; check the minimum and maximum size.'],
  ])('refuses %j', (change, message) => {
    expect(() => generate_rectangle_order({ ...random_factory_options('small', 1, 'rectangles'), ...change })).toThrow(message);
  });

  it('accepts seed 0 and the defaults of absent options', () => {
    const order = generate_rectangle_order({ seed: 0 });
    expect(order.parts.length).toBe(24);
    expect([order.stock[0].width, order.stock[0].height]).toEqual([1200, 800]);
  });
});
