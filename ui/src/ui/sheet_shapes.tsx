import { useEffect, useState, type MouseEvent } from 'react';
import { view_part_colour } from '../lib/drawing';
import { PageTurns } from '../lib/json_stream';
import type { GuillotineCut, Placement } from '../lib/records';

// A sheet of more parts than this is drawn as a few shapes, one per colour and run of parts, not
// as one element per part: tens of thousands of elements hold the page for seconds.
export const part_elements_limit = 5000;

// Parts (or cuts) written into one shape.
const per_shape = 20000;

interface Shape {
  key: string;
  fill: string | null;
  d: string;
}

// The shapes of a sheet's parts and cut lines, written a few at a time between the page's turns.
function useShapes(placements: ReadonlyArray<Placement>, cuts: ReadonlyArray<GuillotineCut>): { shapes: Shape[]; writing: boolean } {
  const [state, setState] = useState<{ shapes: Shape[]; of: unknown }>({ shapes: [], of: null });
  const setShapes = (shapes: Shape[], done = false) => setState({ shapes, of: done ? placements : null });
  useEffect(() => {
    let live = true;
    setShapes([]);
    (async () => {
      const written: Shape[] = [];
      const open = new Map<string, { parts: string[]; count: number }>();
      const turns = new PageTurns();
      const close = (fill: string, run: { parts: string[]; count: number }) => {
        written.push({ key: `${fill}-${written.length}`, fill, d: run.parts.join('') });
        run.parts = [];
        run.count = 0;
      };
      for (let i = 0; i < placements.length; i += 1) {
        const p = placements[i];
        const fill = view_part_colour(p.part_type_id);
        let run = open.get(fill);
        if (!run) open.set(fill, (run = { parts: [], count: 0 }));
        run.parts.push(`M${p.x} ${p.y}h${p.width}v${p.height}h${-p.width}z`);
        run.count += 1;
        if (run.count >= per_shape) close(fill, run);
        if ((i & 1023) === 0 && (await turns.maybe_yield())) {
          if (!live) return;
          setShapes([...written]);
        }
      }
      for (const [fill, run] of open) if (run.count > 0) close(fill, run);
      let lines: string[] = [];
      for (let i = 0; i < cuts.length; i += 1) {
        const c = cuts[i];
        lines.push(c.axis === 'vertical' ? `M${c.position} ${c.span_start}V${c.span_end}` : `M${c.span_start} ${c.position}H${c.span_end}`);
        if (lines.length >= per_shape || i === cuts.length - 1) {
          written.push({ key: `cuts-${written.length}`, fill: null, d: lines.join('') });
          lines = [];
        }
        if ((i & 1023) === 0 && (await turns.maybe_yield())) {
          if (!live) return;
          setShapes([...written]);
        }
      }
      if (live) setShapes(written, true);
    })();
    return () => {
      live = false;
    };
  }, [placements, cuts]);
  return { shapes: state.shapes, writing: state.of !== placements };
}

// The part whose rectangle holds the point, the last drawn where parts touch.
export function part_at(placements: ReadonlyArray<Placement>, x: number, y: number): Placement | null {
  for (let i = placements.length - 1; i >= 0; i -= 1) {
    const p = placements[i];
    if (x >= p.x && x <= p.x + p.width && y >= p.y && y <= p.y + p.height) return p;
  }
  return null;
}

// The parts and cut lines of a large sheet inside its drawing: a click picks the part under the
// pointer, drawn again on top as the selected one.
export function SheetShapes({ placements, cuts, selected, onSelect }: { placements: ReadonlyArray<Placement>; cuts: ReadonlyArray<GuillotineCut>; selected: Placement | null; onSelect: (id: string) => void }) {
  const { shapes, writing } = useShapes(placements, cuts);
  const pick = (event: MouseEvent<SVGGElement>) => {
    const svg = event.currentTarget.ownerSVGElement;
    const matrix = svg?.getScreenCTM();
    if (!svg || !matrix) return;
    const point = new DOMPoint(event.clientX, event.clientY).matrixTransform(matrix.inverse());
    const part = part_at(placements, point.x, point.y);
    if (part) onSelect(part.part_instance_id);
  };
  return (
    <>
      <g className="placement-shapes" aria-busy={writing} onClick={pick}>
        {shapes.filter((s) => s.fill !== null).map((s) => (
          <path key={s.key} d={s.d} fill={s.fill!} />
        ))}
      </g>
      <g className="cut-line-shapes">
        {shapes.filter((s) => s.fill === null).map((s) => (
          <path key={s.key} d={s.d} />
        ))}
      </g>
      {selected && (
        <g className="placement placement--selected" aria-hidden="true">
          <rect x={selected.x} y={selected.y} width={selected.width} height={selected.height} fill={view_part_colour(selected.part_type_id)} />
        </g>
      )}
    </>
  );
}
