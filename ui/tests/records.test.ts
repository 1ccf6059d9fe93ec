import { describe, expect, it } from 'vitest';
import { job_remark, with_progress_event, type JobEvent, type JobSnapshot } from '../src/lib/records';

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

describe('job_remark', () => {
  const cut = 'the time limit ended the first layout after 4 of 9 parts';
  it.each([
    { name: 'a completed job with a remark', job: { status: 'completed', error: null, remark: cut }, word: cut },
    { name: 'a completed job without one', job: { status: 'completed', error: null, remark: null }, word: null },
    { name: 'a completed job whose remark is empty', job: { status: 'completed', error: null, remark: '' }, word: null },
    // a snapshot stored before the key: a completed job said its word as its error
    { name: 'a completed job stored before the remark', job: { status: 'completed', error: cut }, word: cut },
    { name: 'a completed job stored before the remark, without a word', job: { status: 'completed', error: null }, word: null },
    // once the key is there, the error is no word of the layout
    { name: 'a completed job with a remark key and an error', job: { status: 'completed', error: 'stray', remark: null }, word: null },
    { name: 'a failed job', job: { status: 'failed', error: 'the time limit was too short to find a first layout' }, word: null },
    { name: 'a cancelled job with a remark', job: { status: 'cancelled', error: null, remark: cut }, word: null },
    { name: 'a running job stored before the remark', job: { status: 'running', error: cut }, word: null },
  ])('$name', ({ job, word }) => {
    expect(job_remark(job as Pick<JobSnapshot, 'status' | 'error' | 'remark'>)).toBe(word);
  });
});
