import { useEffect, useState } from 'react';
import { translate } from '../lib/i18n';
import { useLanguage } from './language';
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

// The window saves downloads itself and names where each one went by the event
// `saved_download_event`, whose detail is the saved file's path.
export const saved_download_event = 'brivane-download-saved';

function SavedDownloadNotice() {
  useLanguage();
  const [path, setPath] = useState<string | null>(null);
  useEffect(() => {
    const take = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === 'string' && detail !== '') setPath(detail);
    };
    window.addEventListener(saved_download_event, take);
    return () => window.removeEventListener(saved_download_event, take);
  }, []);
  if (path === null) return null;
  return (
    <div className="notice saved-download" role="status">
      <span>{translate('Saved to {0}', [path])}</span>
      <button type="button" className="icon-button" aria-label={translate('Dismiss notification')} onClick={() => setPath(null)}>
        ×
      </button>
    </div>
  );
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
      <SavedDownloadNotice />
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
