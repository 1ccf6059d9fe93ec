import { useState } from 'react';
import { storage_read, storage_write } from '../lib/storage';
import { select_transport, type NativeTransport } from '../lib/transport';
import { mode_key, type WorkspaceMode } from './shell';
import { RectangleWorkspace } from './rectangle_workspace';
import { PolygonWorkspace } from './polygon_workspace';
import { PackingWorkspace } from './box_workspace';

// The one place that mounts workspaces: each workspace imports the shell parts it uses, and
// nothing but this root imports a workspace.
export function read_mode(): WorkspaceMode {
  const stored = storage_read(mode_key);
  return stored === 'irregular' || stored === 'box' ? stored : 'rectangular';
}

export function AppRoot() {
  const [transport] = useState<NativeTransport>(() => select_transport());
  const [mode, setModeState] = useState<WorkspaceMode>(() => read_mode());
  // A workspace is mounted when first shown and then stays, hidden, keeping its order and job.
  const [polygonsMounted, setPolygonsMounted] = useState(() => mode === 'irregular');
  const [packingMounted, setPackingMounted] = useState(() => mode === 'box');
  const setMode = (next: WorkspaceMode) => {
    setModeState(next);
    if (next === 'irregular') setPolygonsMounted(true);
    if (next === 'box') setPackingMounted(true);
    storage_write(mode_key, next);
  };
  return (
    <>
      <div hidden={mode !== 'rectangular'}>
        <RectangleWorkspace transport={transport} onUsePolygons={() => setMode('irregular')} onUsePacking={() => setMode('box')} />
      </div>
      {polygonsMounted && (
        <div hidden={mode !== 'irregular'}>
          <PolygonWorkspace transport={transport} onUseRectangles={() => setMode('rectangular')} onUsePacking={() => setMode('box')} />
        </div>
      )}
      {packingMounted && (
        <div hidden={mode !== 'box'}>
          <PackingWorkspace transport={transport} onUseNesting={() => setMode('rectangular')} />
        </div>
      )}
    </>
  );
}
