import type { HealthReport } from './records';

export type Connection = 'connecting' | 'online' | 'offline';

export interface ConnectionState {
  connection: Connection;
  workerCount: number;
  irregularWorkerCount: number;
  treePackerAvailable: boolean;
  rectangleTreePackerAvailable: boolean;
  boxTreePackerAvailable: boolean;
  recoveryCount: number;
}

export const initial_connection_state: ConnectionState = Object.freeze({
  connection: 'connecting',
  workerCount: 0,
  irregularWorkerCount: 0,
  treePackerAvailable: false,
  rectangleTreePackerAvailable: false,
  boxTreePackerAvailable: false,
  recoveryCount: 0,
});

export const online_poll_ms = 3000;
export const retry_ms = 500;

// What the page says of a command whose reply never came (the connection refused or dropped
// before a header), in the words of the connection monitor: the browser's own words are in no
// language of the page.
export const connection_lost_text = 'Connection interrupted. The solver did not answer; try again once it is ready.';

export function is_connection_error(text: string | null | undefined): boolean {
  if (!text) return false;
  if (text === connection_lost_text) return true;
  const lower = text.toLowerCase();
  return ['failed to fetch', 'networkerror', 'progress stream disconnected', 'load failed'].some((s) => lower.includes(s));
}

// Probes the service's health: at once, then every 3 s while it answers and every 0.5 s after a failure.
export class ConnectionProbe {
  private state: ConnectionState = initial_connection_state;
  private last: Connection = 'connecting';
  private in_flight = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private alive = true;
  private readonly on_online = () => {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    void this.probe();
  };

  constructor(
    private readonly health: () => Promise<HealthReport>,
    private readonly publish: (state: ConnectionState) => void,
    private readonly events: EventTarget | null = typeof window !== 'undefined' ? window : null,
  ) {}

  current(): ConnectionState {
    return this.state;
  }

  start(): void {
    this.events?.addEventListener('online', this.on_online);
    void this.probe();
  }

  stop(): void {
    this.alive = false;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.events?.removeEventListener('online', this.on_online);
  }

  private set(next: ConnectionState): void {
    this.state = next;
    this.publish(next);
  }

  async probe(): Promise<void> {
    if (this.in_flight) return;
    this.in_flight = true;
    let delay = retry_ms;
    try {
      const reply = await this.health();
      if (this.alive) {
        const recovered = this.last === 'offline';
        this.last = 'online';
        delay = online_poll_ms;
        const values = {
          workerCount: Number(reply?.solver_workers ?? 0),
          irregularWorkerCount: Number(reply?.irregular_solver_workers ?? reply?.solver_workers ?? 0),
          treePackerAvailable: reply?.tree_packer_irregular_available === true,
          rectangleTreePackerAvailable: reply?.tree_packer_rectangle_available === true,
          boxTreePackerAvailable: reply?.tree_packer_box_available === true,
        };
        const s = this.state;
        const same =
          !recovered &&
          s.connection === 'online' &&
          s.workerCount === values.workerCount &&
          s.irregularWorkerCount === values.irregularWorkerCount &&
          s.treePackerAvailable === values.treePackerAvailable &&
          s.rectangleTreePackerAvailable === values.rectangleTreePackerAvailable &&
          s.boxTreePackerAvailable === values.boxTreePackerAvailable;
        if (!same) this.set({ connection: 'online', ...values, recoveryCount: s.recoveryCount + (recovered ? 1 : 0) });
      }
    } catch {
      if (this.alive) {
        this.last = 'offline';
        if (this.state.connection !== 'offline') this.set({ ...this.state, connection: 'offline' });
      }
    } finally {
      this.in_flight = false;
      if (this.alive) this.timer = setTimeout(() => void this.probe(), delay);
    }
  }
}
