import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { current_language, set_language, subscribe_language, translate, translate_native_message } from '../lib/i18n';

export function useLanguage() {
  return useSyncExternalStore(subscribe_language, current_language, current_language);
}

export function LanguageProvider({ children }: { children: ReactNode }) {
  const language = useLanguage();
  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);
  useEffect(() => {
    const follow = (event: StorageEvent) => {
      if (event.key !== 'brivane.language') return;
      if ((event.newValue === 'en' || event.newValue === 'sk') && event.newValue !== current_language()) set_language(event.newValue);
    };
    window.addEventListener('storage', follow);
    return () => window.removeEventListener('storage', follow);
  }, []);
  return <>{children}</>;
}

export function LanguageSwitch() {
  const language = useLanguage();
  return (
    <div className="language-switch" role="group" aria-label={translate('Language')}>
      <button type="button" lang="en" title="English" aria-label="English" aria-pressed={language === 'en'} onClick={() => set_language('en')}>
        EN
      </button>
      <button type="button" lang="sk" title="Slovenčina" aria-label="Slovenčina" aria-pressed={language === 'sk'} onClick={() => set_language('sk')}>
        SK
      </button>
    </div>
  );
}

// Native texts are shown as plain text nodes only; React escapes them, nothing is parsed as markup.
export function LocalizedError({ message }: { message: string }) {
  const language = useLanguage();
  const translated = translate_native_message(message);
  if (language === 'en' || translated !== message) return <>{translated}</>;
  return (
    <span className="localized-error">
      {translate('The requested operation could not be completed.')}
      <details>
        <summary>{translate('Technical details (original message)')}</summary>
        <pre lang="en">{message}</pre>
      </details>
    </span>
  );
}
