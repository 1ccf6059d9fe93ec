import { memo, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { entrance_label, support_mode, support_rule_caption, type BoxProject, type BoxResult } from '../lib/box';
import {
  box_corners,
  boxes_through_layer,
  container_edges,
  covered_faces,
  entrance_slab,
  face_pieces,
  inspect_box_support,
  layer_levels,
  order_faces_for_painting,
  placement_box_id,
  project_scene_point,
  scene_view_box,
  visible_box_faces,
  type CameraView,
  type FacePiece,
  type Point3,
} from '../lib/box_geometry';
import { format_fixed } from '../lib/format';
import { is_read_in_part } from '../lib/json_stream';
import { translate, translate_native_message } from '../lib/i18n';
import { useLanguage } from './language';
import { LayoutNavigator } from './results';

interface Props {
  project: BoxProject;
  result: BoxResult;
}

const points_text = (points: ReadonlyArray<{ X: number; Y: number }>) => points.map((p) => `${p.X},${p.Y}`).join(' ');

// One piece of a face. Memoised: a new selection draws again only the pieces of the boxes it
// chooses and leaves; a piece cut from its face is filled without an outline of its own (its fill
// colour closes the seam to the face's other pieces) and outlined along the face's edges only.
const ScenePiece = memo(function ScenePiece({ piece, selected }: { piece: FacePiece; selected: boolean }) {
  const marked = selected ? ' packing-face--selected' : '';
  if (piece.edges === null) return <polygon data-box-id={piece.id} points={piece.points} fill={piece.fill} className={`packing-face${marked}`} />;
  return (
    <>
      <polygon data-box-id={piece.id} points={piece.points} fill={piece.fill} stroke={piece.fill} className="packing-piece" />
      <path d={piece.edges} className={`packing-face-edge${marked}`} />
    </>
  );
});

// Each new painting order gets a face group of its own, and each container its own lists, built
// whole before they enter the page: growing a mounted list by thousands of entries costs far more
// than putting one new element in.
const scene_keys = new WeakMap<object, number>();
let next_scene_key = 0;
function scene_key(value: object): number {
  let key = scene_keys.get(value);
  if (key === undefined) {
    key = next_scene_key++;
    scene_keys.set(value, key);
  }
  return key;
}

// One packed container as an SVG scene: faces split at planes and painted far to near.
export function PackingViewer({ project, result }: Props) {
  const language = useLanguage();
  const [stored, setStored] = useState(0);
  const [view, setView] = useState<CameraView>('isometric');
  // the slider's angle follows every step of a drag; the drawn rotation at most one a frame
  const [angle, setAngle] = useState(35);
  const [rotation, setRotation] = useState(35);
  const [layer, setLayer] = useState<'all' | number>('all');
  const [selected, setSelected] = useState<string | null>(null);
  const frame = useRef<{ id: number | null; pending: number | null }>({ id: null, pending: null });

  useEffect(() => {
    setStored(0);
    setLayer('all');
    setSelected(null);
  }, [result]);
  useEffect(() => {
    const f = frame.current;
    return () => {
      if (f.id !== null) cancelAnimationFrame(f.id);
    };
  }, []);

  const rotate = (value: number) => {
    setAngle(value);
    const f = frame.current;
    if (f.id !== null) {
      f.pending = value;
      return;
    }
    setRotation(value);
    const next = () => {
      f.id = null;
      if (f.pending === null) return;
      const later = f.pending;
      f.pending = null;
      setRotation(later);
      f.id = requestAnimationFrame(next);
    };
    f.id = requestAnimationFrame(next);
  };

  const index = Math.min(stored, Math.max(0, result.containers.length - 1));
  const container = result.containers[index];
  const type = container ? project.containers.find((c) => c.id === container.container_id) : undefined;

  const drawn = useMemo(() => (container ? boxes_through_layer(container, layer) : []), [container, layer]);
  // what the neighbours cover is known once per container and layer, whatever the camera
  const hidden = useMemo(() => covered_faces(project, drawn), [project, drawn]);
  const pieces = useMemo(
    () => face_pieces(order_faces_for_painting(visible_box_faces(project, drawn, view, (rotation * Math.PI) / 180, hidden), view, rotation), view, rotation),
    [project, drawn, hidden, view, rotation],
  );
  const labels = useMemo(() => {
    const map = new Map<string, string>();
    for (const item of project.items) if (!map.has(item.id)) map.set(item.id, item.label);
    return map;
  }, [project]);
  const face_nodes = useMemo(() => pieces.map((piece, i) => <ScenePiece key={i} piece={piece} selected={piece.id === selected} />), [pieces, selected]);
  const levels = useMemo(() => (container ? layer_levels(container) : []), [container]);
  const inspect_options = useMemo(
    () =>
      container
        ? container.placements.map((p) => {
            const id = placement_box_id(p);
            return <option key={id} value={id}>{`${p.item.item_id} · ${p.item.copy_index + 1} · z ${p.origin.z} mm`}</option>;
          })
        : [],
    [container],
  );
  // A list of thousands of boxes is measured again at every choice unless its width is given:
  // the widest entry's characters, and room for the padding and the arrow.
  const inspect_width = useMemo(() => {
    let widest = translate('Choose a box').length;
    if (container) for (const p of container.placements) widest = Math.max(widest, p.item.item_id.length + String(p.item.copy_index + 1).length + String(p.origin.z).length + 12);
    return { width: `calc(${widest}ch + 44px)`, minWidth: 0 };
  }, [container, language]);
  const slab = useMemo(() => (container && type ? entrance_slab(project, container, type.dimensions) : null), [project, container, type]);
  const chosen = useMemo(
    () => (selected === null || !container ? undefined : container.placements.find((p) => placement_box_id(p) === selected)),
    [container, selected],
  );
  const support = useMemo(() => (chosen && container ? inspect_box_support(project, container, chosen) : null), [project, container, chosen]);
  const shown_ids = useMemo(() => drawn.map(placement_box_id), [drawn]);

  if (!container || !type) {
    // a layout whose containers are being read again (another layout chosen) is no empty one
    const reading = !container && is_read_in_part(result);
    return (
      <section className="packing-viewer" aria-label={translate('3D packing viewer')}>
        <p className="result-empty" aria-busy={reading}>
          {translate(
            reading
              ? 'Reading the layout…'
              : result.algorithm === 'treepacker_box'
                ? 'TreePacker returned no placed boxes in this run. Try a longer search profile; this is not proof that the order is impossible.'
                : 'No boxes could be placed. Review dimensions, capacity and available containers.',
          )}
        </p>
      </section>
    );
  }

  const D = type.dimensions;
  const project_point = (p: Point3) => project_scene_point(p, view, rotation);
  const corners = box_corners({ x: 0, y: 0, z: 0 }, D).map(project_point);
  const [vx, vy, vw, vh] = scene_view_box(D, view, rotation);
  const choose = (next: number) => {
    setStored(next);
    setLayer('all');
    setSelected(null);
  };
  // One listener for every piece: the piece clicked names its box. The pieces share one tooltip,
  // which names the box under the pointer as it comes onto a piece.
  const box_of = (e: MouseEvent<SVGGElement>) => (e.target as Element).closest('[data-box-id]')?.getAttribute('data-box-id') ?? null;
  const pick = (e: MouseEvent<SVGGElement>) => {
    const id = box_of(e);
    if (id !== null) setSelected(id);
  };
  const name_box = (e: MouseEvent<SVGGElement>) => {
    const id = box_of(e);
    const tip = e.currentTarget.firstElementChild;
    if (id === null || !tip) return;
    const colon = id.lastIndexOf(':');
    const item_id = id.slice(0, colon);
    tip.textContent = `${labels.get(item_id) ?? item_id} ${translate('· copy')} ${Number(id.slice(colon + 1)) + 1}`;
  };

  // The keys step through the boxes shown, as a click on a face chooses one.
  const step = (e: KeyboardEvent<SVGSVGElement>) => {
    if (shown_ids.length === 0) return;
    const at = selected === null ? -1 : shown_ids.indexOf(selected);
    const last = shown_ids.length - 1;
    const next =
      e.key === 'ArrowRight' || e.key === 'ArrowDown'
        ? (at + 1) % shown_ids.length
        : e.key === 'ArrowLeft' || e.key === 'ArrowUp'
          ? at <= 0 ? last : at - 1
          : e.key === 'Home'
            ? 0
            : e.key === 'End'
              ? last
              : null;
    if (e.key === 'Escape' && selected !== null) {
      e.preventDefault();
      setSelected(null);
      return;
    }
    if (next === null) return;
    e.preventDefault();
    setSelected(shown_ids[next]);
  };

  let inspector: string | null = null;
  if (chosen) {
    const o = chosen.origin;
    inspector = `${chosen.item.item_id} ${translate('· origin X')} ${o.x}, Y ${o.y}, Z ${o.z} ${translate('mm · orientation')} ${chosen.orientation.toUpperCase()}`;
    if (support_mode(project) !== 'none' && support) {
      const where = support.floor ? translate('on floor') : translate(support.centerInside ? 'center inside support polygon' : 'center outside/on support boundary');
      inspector += ` ${translate('· base supported')} ${format_fixed(support.percent, 1)}% · ${where} · ${translate(support.accepted ? 'passes selected support rule' : 'fails selected support rule')}`;
    }
  }

  return (
    <section className="packing-viewer" aria-label={translate('3D packing viewer')}>
      <div className="packing-viewer__toolbar">
        <LayoutNavigator
          kind="container"
          options={result.containers.map((c, i) => ({ id: `${c.container_id}:${c.copy_index}`, label: `${i + 1} · ${c.container_id}` }))}
          index={index}
          onChange={choose}
        />
        <label>
          <span>{translate('View')}</span>
          <select aria-label={translate('Packing camera')} value={view} onChange={(e) => setView(e.target.value as CameraView)}>
            <option value="isometric">{translate('3D')}</option>
            <option value="top">{translate('Top')}</option>
            <option value="front">{translate('Front')}</option>
            <option value="side">{translate('Side')}</option>
          </select>
        </label>
        <label>
          <span>{translate('Layers')}</span>
          <select key={scene_key(container)} aria-label={translate('Packing layers')} value={String(layer)} onChange={(e) => setLayer(e.target.value === 'all' ? 'all' : Number(e.target.value))}>
            <option value="all">{translate('All layers')}</option>
            {levels.map((z) => (
              <option key={z} value={String(z)}>{`${translate('Through z =')} ${z} mm`}</option>
            ))}
          </select>
        </label>
        {view === 'isometric' && (
          <label className="packing-angle">
            <span>{translate('Rotate')}</span>
            <input type="range" aria-label={translate('Rotate 3D view')} min={0} max={359} step={1} value={angle} onChange={(e) => rotate(Number(e.target.value))} />
          </label>
        )}
      </div>
      <svg
        className="packing-scene"
        role="img"
        aria-label={translate('Container {0}, {1} boxes, {2} view', [index + 1, drawn.length, translate(view)])}
        viewBox={`${vx} ${vy} ${vw} ${vh}`}
        preserveAspectRatio="xMidYMid meet"
        tabIndex={0}
        aria-keyshortcuts="ArrowRight ArrowLeft Home End Escape"
        onKeyDown={step}
      >
        <polygon className="packing-floor" points={points_text(corners.slice(0, 4))} />
        {slab && <polygon className="packing-entrance-space" data-entrance-space="" points={points_text(slab.floor.map(project_point))} fillOpacity={0.18} />}
        <g key={scene_key(pieces)} onClick={pick} onMouseOver={name_box}>
          <title />
          {face_nodes}
        </g>
        {container_edges.map(([a, b], i) => (
          <line
            key={i}
            x1={corners[a].X}
            y1={corners[a].Y}
            x2={corners[b].X}
            y2={corners[b].Y}
            className="packing-edge"
            strokeWidth={1}
            strokeDasharray="4 3"
            vectorEffect="non-scaling-stroke"
            pointerEvents="none"
          />
        ))}
        {slab && (
          <polygon
            data-entrance-face=""
            points={points_text(slab.face.map((k) => corners[k]))}
            className="packing-entrance-face"
            fill="none"
            strokeWidth={2}
            strokeDasharray="8 5"
            vectorEffect="non-scaling-stroke"
            pointerEvents="none"
          />
        )}
      </svg>
      {slab && (
        <p className="packing-entrance-note">
          {`${translate('Entrance')} ${entrance_label(project.entrance)} ${translate('· clear depth')} ${slab.depth} mm · ${format_fixed(slab.volume / 1000000000, 3)} ${translate('m³ across the full entrance face. Highlighted floor = guaranteed free corridor.')}`}
        </p>
      )}
      <p className="packing-entrance-note" data-support-rule="">
        {`${translate_native_message(support_rule_caption(project))}${translate('. Geometric check only: package strength and transport safety are not certified.')}`}
      </p>
      <div className="packing-inspector" aria-live="polite">
        {inspector && <p className="packing-entrance-note">{inspector}</p>}
      </div>
      <div className="packing-viewer__legend">
        <span>{`${D.x} × ${D.y} × ${D.z} mm`}</span>
        <label>
          <span>{translate('Inspect box')}</span>
          <select key={scene_key(container)} aria-label={translate('Inspect packed box')} style={inspect_width} value={selected ?? ''} onChange={(e) => setSelected(e.target.value === '' ? null : e.target.value)}>
            <option value="">{translate('Choose a box')}</option>
            {inspect_options}
          </select>
        </label>
      </div>
    </section>
  );
}
