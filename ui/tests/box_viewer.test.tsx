// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { default_box_project, type BoxProject, type BoxResult } from '../src/lib/box';
import { covered_faces, face_pieces, order_faces_for_painting, visible_box_faces } from '../src/lib/box_geometry';
import { PackingViewer } from '../src/ui/box_viewer';
import { dom, show, use_dom_root } from './dom';

use_dom_root();

const project = (over: Partial<BoxProject> = {}): BoxProject => ({ ...JSON.parse(JSON.stringify(default_box_project)), ...over });
const result = (over: Partial<BoxResult> = {}): BoxResult => ({
  algorithm: 'refined',
  complete: true,
  containers: [
    {
      container_id: 'crate',
      copy_index: 0,
      placements: [
        { item: { item_id: 'large', copy_index: 0 }, orientation: 'xyz', origin: { x: 0, y: 0, z: 0 } },
        { item: { item_id: 'large', copy_index: 1 }, orientation: 'yxz', origin: { x: 600, y: 0, z: 0 } },
        { item: { item_id: 'small', copy_index: 0 }, orientation: 'xyz', origin: { x: 0, y: 0, z: 400 } },
      ],
    },
    { container_id: 'crate', copy_index: 1, placements: [] },
  ],
  unplaced: [],
  metrics: { packed_items: 3, requested_items: 3, used_containers: 2, cost_micros: 1, utilization_ppm: 1, unused_volume: 1, guaranteed_free_volume: 1, entrance_free_volume: 1 },
  validation: { valid: true, errors: [] },
  ...over,
});

const choose = async (name: string, value: string) => {
  const select = document.querySelector(`[aria-label="${name}"]`) as HTMLSelectElement;
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
};
const scene = () => document.querySelector('svg.packing-scene');
const notes = () => [...document.querySelectorAll('.packing-entrance-note')].map((n) => n.textContent);

describe('the packing viewer', () => {
  it('names the scene, filters layers and offers rotation only in 3D', async () => {
    await show(<PackingViewer project={project()} result={result()} />);
    expect(scene()?.getAttribute('aria-label')).toBe('Container 1, 3 boxes, isometric view');
    expect([...document.querySelectorAll('[aria-label="Packing layers"] option')].map((o) => o.textContent)).toEqual(['All layers', 'Through z = 0 mm', 'Through z = 400 mm']);
    await choose('Packing layers', '0');
    expect(scene()?.getAttribute('aria-label')).toBe('Container 1, 2 boxes, isometric view');
    expect(document.querySelector('[aria-label="Rotate 3D view"]')).not.toBeNull();
    await choose('Packing camera', 'top');
    expect(document.querySelector('[aria-label="Rotate 3D view"]')).toBeNull();
    expect(scene()?.getAttribute('aria-label')).toBe('Container 1, 2 boxes, top view');
    // one face per drawn box from above, each one polygon of its own, no clip
    expect(document.querySelectorAll('[data-box-id]')).toHaveLength(2);
    expect(document.querySelectorAll('clipPath')).toHaveLength(0);
  });

  it('notes the entrance slab and the support rule, and moves between containers', async () => {
    await show(<PackingViewer project={project()} result={result()} />);
    // the large boxes reach x = 1000 (600 + 400 turned): 200 mm clear at +X
    expect(notes()[0]).toBe('Entrance +X · clear depth 200 mm · 0.160 m³ across the full entrance face. Highlighted floor = guaranteed free corridor.');
    expect(notes()[1]).toBe('Full-base support (100%). Geometric check only: package strength and transport safety are not certified.');
    expect(document.querySelector('[data-entrance-space]')).not.toBeNull();
    expect(document.querySelector('[data-entrance-face]')).not.toBeNull();
    await act(async () => void (document.querySelector('[aria-label="Next container"]') as HTMLButtonElement).click());
    expect(scene()?.getAttribute('aria-label')).toBe('Container 2, 0 boxes, isometric view');
    expect(notes()[0]).toBe('Entrance +X · clear depth 1200 mm · 0.960 m³ across the full entrance face. Highlighted floor = guaranteed free corridor.');
  });

  it('inspects without a support part when no rule is set, and a legacy order has no entrance note', async () => {
    const legacy = project({ support: { mode: 'none' } });
    delete legacy.entrance;
    await show(<PackingViewer project={legacy} result={result()} />);
    await choose('Inspect packed box', 'small:0');
    expect(notes()).toEqual([
      'No base-support requirement (geometric packing only). Geometric check only: package strength and transport safety are not certified.',
      'small · origin X 0, Y 0, Z 400 mm · orientation XYZ',
    ]);
    expect(document.querySelector('[data-entrance-space]')).toBeNull();
    expect(document.querySelectorAll('.packing-face--selected').length).toBeGreaterThan(0);
  });

  it('draws a rotation at most once a frame while the slider moves', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {});
    const shown = result();
    await show(<PackingViewer project={project()} result={shown} />);
    const boxes = shown.containers[0].placements;
    const drawing_at = (degrees: number) =>
      face_pieces(order_faces_for_painting(visible_box_faces(project(), boxes, 'isometric', (degrees * Math.PI) / 180, covered_faces(project(), boxes)), 'isometric', degrees), 'isometric', degrees).map((p) => p.points);
    const drawing = () => [...document.querySelectorAll('[data-box-id]')].map((p) => p.getAttribute('points'));
    const slider = document.querySelector('[aria-label="Rotate 3D view"]') as HTMLInputElement;
    const slide = async (degrees: number) =>
      act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(slider, String(degrees));
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      });
    expect(drawing()).toEqual(drawing_at(35));
    // the first step of a frame is drawn at once, the later ones of that frame wait for the next
    await slide(36);
    expect(drawing()).toEqual(drawing_at(36));
    await slide(37);
    await slide(200);
    expect(drawing()).toEqual(drawing_at(36));
    expect(slider.value).toBe('200');
    expect(frames).toHaveLength(1);
    await act(async () => frames.shift()!(0));
    expect(drawing()).toEqual(drawing_at(200));
    // a frame with no step waiting ends the wait: the next step is drawn at once again
    await act(async () => frames.shift()!(0));
    expect(frames).toHaveLength(0);
    await slide(10);
    expect(drawing()).toEqual(drawing_at(10));
  });

  it('says why nothing is drawn', async () => {
    await show(<PackingViewer project={project()} result={result({ algorithm: 'treepacker_box', containers: [] })} />);
    expect(dom.container.textContent).toBe('TreePacker returned no placed boxes in this run. Try a longer search profile; this is not proof that the order is impossible.');
    await show(<PackingViewer project={project()} result={result({ containers: [{ container_id: 'missing', copy_index: 0, placements: [] }] })} />);
    expect(dom.container.textContent).toBe('No boxes could be placed. Review dimensions, capacity and available containers.');
  });
});
