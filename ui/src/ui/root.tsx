import { useState } from 'react';
import { storage_read, storage_write } from '../lib/storage';
import { select_transport, type NativeTransport } from '../lib/transport';
import { mode_key, type WorkspaceMode } from './shell';
import { RectangleWorkspace } from './rectangle_workspace';
import { PolygonWorkspace } from './polygon_workspace';

// The one place that mounts workspaces: each workspace imports the shell parts it uses, and
// nothing but this root imports a workspace.
export function read_mode(): WorkspaceMode {
  const stored = storage_read(mode_key);
  return stored === 'irregular' || stored === 'box' ? stored : 'rectangular';
}

export function AppRoot() {
  const [transport] = useState<NativeTransport>(() => select_transport());
  // The box workspace is not built here: a stored "box" shows the rectangles and is kept as it is.
  const [mode, setModeState] = useState<WorkspaceMode>(() => (read_mode() === 'irregular' ? 'irregular' : 'rectangular'));
  // A workspace is mounted when first shown and then stays, hidden, keeping its order and job.
  const [polygonsMounted, setPolygonsMounted] = useState(() => mode === 'irregular');
  const setMode = (next: WorkspaceMode) => {
    setModeState(next);
    storage_write(mode_key, next);
  };
  const usePolygons = () => {
    setPolygonsMounted(true);
    setMode('irregular');
  };
  return (
    <>
      <div hidden={mode !== 'rectangular'}>
        <RectangleWorkspace transport={transport} onUsePolygons={usePolygons} onUsePacking={() => setMode('rectangular')} />
      </div>
      {polygonsMounted && (
        <div hidden={mode !== 'irregular'}>
          <PolygonWorkspace transport={transport} onUseRectangles={() => setMode('rectangular')} onUsePacking={() => setMode('rectangular')} />
        </div>
      )}
    </>
  );
}

