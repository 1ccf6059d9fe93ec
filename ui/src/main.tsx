import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LanguageProvider } from './ui/language';
import { ThemeProvider } from './ui/theme';
import { InterfaceRecoveryBoundary, StartFailure, delivery_variant } from './ui/shell';
import { AppRoot } from './ui/root';
import { ManualReader } from './ui/manual';
import { drop_token_from_address } from './lib/session_address';
import { offer_leave_question, tell_dialog_texts } from './lib/leave_question';
import './styles.css';
import './manual.css';

drop_token_from_address(window);
offer_leave_question(window);
tell_dialog_texts(window);
document.documentElement.dataset.delivery = delivery_variant;
const element = document.getElementById('root');
if (!element) throw new Error('Application root element is missing');
const root = createRoot(element);

function boot_interface() {
  root.render(
    <StrictMode>
      <LanguageProvider>
        <ThemeProvider>
          <InterfaceRecoveryBoundary>
            <div className="workspace-host">
              <AppRoot key="local" />
            </div>
            <ManualReader />
          </InterfaceRecoveryBoundary>
        </ThemeProvider>
      </LanguageProvider>
    </StrictMode>,
  );
}

try {
  boot_interface();
} catch {
  root.render(
    <LanguageProvider>
      <ThemeProvider>
        <StartFailure />
      </ThemeProvider>
    </LanguageProvider>,
  );
}
