// @vitest-environment happy-dom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { set_language } from '../src/lib/i18n';
import { LanguageProvider } from '../src/ui/language';
import { InterfaceRecoveryBoundary, SystemCard, TopBar, ViewTabs } from '../src/ui/shell';
import { read_mode } from '../src/ui/root';
import { ThemeProvider, ThemeSwitch } from '../src/ui/theme';
import { dom, press, show, use_dom_root } from './dom';

use_dom_root();
afterEach(() => set_language('en'));

function Broken(): never {
  throw new Error('render failed');
}

describe('the interface shell', () => {
  it('replaces everything below the boundary with the recovery screen, in the current language', async () => {
    set_language('sk');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await show(
      <LanguageProvider>
        <ThemeProvider>
          <InterfaceRecoveryBoundary>
            <p>workspace</p>
            <Broken />
          </InterfaceRecoveryBoundary>
        </ThemeProvider>
      </LanguageProvider>,
    );
    const screen = dom.container.querySelector('main.app-recovery[role="alert"]');
    expect(screen).not.toBeNull();
    expect(dom.container.textContent).not.toContain('workspace');
    expect(screen?.querySelector('h1')?.textContent).toBe('Rozhranie je potrebné znova načítať');
    expect(log.mock.calls.some((c) => c[0] === 'The nesting interface stopped unexpectedly')).toBe(true);
  });

  it('refuses a theme switch outside its provider', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(show(<ThemeSwitch />)).rejects.toThrow('ThemeSwitch requires ThemeProvider');
  });

  it('sets the appearance in the document, the theme colour and storage', async () => {
    document.head.innerHTML = '<meta name="theme-color" content="#f4f6f5">';
    await show(
      <ThemeProvider>
        <ThemeSwitch />
      </ThemeProvider>,
    );
    const dark = dom.container.querySelector('button[title="Use dark appearance"]') as HTMLButtonElement;
    await press(dark);
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(document.querySelector('meta[name="theme-color"]')?.getAttribute('content')).toBe('#111b20');
    expect(localStorage.getItem('brivane.theme')).toBe('dark');
    expect(dark.getAttribute('aria-pressed')).toBe('true');
  });

  it('disables the four mode buttons while a calculation runs, and keeps the switches usable', async () => {
    await show(
      <ThemeProvider>
        <TopBar mode="rectangular" connection="online" onSwitch={() => {}} onUsePacking={() => {}} disabled />
      </ThemeProvider>,
    );
    const modes = [...dom.container.querySelectorAll('.geometry-mode-picker button')] as HTMLButtonElement[];
    expect(modes.length).toBe(4);
    expect(modes.every((b) => b.disabled)).toBe(true);
    expect(([...dom.container.querySelectorAll('.language-switch button, .theme-switch button')] as HTMLButtonElement[]).every((b) => !b.disabled)).toBe(true);
    expect(dom.container.querySelector('.skip-link')?.getAttribute('href')).toBe('#rectangular-workspace');
    expect(dom.container.querySelector('.service-status')?.getAttribute('aria-label')).toBe('Service online');
  });

  it.each([
    [true, false, 'Optimization in progress'],
    [false, true, 'Inspect and export your solution'],
    [false, false, 'Prepare your order, then optimize'],
  ])('view tabs hint while running=%s with result=%s', async (running, hasResult, hint) => {
    await show(<ViewTabs value="order" onChange={() => {}} hasResult={hasResult} running={running} />);
    expect(dom.container.querySelector('.view-tabs__hint')?.textContent).toBe(hint);
    expect(dom.container.querySelector('.nav-result-dot') !== null).toBe(hasResult);
  });

  it('shows the worker count, or a dash for none, and opens the manual without navigating', async () => {
    const opened = vi.fn();
    window.addEventListener('brivane:open-manual', opened);
    await show(<SystemCard transport="native" connection="online" workers={0} />);
    expect(dom.container.querySelector('.system-rows')?.textContent).toBe('TransportNativeServiceonlineWorkers—');
    const link = dom.container.querySelector('a.button') as HTMLAnchorElement;
    expect(link.getAttribute('href')).toBe('/manual/en/index.html');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    await act(async () => void link.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    expect(opened).toHaveBeenCalledTimes(1);
    window.removeEventListener('brivane:open-manual', opened);
  });
});

describe('the stored workspace mode', () => {
  it.each([
    ['box', 'box'],
    ['irregular', 'irregular'],
    ['rectangular', 'rectangular'],
    ['rectangles', 'rectangular'],
    [null, 'rectangular'],
  ])('%j reads as %s', (stored, mode) => {
    if (stored === null) localStorage.removeItem('brivane.workspace-mode');
    else localStorage.setItem('brivane.workspace-mode', stored);
    expect(read_mode()).toBe(mode);
  });
});
