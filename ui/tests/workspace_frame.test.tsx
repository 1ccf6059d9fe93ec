// @vitest-environment happy-dom
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { PackingWorkspace } from '../src/ui/box_workspace';
import { PolygonWorkspace } from '../src/ui/polygon_workspace';
import { ThemeProvider } from '../src/ui/theme';
import { connection_lost_text } from '../src/lib/connection';
import { dom, fake_transport, flush, show, use_dom_root, workspace } from './dom';

vi.setConfig({ testTimeout: 30000 });
use_dom_root();

const themed = (node: ReactNode) => <ThemeProvider>{node}</ThemeProvider>;

// Each family's own rule for a start-up load that fails: the nesting workspaces leave a lost
// connection to the connection monitor, the box workspace shows every failure.
describe('the start-up load of each workspace', () => {
  const screens: Record<string, (t: unknown) => ReactNode> = {
    rectangles: (t) => workspace(t),
    polygons: (t) => themed(<PolygonWorkspace transport={t as never} onUseRectangles={() => {}} onUsePacking={() => {}} />),
    boxes: (t) => themed(<PackingWorkspace transport={t as never} onUseNesting={() => {}} />),
  };
  it.each([
    { family: 'rectangles', failure: 'Failed to fetch', shown: false },
    { family: 'rectangles', failure: connection_lost_text, shown: false },
    { family: 'rectangles', failure: 'database is locked', shown: true },
    { family: 'polygons', failure: 'Failed to fetch', shown: false },
    { family: 'polygons', failure: connection_lost_text, shown: false },
    { family: 'polygons', failure: 'database is locked', shown: true },
    { family: 'boxes', failure: 'Failed to fetch', shown: true },
    { family: 'boxes', failure: connection_lost_text, shown: true },
    { family: 'boxes', failure: 'database is locked', shown: true },
  ])('$family: the failure "$failure" is shown: $shown', async ({ family, failure, shown }) => {
    const { transport, calls } = fake_transport({
      health: () => ({ status: 'ok', solver_workers: 1 }),
      projectPage: () => {
        throw new Error(failure);
      },
      listRemnants: () => [],
      runHistory: () => ({ items: [], total: 0 }),
      projectMetadata: (_f: string, id: string) => {
        throw new Error(`project not found: ${id}`);
      },
    });
    await show(screens[family](transport));
    await flush();
    expect(calls.some(([name]) => name === 'projectPage')).toBe(true);
    expect((dom.container.textContent ?? '').includes(failure)).toBe(shown);
  });
});
