import { Component, type ErrorInfo, type ReactNode } from 'react';
import { translate } from '../lib/i18n';
import type { Connection } from '../lib/connection';
import { LanguageSwitch, useLanguage } from './language';
import { ThemeSwitch } from './theme';
import { open_manual } from '../lib/manual';

export type WorkspaceMode = 'rectangular' | 'irregular' | 'box';
export const delivery_variant = 'desktop';
export const product_name = 'Brivane';
export const mode_key = 'brivane.workspace-mode';

export function BrandMark() {
  return (
    <svg className="brand-mark" width="38" height="38" viewBox="0 0 36 36" aria-hidden="true">
      <rect width="36" height="36" rx="10" className="brand-mark__body" />
      <path d="M9 9h8v18H9zM20 9h7v8h-7zM20 20h7v7h-7z" fill="#fff" />
    </svg>
  );
}

interface TopBarProps {
  mode: WorkspaceMode;
  connection: Connection;
  onSwitch: () => void;
  onUsePacking?: () => void;
  disabled?: boolean;
}

export function TopBar({ mode, connection, onSwitch, onUsePacking, disabled = false }: TopBarProps) {
  useLanguage();
  const word = translate(connection);
  const status = connection === 'online' ? 'Solver ready' : connection === 'offline' ? 'Solver offline' : 'Connecting…';
  return (
    <header className="topbar studio-topbar" data-variant={delivery_variant}>
      <a className="skip-link" href={`#${mode}-workspace`}>
        {translate('Skip to workspace')}
      </a>
      <div className="brand" aria-label={product_name}>
        <BrandMark />
        <div className="brand-text">
          <strong>{product_name}</strong>
          <span className="brand-caption">{translate('2D nesting · 3D packing')}</span>
        </div>
      </div>
      <div className="geometry-mode-picker family-mode-picker" role="group" aria-label={translate('Problem family')}>
        <button type="button" className={mode !== 'box' ? 'active' : ''} aria-pressed={mode !== 'box'} disabled={disabled} onClick={mode === 'box' ? onSwitch : undefined}>
          {translate('Nesting')}
        </button>
        <button
          type="button"
          className={mode === 'box' ? 'active' : ''}
          aria-pressed={mode === 'box'}
          disabled={disabled}
          onClick={mode !== 'box' ? onUsePacking : undefined}
        >
          {translate('Packing')}
        </button>
      </div>
      {mode !== 'box' && (
        <div className="geometry-mode-picker" role="group" aria-label={translate('Geometry mode')}>
          <button type="button" className={mode === 'rectangular' ? 'active' : ''} aria-pressed={mode === 'rectangular'} disabled={disabled} onClick={mode === 'irregular' ? onSwitch : undefined}>
            <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
              <rect x="3" y="4" width="12" height="10" rx="1" fill="none" stroke="currentColor" strokeWidth="1.5" />
            </svg>
            {translate('Rectangles')}
          </button>
          <button
            type="button"
            className={mode === 'irregular' ? 'active' : ''}
            aria-pressed={mode === 'irregular'}
            disabled={disabled}
            onClick={mode === 'rectangular' ? onSwitch : undefined}
          >
            <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
              <path d="M3 3h12v5H8v7H3z" fill="none" stroke="currentColor" strokeWidth="1.5" />
            </svg>
            {translate('Polygons')}
          </button>
        </div>
      )}
      <div className="topbar-utilities">
        <span className="service-status" aria-label={translate('Service {0}', [word])}>
          <span className={`connection-dot connection-dot--${connection}`} />
          {translate(status)}
        </span>
        <LanguageSwitch />
        <ThemeSwitch />
      </div>
    </header>
  );
}

interface WorkspaceHeaderProps {
  title: string;
  description: string;
  projectId: string;
  action?: ReactNode;
  family?: string;
}

export function WorkspaceHeader({ title, description, projectId, action, family = 'Sheet nesting' }: WorkspaceHeaderProps) {
  useLanguage();
  return (
    <div className="workspace-heading">
      <span className="eyebrow">
        {translate(family)} <span aria-hidden="true">/</span> {translate('Workspace')}
      </span>
      <h1>{title}</h1>
      <p>{description}</p>
      <span className="project-reference" title={projectId}>
        {projectId}
      </span>
      {action && <div className="workspace-heading__actions">{action}</div>}
    </div>
  );
}

interface ViewTabsProps {
  value: 'order' | 'results';
  onChange: (view: 'order' | 'results') => void;
  hasResult: boolean;
  running: boolean;
}

export function ViewTabs({ value, onChange, hasResult, running }: ViewTabsProps) {
  useLanguage();
  const hint = running ? 'Optimization in progress' : hasResult ? 'Inspect and export your solution' : 'Prepare your order, then optimize';
  return (
    <nav className="view-tabs" aria-label={translate('Workspace views')}>
      <button type="button" aria-pressed={value === 'order'} onClick={() => onChange('order')}>
        <span className="nav-step">01</span> {translate('Order')}
      </button>
      <button type="button" aria-pressed={value === 'results'} onClick={() => onChange('results')}>
        <span className="nav-step">02</span> {translate('Results')}
        {hasResult && <span className="nav-result-dot" aria-label={translate('Result available')} />}
      </button>
      <span className="view-tabs__hint">{translate(hint)}</span>
    </nav>
  );
}

interface SystemCardProps {
  transport: string;
  connection: Connection;
  workers?: number;
  children?: ReactNode;
}

export function SystemCard({ transport, connection, workers, children }: SystemCardProps) {
  const language = useLanguage();
  return (
    <details className="settings-card sidebar-system" data-sidebar-section="system">
      <summary>
        {translate('System')}
        <span className="accordion-arrow" />
      </summary>
      <div className="settings-body">
        <a
          className="button button--secondary"
          href={`/manual/${language}/index.html`}
          onClick={(event) => {
            event.preventDefault();
            open_manual();
          }}
        >
          {translate('Manual')}
        </a>
        <dl className="system-rows">
          <dt>{translate('Transport')}</dt>
          <dd>{transport === 'native' ? translate('Native') : transport}</dd>
          <dt>{translate('Service')}</dt>
          <dd>{translate(connection)}</dd>
          {workers !== undefined && (
            <>
              <dt>{translate('Workers')}</dt>
              <dd>{workers === 0 ? '—' : workers}</dd>
            </>
          )}
        </dl>
        {children}
      </div>
    </details>
  );
}

interface BoundaryState {
  failed: boolean;
}

export class InterfaceRecoveryBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { failed: false };

  static getDerivedStateFromError(): BoundaryState {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('The nesting interface stopped unexpectedly', error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return <RecoveryScreen />;
  }
}

function RecoveryScreen() {
  useLanguage();
  return (
    <main className="app-recovery" role="alert">
      <div className="app-recovery__card">
        <span className="eyebrow">{translate('Interface recovery')}</span>
        <h1>{translate('The interface needs to reload')}</h1>
        <p>{translate('The solver service remains available. Reload the interface to return to the last saved project.')}</p>
        <button type="button" className="button button--primary" onClick={() => window.location.reload()}>
          {translate('Reload interface')}
        </button>
      </div>
    </main>
  );
}

export function StartFailure() {
  useLanguage();
  return (
    <section className="online-loading" role="alert">
      <h1>{product_name}</h1>
      <p>{translate('The online workspace could not be opened. Reload the page to try again.')}</p>
      <button type="button" className="button button--secondary" onClick={() => window.location.reload()}>
        {translate('Reload interface')}
      </button>
    </section>
  );
}

