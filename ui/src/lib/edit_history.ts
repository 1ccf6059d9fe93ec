import { deep_copy } from './project';

const depth = 20;
const merge_window_ms = 400;

// Undo and redo over whole project states; quick successive edits merge into one step.
export class EditHistory<T extends { id: string }> {
  past: T[] = [];
  future: T[] = [];
  current: T;
  lastEdit = 0;

  constructor(initial: T) {
    this.current = deep_copy(initial);
  }

  record(state: T, now: number = Date.now()): boolean {
    if (JSON.stringify(state) === JSON.stringify(this.current)) return false;
    if (state.id === this.current.id) {
      if (this.past.length === 0 || now - this.lastEdit > merge_window_ms) {
        this.past.push(this.current);
        if (this.past.length > depth) this.past.splice(0, this.past.length - depth);
      }
      this.future = [];
    } else {
      this.past = [];
      this.future = [];
    }
    this.current = deep_copy(state);
    this.lastEdit = now;
    return true;
  }

  undo(): T | null {
    const state = this.past.pop();
    if (state === undefined) return null;
    this.future.push(this.current);
    this.current = state;
    this.lastEdit = 0;
    return deep_copy(state);
  }

  redo(): T | null {
    const state = this.future.pop();
    if (state === undefined) return null;
    this.past.push(this.current);
    this.current = state;
    this.lastEdit = 0;
    return deep_copy(state);
  }
}
