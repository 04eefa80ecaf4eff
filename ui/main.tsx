import '@blueprintjs/core/lib/css/blueprint.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { sharedAuthentication } from './auth/sharedAuthentication';
import { SessionProvider } from './auth/SessionProvider';
import { desktopAPI } from './bridge/desktopAPI';
import { LiveMultiSource } from './main/LiveMultiSource';
import { startCrashReportingFromSettings } from './shell/crashReporting';
import { DialogServiceProvider } from './shell/DialogService';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { initializeStorage } from './storage/storage';

initializeStorage();
startCrashReportingFromSettings(desktopAPI.isDev, sharedAuthentication);

const container = document.getElementById('root');
if (!container) throw new Error('page root element missing');
createRoot(container).render(
  <StrictMode>
    <div className="app-alive" data-desktop-api={desktopAPI.kind}>
      <ErrorBoundary isTopLevel>
        <SessionProvider isAuthorizationMandatory={false}>
          <DialogServiceProvider>
            <LiveMultiSource api={desktopAPI} />
          </DialogServiceProvider>
        </SessionProvider>
      </ErrorBoundary>
    </div>
  </StrictMode>,
);
