// Shared pieces of the interface tests that run in a DOM: one mounted root per test, event helpers,
// and a stand-in for the command bridge.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, vi } from 'vitest';
import { RectangleWorkspace } from '../src/ui/rectangle_workspace';
import { ThemeProvider } from '../src/ui/theme';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

export const dom = { container: null as unknown as HTMLElement, root: null as unknown as Root };

// Call once per test file: every test gets a fresh container and root, and empty storage.
export function use_dom_root() {
  beforeEach(() => {
    localStorage.clear();
    dom.container = document.createElement('div');
    document.body.appendChild(dom.container);
    dom.root = createRoot(dom.container);
  });
  afterEach(async () => {
    await act(async () => dom.root.unmount());
    dom.container.remove();
    vi.restoreAllMocks();
  });
}

export const show = async (node: ReactNode) => act(async () => dom.root.render(node));

export async function remount(node: ReactNode) {
  await act(async () => dom.root.unmount());
  dom.root = createRoot(dom.container);
  await show(node);
}

export const flush = async (times = 6) => {
  for (let i = 0; i < times; i += 1) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
};

// Lets the page take its turns until `done` holds, however many a piece of work spread over them
// (a large drawing) takes on this machine; `done` tests a state that stays once reached.
export async function until(done: () => boolean) {
  while (!done()) await flush(1);
}

export const button = (scope: ParentNode, text: string) => [...scope.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;

export const press = async (el: Element) => act(async () => void el.dispatchEvent(new MouseEvent('click', { bubbles: true })));

// Types into an input the way a user does, so React's change handler sees it.
// Types `text` into the input and leaves it: number fields take what was typed when left.
export async function enter(input: HTMLInputElement, text: string) {
  await type_only(input, text);
  await act(async () => {
    input.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  });
}

// Types `text` into the input and stays in it.
export async function type_only(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// The labelled input or select whose label text is exactly `label`.
export const field = (label: string) => {
  const span = [...dom.container.querySelectorAll('label span')].find((s) => s.textContent === label);
  return span?.parentElement?.querySelector('input, select') as HTMLInputElement;
};

// Each command answers from a table; every call is recorded.
export function fake_transport(answers: Record<string, (...args: any[]) => unknown>) {
  const calls: [string, unknown[]][] = [];
  const transport = new Proxy(
    { kind: 'native' },
    {
      get(target: any, name: string) {
        if (name in target) return target[name];
        if (name === 'then') return undefined;
        return (...args: unknown[]) => {
          calls.push([name, args]);
          const answer = answers[name];
          if (!answer) return Promise.reject(new Error(`no answer for ${name}`));
          try {
            return Promise.resolve(answer(...args));
          } catch (e) {
            return Promise.reject(e);
          }
        };
      },
    },
  );
  return { transport, calls };
}

export const workspace = (transport: any) => (
  <ThemeProvider>
    <RectangleWorkspace transport={transport} onUsePolygons={() => {}} onUsePacking={() => {}} />
  </ThemeProvider>
);

// Hands a project file to the project card's import, as the file chooser would.
export async function import_project(order: unknown) {
  (window as any).confirm = () => true;
  const input = document.querySelector('input[type="file"]') as HTMLInputElement;
  const text = JSON.stringify(order);
  Object.defineProperty(input, 'files', { value: [{ size: text.length, text: async () => text }], configurable: true });
  await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
  await flush();
}
