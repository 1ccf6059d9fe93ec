import { createContext, useContext, useState, type ReactNode } from 'react';
import { storage_write } from '../lib/storage';
import { translate } from '../lib/i18n';
import { useLanguage } from './language';

export type Appearance = 'light' | 'dark';

interface ThemeValue {
  theme: Appearance;
  setTheme: (theme: Appearance) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setState] = useState<Appearance>(() => (document.documentElement.dataset.theme === 'dark' ? 'dark' : 'light'));
  const setTheme = (next: Appearance) => {
    document.documentElement.dataset.theme = next;
    document.querySelector('meta[name="theme-color"]')?.setAttribute('content', next === 'dark' ? '#111b20' : '#f4f6f5');
    setState(next);
    storage_write('brivane.theme', next);
  };
  return <ThemeContext.Provider value={{ theme, setTheme }}>{children}</ThemeContext.Provider>;
}

export function ThemeSwitch() {
  useLanguage();
  const value = useContext(ThemeContext);
  if (!value) throw new Error('ThemeSwitch requires ThemeProvider');
  const { theme, setTheme } = value;
  const icon = { width: 15, height: 15, viewBox: '0 0 20 20', fill: 'none', stroke: 'currentColor', strokeWidth: 1.5, strokeLinecap: 'round' as const, strokeLinejoin: 'round' as const, 'aria-hidden': true };
  return (
    <div className="theme-switch" role="group" aria-label={translate('Appearance')}>
      <button type="button" title={translate('Use light appearance')} aria-pressed={theme === 'light'} onClick={() => setTheme('light')}>
        <svg {...icon}>
          <circle cx="10" cy="10" r="3" />
          <path d="M10 1v2m0 14v2M1 10h2m14 0h2M3.6 3.6l1.4 1.4m10 10l1.4 1.4M3.6 16.4L5 15M15 5l1.4-1.4" />
        </svg>
        <span>{translate('Light')}</span>
      </button>
      <button type="button" title={translate('Use dark appearance')} aria-pressed={theme === 'dark'} onClick={() => setTheme('dark')}>
        <svg {...icon}>
          <path d="M16.8 12.2A7 7 0 0 1 7.8 3.2a7 7 0 1 0 9 9Z" />
        </svg>
        <span>{translate('Dark')}</span>
      </button>
    </div>
  );
}
