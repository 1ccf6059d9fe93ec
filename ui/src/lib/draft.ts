import type { Family } from './format';
import { storage_read, storage_remove, storage_write } from './storage';

export interface DraftRecord {
  version: 1;
  family: Family;
  project: { id: string; [key: string]: unknown };
  name: string;
  document?: string;
  saved_at: number;
}

export const draft_key = (family: Family): string => `brivane.draft.v1.${family}`;

// The two places a family's draft may be kept: the first, and the one the newest edits go to
// while a record of an earlier run waits under the first (or the other way round), so that a
// waiting record never stops the current work from being kept.
export const draft_keys = (family: Family): readonly [string, string] => [draft_key(family), `${draft_key(family)}.second`];

export type DraftRead = { kind: 'none' } | { kind: 'record'; record: DraftRecord } | { kind: 'unreadable' };

export function parse_draft_record(family: Family, text: string): DraftRecord | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const r = value as Record<string, unknown>;
  const project = r.project as Record<string, unknown> | null;
  if (r.version !== 1 || r.family !== family) return null;
  if (!project || typeof project !== 'object' || Array.isArray(project) || typeof project.id !== 'string') return null;
  if (typeof r.name !== 'string' || typeof r.saved_at !== 'number' || !Number.isFinite(r.saved_at)) return null;
  if (r.document !== undefined && typeof r.document !== 'string') return null;
  return value as DraftRecord;
}

export function read_draft(family: Family, key: string = draft_key(family)): DraftRead {
  let text: string | null;
  try {
    text = storage_read(key);
  } catch {
    return { kind: 'unreadable' };
  }
  if (text === null) return { kind: 'none' };
  const record = parse_draft_record(family, text);
  return record ? { kind: 'record', record } : { kind: 'unreadable' };
}

export function write_draft(family: Family, record: Omit<DraftRecord, 'version' | 'family'>, key: string = draft_key(family)): boolean {
  const full: Record<string, unknown> = { version: 1, family, project: record.project, name: record.name };
  if (record.document !== undefined) full.document = record.document;
  full.saved_at = record.saved_at;
  return storage_write(key, JSON.stringify(full));
}

export function remove_draft(family: Family, key: string = draft_key(family)): void {
  storage_remove(key);
}
