import { useState } from 'react';
import { storage_read, storage_write } from '../lib/storage';
import { select_transport, type NativeTransport } from '../lib/transport';
import { mode_key, type WorkspaceMode } from './shell';
import { RectangleWorkspace } from './rectangle_workspace';

// The one place that mounts workspaces: each workspace imports the shell parts it uses, and
// nothing but this root imports a workspace.
export function read_mode(): WorkspaceMode {
  const stored = storage_read(mode_key);
  return stored === 'irregular' || stored === 'box' ? stored : 'rectangular';
}

export function AppRoot() {
  const [transport] = useState<NativeTransport>(() => select_transport());
  // Only the rectangle workspace is built here, so it is the one shown whatever mode is stored;
  // the stored mode is left as it is for the workspaces to come.
  const [mode, setModeState] = useState<WorkspaceMode>('rectangular');
  const setMode = (next: WorkspaceMode) => {
    setModeState(next);
    storage_write(mode_key, next);
  };
  return (
    <div hidden={mode !== 'rectangular'}>
      <RectangleWorkspace transport={transport} onUsePolygons={() => setMode('rectangular')} onUsePacking={() => setMode('rectangular')} />
    </div>
  );
}

