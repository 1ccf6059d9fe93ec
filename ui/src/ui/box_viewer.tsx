import { useEffect, useId, useMemo, useState, type KeyboardEvent } from 'react';
import { entrance_label, support_mode, support_rule_caption, type BoxProject, type BoxResult } from '../lib/box';
import {
  box_corners,
  boxes_through_layer,
  container_edges,
  entrance_slab,
  inspect_box_support,
  layer_levels,
  order_faces_for_painting,
  project_scene_point,
  scene_view_box,
  shaded_colour,
  visible_box_faces,
  type CameraView,
  type Point3,
} from '../lib/box_geometry';
import { format_fixed } from '../lib/format';
import { translate, translate_native_message } from '../lib/i18n';
import { useLanguage } from './language';
import { LayoutNavigator } from './results';

interface Props {
  project: BoxProject;
  result: BoxResult;
}

const points_text = (points: ReadonlyArray<{ X: number; Y: number }>) => points.map((p) => `${p.X},${p.Y}`).join(' ');

// One packed container as an SVG scene: faces split at planes and painted far to near.
export function PackingViewer({ project, result }: Props) {
  useLanguage();
  const prefix = useId().replace(/[^a-zA-Z0-9_-]/g, '');
  const [stored, setStored] = useState(0);
  const [view, setView] = useState<CameraView>('isometric');
  const [rotation, setRotation] = useState(35);
  const [layer, setLayer] = useState<'all' | number>('all');
  const [selected, setSelected] = useState<string | null>(null);

  useEffect(() => {
    setStored(0);
    setLayer('all');
    setSelected(null);
  }, [result]);

  const index = Math.min(stored, Math.max(0, result.containers.length - 1));
  const container = result.containers[index];
  const type = container ? project.containers.find((c) => c.id === container.container_id) : undefined;

  const drawn = useMemo(() => (container ? boxes_through_layer(container, layer) : []), [container, layer]);
  const faces = useMemo(
    () => order_faces_for_painting(visible_box_faces(project, drawn, view, (rotation * Math.PI) / 180), view, rotation),
    [project, drawn, view, rotation],
  );

  if (!container || !type) {
    return (
      <section className="packing-viewer" aria-label={translate('3D packing viewer')}>
        <p className="result-empty">
          {translate(
            result.algorithm === 'treepacker_box'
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
  const slab = entrance_slab(project, container, D);
  const levels = layer_levels(container);
  const chosen = selected === null ? undefined : container.placements.find((p) => `${p.item.item_id}:${p.item.copy_index}` === selected);
  const support = chosen ? inspect_box_support(project, container, chosen) : null;
  const label_of = (item_id: string) => project.items.find((i) => i.id === item_id)?.label ?? item_id;
  const choose = (next: number) => {
    setStored(next);
    setLayer('all');
    setSelected(null);
  };

  // The keys step through the boxes shown, as a click on a face chooses one.
  const shown_ids = drawn.map((p) => `${p.item.item_id}:${p.item.copy_index}`);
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
          <select aria-label={translate('Packing layers')} value={String(layer)} onChange={(e) => setLayer(e.target.value === 'all' ? 'all' : Number(e.target.value))}>
            <option value="all">{translate('All layers')}</option>
            {levels.map((z) => (
              <option key={z} value={String(z)}>{`${translate('Through z =')} ${z} mm`}</option>
            ))}
          </select>
        </label>
        {view === 'isometric' && (
          <label className="packing-angle">
            <span>{translate('Rotate')}</span>
            <input type="range" aria-label={translate('Rotate 3D view')} min={0} max={359} step={1} value={rotation} onChange={(e) => setRotation(Number(e.target.value))} />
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
        <defs>
          {faces.map((face, i) => (
            <clipPath key={i} id={`${prefix}-face-${i}`}>
              <polygon points={points_text(face.vertices.map(project_point))} />
            </clipPath>
          ))}
        </defs>
        {faces.map((face, i) => {
          const on = face.id === selected;
          return (
            <polygon
              key={i}
              data-box-id={face.id}
              clipPath={`url(#${prefix}-face-${i})`}
              points={points_text(face.original.map(project_point))}
              fill={shaded_colour(face.color, face.shade)}
              className={on ? 'packing-face packing-face--selected' : 'packing-face'}
              strokeWidth={on ? 3 : 1}
              vectorEffect="non-scaling-stroke"
              onClick={() => setSelected(face.id)}
            >
              <title>{`${label_of(face.item.item_id)} ${translate('· copy')} ${face.item.copy_index + 1}`}</title>
            </polygon>
          );
        })}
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
          <select aria-label={translate('Inspect packed box')} value={selected ?? ''} onChange={(e) => setSelected(e.target.value === '' ? null : e.target.value)}>
            <option value="">{translate('Choose a box')}</option>
            {container.placements.map((p) => {
              const id = `${p.item.item_id}:${p.item.copy_index}`;
              return <option key={id} value={id}>{`${p.item.item_id} · ${p.item.copy_index + 1} · z ${p.origin.z} mm`}</option>;
            })}
          </select>
        </label>
      </div>
    </section>
  );
}
