import '@blueprintjs/core/lib/css/blueprint.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { desktopAPI } from './bridge/desktopAPI';
import { LiveMultiSource } from './main/LiveMultiSource';
import { startCrashReportingFromSettings } from './shell/crashReporting';
import { DialogServiceProvider } from './shell/DialogService';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { initializeStorage } from './storage/storage';

initializeStorage();
startCrashReportingFromSettings(desktopAPI.isDev);

/** The page: error boundary, dialog service and the main screen. */
function PageRoot() {
  return (
    <ErrorBoundary isTopLevel>
      <DialogServiceProvider>
        <div className="app-alive" data-desktop-api={desktopAPI.kind}>
          <LiveMultiSource api={desktopAPI} />
        </div>
      </DialogServiceProvider>
    </ErrorBoundary>
  );
}

const container = document.getElementById('root');
if (!container) throw new Error('page root element missing');
createRoot(container).render(
  <StrictMode>
    <PageRoot />
  </StrictMode>,
);
