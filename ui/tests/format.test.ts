import { afterEach, describe, expect, it } from 'vitest';
import { set_language } from '../src/lib/i18n';
import {
  error_text,
  format_count,
  format_duration_ms,
  format_elapsed,
  format_fixed,
  format_micros,
  format_ppm_percent,
  is_selected_job_id,
  offered_algorithms,
  stop_reason_label,
} from '../src/lib/format';

afterEach(() => set_language('en'));

describe('number formats', () => {
  it.each([
    ['en', () => format_fixed(1234.5, 2), '1234.50'],
    ['sk', () => format_fixed(1234.5, 2), '1234,50'],
    ['en', () => format_ppm_percent(853100), '85.3%'],
    ['sk', () => format_ppm_percent(853100), '85,3%'],
    ['en', () => format_ppm_percent(1000000), '100.0%'],
    ['en', () => format_micros(4800000), '4.80'],
    ['en', () => format_micros(1234567890), '1,234.57'],
    ['en', () => format_count(1234567), '1,234,567'],
    ['sk', () => format_count(1234567), '1\u00a0234\u00a0567'],
  ] as const)('%s %s', (lang, f, expected) => {
    set_language(lang);
    expect(f()).toBe(expected);
  });
});

describe('durations', () => {
  it.each([
    [0, 'Not configured'],
    [-5, 'Not configured'],
    [12500, '12.5 s'],
    [59960, '60.0 s'],
    [60000, '1m 0s'],
    [95400, '1m 35s'],
    [119600, '2m 0s'],
  ])('format_duration_ms(%d)', (ms, expected) => {
    expect(format_duration_ms(ms)).toBe(expected);
  });

  it('keeps the full stop as decimal mark in Slovak', () => {
    set_language('sk');
    expect(format_duration_ms(12500)).toBe('12.5 s');
    expect(format_duration_ms(0)).toBe('Nenastavené');
  });

  it.each([
    [0, 7000, '0:07'],
    [0, 75000, '1:15'],
    [0, 3725000, '62:05'],
    [0, 3599999, '59:59'],
    [0, 3600000, '60:00'],
    [5000, 1000, '0:00'],
  ])('format_elapsed(%d, %d)', (start, now, expected) => {
    expect(format_elapsed(start, now)).toBe(expected);
  });
});

describe('labels and small helpers', () => {
  it.each([
    [{ stop_reason: 'time_limit', snapshot: { status: 'completed' } }, 'Time limit reached'],
    [{ stop_reason: null, snapshot: { status: 'running' } }, 'In progress'],
    [{ stop_reason: null, snapshot: { status: 'failed' } }, 'Reason not recorded'],
    [{ stop_reason: 'unknown', snapshot: { status: 'cancelled' } }, 'Reason not recorded'],
  ])('stop_reason_label %j', (run, expected) => {
    expect(stop_reason_label(run)).toBe(expected);
  });

  it('offers the same two algorithms to every family', () => {
    for (const family of ['rectangles', 'polygons', 'boxes'] as const) {
      expect(offered_algorithms(family)).toEqual(['refined', 'tree_packer']);
    }
  });

  it('reads errors and refusal texts', () => {
    expect(error_text(new Error('boom'))).toBe('boom');
    expect(error_text('job not found: x')).toBe('job not found: x');
    expect(is_selected_job_id('selected-1')).toBe(true);
    expect(is_selected_job_id('job-1')).toBe(false);
  });
});
