import { describe, expect, it } from 'vitest';
import { columns_for, rows_in_view } from '../src/ui/windowed_rows';

describe('a windowed list of rows', () => {
  it.each([
    // width, minimum column, gap → columns
    [0, 300, 12, 1],
    [299, 300, 12, 1],
    [611, 300, 12, 1],
    [612, 300, 12, 2],
    [1000, 300, 12, 3],
    [1236, 300, 12, 4],
  ])('fits %i px into columns of at least %i px, %i px apart: %i', (width, min, gap, columns) => {
    expect(columns_for(width, min, gap)).toBe(columns);
  });

  it.each([
    // view from top to bottom, rows, pitch, overscan → rows drawn whole
    ['the top of the list in view', 0, 900, 100, 200, 2, [0, 7]],
    ['the list below the view', -2000, -1100, 100, 200, 2, [0, 2]],
    ['the list above the view', 25000, 25900, 100, 200, 2, [98, 100]],
    ['a view in the middle', 10050, 10950, 100, 200, 2, [48, 57]],
    ['a view past the last row', 19500, 20400, 100, 200, 2, [95, 100]],
    ['a list shorter than the view', 0, 900, 3, 200, 2, [0, 3]],
    ['an empty list', 0, 900, 0, 200, 2, [0, 0]],
    ['a pitch not yet measured', 0, 900, 10, 0, 1, [0, 10]],
  ])('draws the rows near the view: %s', (_case, top, bottom, rows, pitch, overscan, drawn) => {
    expect(rows_in_view(top, bottom, rows, pitch, overscan)).toEqual(drawn);
  });
});
