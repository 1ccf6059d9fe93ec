// @vitest-environment happy-dom
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { DatasetEditorDialog, DatasetEditorSection, MaterialInventoryPanel, type EditorSection } from '../src/ui/dataset_editor';
import { default_rectangle_order } from '../src/lib/project';
import { check_rectangle_order } from '../src/lib/rectangle';
import { set_language } from '../src/lib/i18n';
import type { NestingProjectWire, Remnant } from '../src/lib/records';
import { dom, enter, field, press, show, type_only, use_dom_root } from './dom';

use_dom_root();
let latest: NestingProjectWire;

function Holder({ section }: { section: EditorSection }) {
  const [project, setProject] = useState<NestingProjectWire>(() => JSON.parse(JSON.stringify(default_rectangle_order)));
  latest = project;
  return <DatasetEditorSection section={section} project={project} onChange={setProject} />;
}


describe('the dataset editor sections', () => {
  it.each([
    ['12.345', 12345000],
    ['0.0000005', 1],
    ['0', 0],
    // a decimal comma in either language, read from the digits typed
    ['0,0000005', 1],
    ['8,0005', 8000500],
    ['2,50', 2500000],
  ])('cost units %s store %i micro-units', async (typed, micros) => {
    await show(<Holder section="stock" />);
    await enter(field('Cost units'), typed);
    expect(latest.stock[0].cost_micros).toBe(micros);
  });

  // A comma before three digits is the English page's thousands group, never its decimal: the
  // entry is kept as typed and named; the Slovak page reads it as its decimal comma.
  it.each([
    ['en', '12,345', { typed: '12,345', places: 6 }, 'Stock sheet-2440x1220 cost: 12,345 is ambiguous; write 12345 without a separator, or 12.345'],
    ['sk', '12,345', 12345000, null],
    ['sk', '12.345', { typed: '12.345', places: 6 }, 'Stock sheet-2440x1220 cost: 12.345 is ambiguous; write 12345 without a separator, or 12,345'],
    ['en', '12.345', 12345000, null],
  ] as const)('on the %s page cost units %s are kept as %j', async (language, typed, held, problem) => {
    set_language(language);
    try {
      await show(<Holder section="stock" />);
      await enter(field(language === 'sk' ? 'Nákladové jednotky' : 'Cost units'), typed);
      expect(latest.stock[0].cost_micros).toEqual(held);
      expect(check_rectangle_order(latest)).toBe(problem);
    } finally {
      set_language('en');
    }
  });

  it('stores an unlimited quantity as null, sets both margins of a side, and keeps the last stock entry', async () => {
    await show(<Holder section="stock" />);
    await enter(field('Quantity (0 = unlimited)'), '0');
    expect(latest.stock[0].available_quantity).toBeNull();
    expect(field('Quantity (0 = unlimited)').value).toBe('0');
    await enter(field('Horizontal margin'), '7');
    expect(latest.stock[0].margins).toMatchObject({ left: 7, right: 7 });
    const remove = dom.container.querySelector(`button[aria-label="Remove stock ${latest.stock[0].id}"]`) as HTMLButtonElement;
    expect(remove.disabled).toBe(true);
  });

  it('renames a part id from its label, and a label of symbols keeps the old id', async () => {
    await show(<Holder section="parts" />);
    const label = dom.container.querySelector('input[aria-label="Part 1 label"]') as HTMLInputElement;
    await enter(label, 'Side Panel 2');
    expect(latest.parts[0]).toMatchObject({ label: 'Side Panel 2', id: 'side-panel-2' });
    await enter(label, '***');
    expect(latest.parts[0]).toMatchObject({ label: '***', id: 'side-panel-2' });
  });

  it('keeps what is typed in a number field until the field is left', async () => {
    await show(<Holder section="stock" />);
    const width = field('Width');
    const before = latest.stock[0].width;
    // Emptying the field leaves it empty: the next keys make the number typed, not one after a reset.
    await type_only(width, '');
    expect(width.value).toBe('');
    expect(latest.stock[0].width).toBe(before);
    await type_only(width, '2800');
    expect(width.value).toBe('2800');
    await enter(width, '2800');
    expect(latest.stock[0].width).toBe(2800);
    // Below the minimum is reported as typed once the field is left; the order check refuses it.
    await enter(width, '-720');
    expect(latest.stock[0].width).toBe(-720);
    expect(width.value).toBe('-720');
    // Left empty, the field stays empty and the order holds no number there (not its minimum).
    await enter(width, '');
    expect(latest.stock[0].width).toBe('');
    expect(width.value).toBe('');
  });

  // Each field leaves in the order what was typed (the number, or '' for none), shows it, and the
  // order check names the stock sheet or part and the field.
  const part_cell = (name: string) => () => dom.container.querySelector(`input[aria-label="${name}"]`) as HTMLInputElement;
  const labelled = (label: string) => () => field(label);
  const rows: [EditorSection, string, () => HTMLInputElement, string, (p: NestingProjectWire) => unknown, unknown, string | null][] = [
    ['parts', 'Side panel Width typed ""', part_cell('Side panel Width'), '', (p) => p.parts[0].width, '', 'Part side-panel width must be a whole number above 0'],
    ['parts', 'Side panel Width typed "720.5"', part_cell('Side panel Width'), '720.5', (p) => p.parts[0].width, 720.5, 'Part side-panel width must be a whole number above 0'],
    ['parts', 'Shelf Height typed ""', part_cell('Shelf Height'), '', (p) => p.parts[1].height, '', 'Part shelf height must be a whole number above 0'],
    ['parts', 'Brace Qty typed "2.5"', part_cell('Brace Qty'), '2.5', (p) => p.parts[2].quantity, 2.5, 'Part brace quantity must be a whole number above 0'],
    ['stock', 'Quantity (0 = unlimited) typed "-1"', labelled('Quantity (0 = unlimited)'), '-1', (p) => p.stock[0].available_quantity, -1, 'Stock sheet-2440x1220 quantity must be a whole number, 0 or more'],
    ['stock', 'Quantity (0 = unlimited) typed ""', labelled('Quantity (0 = unlimited)'), '', (p) => p.stock[0].available_quantity, '', 'Stock sheet-2440x1220 quantity must be a whole number, 0 or more'],
    ['stock', 'Height typed "1220.5"', labelled('Height'), '1220.5', (p) => p.stock[0].height, 1220.5, 'Stock sheet-2440x1220 height must be a whole number above 0'],
    ['stock', 'Cost units typed "-3"', labelled('Cost units'), '-3', (p) => p.stock[0].cost_micros, -3000000, 'Stock sheet-2440x1220 cost must be a number, 0 or more'],
    ['stock', 'Cost units typed ""', labelled('Cost units'), '', (p) => p.stock[0].cost_micros, '', 'Stock sheet-2440x1220 cost must be a number, 0 or more'],
    ['stock', 'Horizontal margin typed "-5"', labelled('Horizontal margin'), '-5', (p) => [p.stock[0].margins.left, p.stock[0].margins.right], [-5, -5], 'Stock sheet-2440x1220 horizontal margin must be a whole number, 0 or more'],
    ['stock', 'Vertical margin typed ""', labelled('Vertical margin'), '', (p) => [p.stock[0].margins.top, p.stock[0].margins.bottom], ['', ''], 'Stock sheet-2440x1220 vertical margin must be a whole number, 0 or more'],
    ['general', 'Kerf / spacing typed ""', labelled('Kerf / spacing'), '', (p) => p.kerf, '', 'Kerf, clearances, and reusable-offcut dimensions must be non-negative safe integers'],
    ['machine', 'Cut speed (mm/min) typed ""', labelled('Cut speed (mm/min)'), '', (p) => p.machine.cut_speed_units_per_minute, '', 'Cut speed must be a whole number, 0 or more'],
    ['machine', 'Pierce time (ms) typed "-5"', labelled('Pierce time (ms)'), '-5', (p) => p.machine.pierce_time_ms, -5, 'Pierce time must be a whole number, 0 or more'],
    ['machine', 'Pierce time (ms) typed "12.5"', labelled('Pierce time (ms)'), '12.5', (p) => p.machine.pierce_time_ms, 12.5, 'Pierce time must be a whole number, 0 or more'],
  ];
  it.each(rows)('%s: %s is kept and refused by the order check', async (section, _name, input, typed, read, held, text) => {
    await show(<Holder section={section} />);
    const before = input().value;
    await enter(input(), typed);
    expect(read(latest)).toEqual(held);
    expect(input().value).toBe(typed);
    expect(check_rectangle_order(latest)).toBe(text);
    // mended, the order passes again (a sheet 3 high holds none of the parts: the save refuses it)
    await enter(input(), before);
    expect(check_rectangle_order(latest)).toBeNull();
  });

  it('stores a cut speed of 0 as not set', async () => {
    await show(<Holder section="machine" />);
    await enter(field('Cut speed (mm/min)'), '1500');
    expect(latest.machine?.cut_speed_units_per_minute).toBe(1500);
    await enter(field('Cut speed (mm/min)'), '0');
    expect(latest.machine?.cut_speed_units_per_minute).toBeNull();
  });

  it('counts the parts of the switcher by quantity', async () => {
    const project = JSON.parse(JSON.stringify(default_rectangle_order));
    await show(
      <DatasetEditorDialog open section="general" project={project} remnants={[]} selectedRemnantIds={[]} disabled={false} onSectionChange={() => {}} onProjectChange={() => {}} onRemnantSelectionChange={() => {}} onSaveRemnant={async () => {}} onSave={() => {}} onClose={() => {}} />,
    );
    const parts = [...document.querySelectorAll('.dataset-section-card')].find((c) => c.textContent?.startsWith('Parts'));
    expect(parts?.querySelector('strong')?.textContent).toBe('18');
  });
});

describe('the material inventory form', () => {
  it('does nothing for a blank id, clears the id after a save and keeps everything after a refusal', async () => {
    const saved: Remnant[] = [];
    let refuse = false;
    const onSave = async (r: Remnant) => {
      if (refuse) throw new Error('refused');
      saved.push(r);
    };
    await show(<MaterialInventoryPanel remnants={[]} selectedIds={[]} onSelectionChange={() => {}} onSave={onSave} />);
    const id = field('ID');
    const material = field('Material');
    const add = [...dom.container.querySelectorAll('button')].find((b) => b.textContent === 'Add remnant') as HTMLButtonElement;
    await enter(id, '   ');
    await enter(material, 'birch-18mm');
    expect(add.disabled).toBe(false);
    await press(add);
    expect(saved).toEqual([]);
    await enter(id, 'R-1');
    // a quantity of 0, an emptied width and a fractional height are kept and refused by name
    for (const [label, typed, text] of [
      ['Quantity', '0', 'Remnant quantity must be a whole number above 0'],
      ['Width', '', 'Remnant width must be a whole number above 0'],
      ['Height', '500.5', 'Remnant height must be a whole number above 0'],
    ]) {
      await enter(field(label), typed);
      expect(field(label).value).toBe(typed);
      expect(dom.container.querySelector('.remnant-form .sidebar-validation')?.textContent).toBe(text);
      expect(add.disabled).toBe(true);
      await press(add);
      expect(saved).toEqual([]);
      await enter(field(label), '3');
    }
    await enter(field('Width'), '1000');
    await enter(field('Height'), '500');
    expect(dom.container.querySelector('.remnant-form .sidebar-validation')).toBeNull();
    await press(add);
    expect(saved.map((r) => [r.id, r.material_id, r.quantity])).toEqual([['R-1', 'birch-18mm', 3]]);
    expect(field('ID').value).toBe('');
    expect(field('Quantity').value).toBe('1');
    expect(field('Material').value).toBe('birch-18mm');
    refuse = true;
    await enter(field('ID'), 'R-2');
    await press(add);
    expect(field('ID').value).toBe('R-2');
    expect(dom.container.textContent).toContain('No reusable remnants have been stored yet.');
  });
});
