// A long list laid out as rows of equal cards, of which only the rows near the view are drawn
// whole: the others keep their place and height as a light stand-in, so the list scrolls as one,
// and a page of thousands of cards is built and laid out as a page of a few dozen.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type RefObject } from 'react';

export interface RowWindowOptions {
  // As many columns as fit, each at least this wide, with `gap` between columns and between rows.
  minColumnWidth: number;
  gap: number;
  // Rows drawn whole beyond each edge of the view: a key that moves the focus on, or a short
  // scroll, finds its row drawn, and the browser then scrolls the view to it.
  overscan: number;
  // A row's height until one drawn whole has been measured.
  estimate: number;
}

export interface RowWindow {
  columns: number;
  // Rows first to last − 1 are drawn whole, and so is `focused`, the row that holds the focus,
  // wherever it is: a field being typed in is never taken away.
  first: number;
  last: number;
  focused: number | null;
  // The height every row keeps, the measured height of a row drawn whole.
  rowHeight: number;
  // For the list element: its focus moves.
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onBlur: (event: FocusEvent<HTMLElement>) => void;
}

// The columns of a grid whose columns are at least `min` wide, `gap` apart, in `width`.
export function columns_for(width: number, min: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

// The rows [first, last) drawn whole for a view from `top` to `bottom`, measured from the top of
// a list of `rows` rows `pitch` apart. A view wholly above or below the list keeps the rows
// nearest to it.
export function rows_in_view(top: number, bottom: number, rows: number, pitch: number, overscan: number): [number, number] {
  if (rows <= 0) return [0, 0];
  const step = Math.max(1, pitch);
  const first = Math.min(rows, Math.max(0, Math.floor(top / step) - overscan));
  const last = Math.min(rows, Math.max(0, Math.ceil(bottom / step) + overscan));
  if (last > first) return [first, last];
  return top >= rows * step ? [Math.max(0, rows - overscan), rows] : [0, Math.min(rows, Math.max(1, overscan))];
}

// The row a list element is drawn for, from its `data-row`.
function row_of(target: EventTarget | null, list: HTMLElement | null): number | null {
  if (!(target instanceof Element) || !list?.contains(target)) return null;
  const row = target.closest<HTMLElement>('[data-row]');
  return row && list.contains(row) ? Number(row.dataset.row) : null;
}

// `list` is the element whose children are the rows, each carrying `data-row` (its index) and,
// when drawn whole, `data-whole`. The window follows every scroll of the page, the size of the
// window and of the list; a list that is not laid out (hidden) keeps the window it had.
export function useWindowedRows(list: RefObject<HTMLElement | null>, count: number, o: RowWindowOptions): RowWindow {
  const [shape, setShape] = useState({ columns: 1, first: 0, last: 2 * o.overscan + 4, rowHeight: o.estimate });
  const [focused, setFocused] = useState<number | null>(null);
  const latest = useRef({ count, o, shape });
  latest.current = { count, o, shape };

  const measure = useCallback(() => {
    const element = list.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) return;
    const { count: n, o: options, shape: before } = latest.current;
    let rowHeight = before.rowHeight;
    let tallest = 0;
    for (const row of element.querySelectorAll<HTMLElement>(':scope > [data-whole]')) tallest = Math.max(tallest, row.offsetHeight);
    if (tallest > 0) rowHeight = tallest;
    const columns = columns_for(box.width, options.minColumnWidth, options.gap);
    const [first, last] = rows_in_view(-box.top, window.innerHeight - box.top, Math.ceil(n / columns), rowHeight + options.gap, options.overscan);
    if (columns === before.columns && first === before.first && last === before.last && rowHeight === before.rowHeight) return;
    const next = { columns, first, last, rowHeight };
    latest.current.shape = next;
    setShape(next);
  }, [list]);

  // After every drawing: the rows drawn whole may have another height than the one assumed.
  useLayoutEffect(measure);

  useEffect(() => {
    const element = list.current;
    // Any scroll that can move the list: the page's, or that of an element holding it.
    document.addEventListener('scroll', measure, { capture: true, passive: true });
    window.addEventListener('resize', measure);
    const watch = typeof ResizeObserver === 'undefined' || !element ? null : new ResizeObserver(measure);
    if (element) watch?.observe(element);
    return () => {
      document.removeEventListener('scroll', measure, { capture: true });
      window.removeEventListener('resize', measure);
      watch?.disconnect();
    };
  }, [list, measure]);

  return {
    ...shape,
    focused,
    onFocus: (event) => setFocused(row_of(event.target, list.current)),
    onBlur: (event) => {
      if (row_of(event.relatedTarget, list.current) === null) setFocused(null);
    },
  };
}
