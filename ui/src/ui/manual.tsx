import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { manual_asset_path, manual_content, manual_sections_matching, type ManualLanguage, type ManualSection } from '../lib/manual';
import { manual_image_sizes } from '../lib/manual_page';
import { translate } from '../lib/i18n';
import { useModalFocusTrap } from './modal';
import { LanguageSwitch, useLanguage } from './language';

const opened_by_address = () => new URLSearchParams(window.location.search).get('manual') === '1';

// While the reader is open the workspaces behind it take no input and are hidden from assistive
// technology; each shell gets its own earlier values back afterwards.
function useHiddenShells(open: boolean) {
  useEffect(() => {
    if (!open) return;
    document.body.dataset.manualOpen = 'true';
    const shells = [...document.querySelectorAll<HTMLElement>('.app-shell')];
    const before = shells.map((el) => ({ inert: el.inert, hidden: el.getAttribute('aria-hidden') }));
    shells.forEach((el) => {
      el.inert = true;
      el.setAttribute('aria-hidden', 'true');
    });
    return () => {
      delete document.body.dataset.manualOpen;
      shells.forEach((el, i) => {
        el.inert = before[i].inert;
        if (before[i].hidden === null) el.removeAttribute('aria-hidden');
        else el.setAttribute('aria-hidden', before[i].hidden);
      });
    };
  }, [open]);
}

function SectionBody({ section, language }: { section: ManualSection; language: ManualLanguage }) {
  const path = section.figure ? manual_asset_path(language, section.figure) : '';
  return (
    <section className="manual-section" id={`manual-${section.id}`}>
      <h2>{section.title}</h2>
      {(section.paragraphs ?? []).map((p, i) => (
        <p key={i}>{p}</p>
      ))}
      {section.steps && (
        <ol>
          {section.steps.map((s, i) => (
            <li key={i}>{s}</li>
          ))}
        </ol>
      )}
      {section.bullets && (
        <ul>
          {section.bullets.map((s, i) => (
            <li key={i}>{s}</li>
          ))}
        </ul>
      )}
      {section.warning && <aside className="manual-warning">{section.warning}</aside>}
      {section.figure && (
        <figure>
          <picture>
            <source type="image/webp" srcSet={`${path}-768.webp 768w, ${path}-1280.webp 1280w`} sizes={manual_image_sizes} />
            <img src={`${path}.jpg`} width={1280} height={960} loading="lazy" decoding="async" alt={section.alt ?? ''} />
          </picture>
          <figcaption>{section.caption}</figcaption>
        </figure>
      )}
    </section>
  );
}

export function ManualReader() {
  const language = useLanguage();
  const [open, setOpen] = useState(opened_by_address);
  const [query, setQuery] = useState('');
  const close = () => {
    setOpen(false);
    setQuery('');
    const address = new URL(window.location.href);
    if (address.searchParams.has('manual')) {
      address.searchParams.delete('manual');
      window.history.replaceState(window.history.state, '', address.toString());
    }
  };
  const panel = useModalFocusTrap(open, close);
  useHiddenShells(open);
  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener('brivane:open-manual', show);
    return () => window.removeEventListener('brivane:open-manual', show);
  }, []);
  if (!open) return null;
  const doc = manual_content[language];
  const sections = manual_sections_matching(doc, query, language);
  return createPortal(
    <div
      className="manual-reader manual-overlay"
      role="dialog"
      aria-modal="true"
      aria-labelledby="manual-title"
      lang={language}
      tabIndex={-1}
      ref={(el) => {
        panel.current = el;
      }}
    >
      <header className="manual-header">
        <div>
          <p className="manual-brand">{doc.subtitle}</p>
          <h1 id="manual-title">{doc.title}</h1>
        </div>
        <div className="manual-actions">
          <LanguageSwitch />
          <button type="button" onClick={() => window.print()}>
            {translate('Print manual')}
          </button>
          <button type="button" className="manual-close" aria-label={translate('Close manual')} onClick={close}>
            {translate('Close')}
          </button>
        </div>
      </header>
      <div className="manual-layout">
        <nav className="manual-toc" aria-label={translate('Contents')}>
          <label className="sidebar-field">
            <span>{translate('Search manual')}</span>
            <input type="search" value={query} onChange={(e) => setQuery(e.target.value)} />
          </label>
          <h2>{translate('Contents')}</h2>
          <ul>
            {sections.map((s) => (
              <li key={s.id}>
                <a
                  href={`#manual-${s.id}`}
                  onClick={(event) => {
                    // the address stays as it is; only the overlay scrolls
                    event.preventDefault();
                    document.getElementById(`manual-${s.id}`)?.scrollIntoView({ block: 'start', behavior: 'auto' });
                  }}
                >
                  {s.title}
                </a>
              </li>
            ))}
          </ul>
        </nav>
        <main className="manual-content">
          <div className="manual-intro">
            <p>{doc.intro}</p>
            <small>{doc.updated}</small>
          </div>
          {sections.length === 0 && <p role="status">{translate('No matching sections')}</p>}
          {sections.map((s) => (
            <SectionBody key={s.id} section={s} language={language} />
          ))}
        </main>
      </div>
    </div>,
    document.body,
  );
}
