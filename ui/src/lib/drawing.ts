import type { SheetCutPlan, SheetLayout, SolveJobResult, SolveResultWire } from './records';

const view_palette = ['#39d7a5', '#f1a33c', '#5ca9ff', '#ee79ae', '#a98bf5', '#e4cb4d', '#45c8d1'];
const export_palette = ['#32d5a4', '#f4a641', '#60a5fa', '#f472b6', '#a78bfa', '#facc15'];

function id_hash(id: string): number {
  let hash = 0;
  for (let i = 0; i < id.length; i += 1) {
    const code = id.charCodeAt(i);
    hash = (Math.imul(hash, 31) + code) >>> 0;
    // a character outside the Basic Multilingual Plane counts once, by its leading surrogate
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < id.length) {
      const next = id.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i += 1;
    }
  }
  return hash;
}

export function view_part_colour(part_type_id: string): string {
  return view_palette[id_hash(part_type_id) % view_palette.length];
}

export function export_part_colour(part_type_id: string): string {
  return export_palette[id_hash(part_type_id) % export_palette.length];
}

// Every character an XML document cannot hold (NUL, most control characters, U+FFFE, U+FFFF and
// lone surrogates): an order may keep them in its texts, and a drawing holding one would not open.
const not_xml_char = /[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;
const holds_not_xml_char = new RegExp(not_xml_char.source, 'u');
// Whether `text` holds a character an exported document cannot hold.
export const has_unwritable_character = (text: unknown): boolean => typeof text === 'string' && holds_not_xml_char.test(text);

export function escape_svg_text(text: string): string {
  return text
    .replace(not_xml_char, '\uFFFD')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}

const n = (v: number): string => String(Math.trunc(v));

export function render_sheet_svg(sheet: SheetLayout, title: string, plan: SheetCutPlan | null | undefined): string {
  const t = escape_svg_text(title);
  const lines = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${n(sheet.width)} ${n(sheet.height)}" width="${n(sheet.width)}" height="${n(sheet.height)}" role="img" aria-label="${t}">`,
    `  <title>${t}</title>`,
    `  <rect width="${n(sheet.width)}" height="${n(sheet.height)}" fill="#121d1a" stroke="#70817b" stroke-width="2" />`,
  ];
  for (const p of sheet.placements) {
    lines.push(`  <g aria-label="${escape_svg_text(p.label === '' ? p.part_type_id : p.label)}">`);
    lines.push(
      `    <rect x="${n(p.x)}" y="${n(p.y)}" width="${n(p.width)}" height="${n(p.height)}" fill="${export_part_colour(p.part_type_id)}" fill-opacity="0.78" stroke="#07100e" stroke-width="1" />`,
    );
    lines.push('  </g>');
  }
  for (const cut of plan?.cuts ?? []) {
    const [x1, y1, x2, y2] =
      cut.axis === 'vertical'
        ? [cut.position, cut.span_start, cut.position, cut.span_end]
        : [cut.span_start, cut.position, cut.span_end, cut.position];
    lines.push(`  <line x1="${n(x1)}" y1="${n(y1)}" x2="${n(x2)}" y2="${n(y2)}" stroke="#fff3c2" stroke-width="1.5" stroke-dasharray="7 5"/>`);
  }
  lines.push('</svg>');
  return lines.join('\n');
}

function save_blob(file_name: string, text: string | Blob, media_type: string, append: boolean): void {
  const url = URL.createObjectURL(typeof text === 'string' ? new Blob([text], { type: media_type }) : text);
  const link = document.createElement('a');
  link.href = url;
  link.download = file_name;
  link.hidden = true;
  if (append) document.body.appendChild(link);
  link.click();
  if (append) link.remove();
  window.setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function download_text_file(file_name: string, text: string, media_type: string): void {
  save_blob(file_name, text, media_type, true);
}

export function download_document(file_name: string, media_type: string, text: string): void {
  save_blob(file_name, text, media_type, false);
}

// Saves a document the page holds as a Blob (a stored result, written in pieces).
export function download_blob(file_name: string, blob: Blob): void {
  save_blob(file_name, blob, blob.type, true);
}

export function sheet_svg_file_name(result: SolveResultWire, sheet: SheetLayout): string {
  return `${result.project_id}-${result.decoder}-sheet-${sheet.sheet_index + 1}.svg`;
}

export function download_sheet_svg(result: SolveResultWire, sheet: SheetLayout): void {
  const plan = (result.cut_plans ?? []).find((p) => p.sheet_index === sheet.sheet_index) ?? null;
  const svg = render_sheet_svg(sheet, `${result.decoder}, sheet ${sheet.sheet_index + 1}`, plan);
  download_text_file(sheet_svg_file_name(result, sheet), svg, 'image/svg+xml');
}

export function result_file_name(result: Pick<SolveJobResult, 'project_id' | 'profile' | 'seed'>): string {
  return `${result.project_id}-${result.profile}-${result.seed}.json`;
}

export function download_result_json(result: unknown, file_name?: string | null): void {
  const name = file_name ?? result_file_name(result as SolveJobResult);
  download_text_file(name, JSON.stringify(result, null, 2), 'application/json');
}

export async function download_selected_svg(transport: { exportSelectedSvg: (id: string) => Promise<string> }, job_id: string, name: string): Promise<void> {
  const svg = await transport.exportSelectedSvg(job_id);
  download_text_file(`${name}-plan.svg`, svg, 'image/svg+xml');
}
