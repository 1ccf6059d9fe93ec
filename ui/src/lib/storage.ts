// Browser storage that may be missing, full or refused: reads give null, writes report success.
function store(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function storage_read(key: string): string | null {
  try {
    const s = store();
    return s ? s.getItem(key) : null;
  } catch {
    return null;
  }
}

export function storage_write(key: string, value: string): boolean {
  try {
    const s = store();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function storage_remove(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // a refused removal leaves the old value; nothing else depends on it
  }
}
