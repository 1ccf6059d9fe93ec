import { number_locale, translate } from './i18n';

export const algorithm_labels: Readonly<Record<string, string>> = {
  refined: 'Brivane Refined',
  tree_packer: 'TreePacker',
  baseline: 'Deterministic baseline',
  maxrects_bssf: 'MaxRects BSSF',
  skyline_bottom_left: 'Skyline Bottom Left',
  guillotine_bssf: 'Guillotine BSSF',
};

export function algorithm_label(code: string): string {
  return Object.prototype.hasOwnProperty.call(algorithm_labels, code) ? algorithm_labels[code] : code;
}

export function polygon_algorithm_label(code: string): string {
  if (code === 'tree_packer') return 'TreePacker (external)';
  if (code === 'baseline') return translate('Deterministic baseline');
  return 'Brivane Refined';
}

export const stop_reason_labels: Readonly<Record<string, string>> = {
  time_limit: 'Time limit reached',
  user_stop: 'Stopped by user',
  profile_finished: 'Profile search finished',
  failed: 'Calculation failed',
  service_restart: 'Interrupted by service restart',
  finished_after_limit: 'Result returned after the time limit',
};

export type Family = 'rectangles' | 'polygons' | 'boxes';

export function offered_algorithms(_family: Family): string[] {
  return ['refined', 'tree_packer'];
}

export function is_selected_job_id(id: string): boolean {
  return id.startsWith('selected-');
}

export function error_text(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error && typeof (error as { message: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

export function stop_reason_label(run: { stop_reason?: string | null; snapshot?: { status?: string } | null }): string {
  const reason = run.stop_reason;
  if (reason && Object.prototype.hasOwnProperty.call(stop_reason_labels, reason)) {
    return translate(stop_reason_labels[reason]);
  }
  const status = run.snapshot?.status;
  if (status === 'completed' || status === 'cancelled' || status === 'failed') return translate('Reason not recorded');
  return translate('In progress');
}

export function format_fixed(value: number, digits: number): string {
  return new Intl.NumberFormat(number_locale(), {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
    useGrouping: false,
  }).format(value);
}

export function format_ppm_percent(ppm: number): string {
  return `${new Intl.NumberFormat(number_locale(), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(ppm / 10000)}%`;
}

export function format_micros(micros: number): string {
  return new Intl.NumberFormat(number_locale(), { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(micros / 1000000);
}

export function format_count(value: number): string {
  return new Intl.NumberFormat(number_locale()).format(value);
}

// Named counts as the result views list them: "Shelf × 1,008, Brace × 8".
export function counted_list(groups: ReadonlyArray<{ name: string; count: number }>): string {
  return groups.map((g) => `${g.name} × ${format_count(g.count)}`).join(', ');
}

export function format_decimal(value: number, max_digits: number): string {
  return new Intl.NumberFormat(number_locale(), { maximumFractionDigits: max_digits }).format(value);
}

export function format_duration_ms(ms: number): string {
  if (!(ms > 0)) return translate('Not configured');
  if (ms < 60000) return `${(ms / 1000).toFixed(1)} s`;
  const total = Math.round(ms / 1000);
  return `${Math.floor(total / 60)}m ${total % 60}s`;
}

export function format_elapsed(start: number, now: number): string {
  const s = Math.max(0, Math.floor((now - start) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function format_date_time(ms: number): string {
  return new Date(ms).toLocaleString(number_locale());
}
