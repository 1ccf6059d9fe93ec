import { describe, expect, it } from 'vitest';
import { with_progress_event, type JobEvent, type JobSnapshot } from '../src/lib/records';

describe('with_progress_event', () => {
  const job = { id: 'job-1', status: 'queued', decoder_evaluations: 0, feasible_evaluations: 0, profile: 'quick', seed: 1 } as unknown as JobSnapshot;
  const event = (job_id: string) => ({ job_id, status: 'running', decoder_evaluations: 40, feasible_evaluations: 12 }) as unknown as JobEvent;

  it('moves the counters and status of the job it names and keeps the rest', () => {
    const next = with_progress_event(job, event('job-1'));
    expect(next).toEqual({ ...job, status: 'running', decoder_evaluations: 40, feasible_evaluations: 12 });
    expect(job.status).toBe('queued');
  });

  it('leaves another job and no job untouched', () => {
    expect(with_progress_event(job, event('job-2'))).toBe(job);
    expect(with_progress_event(null, event('job-1'))).toBeNull();
  });
});
