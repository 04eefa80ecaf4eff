import '@blueprintjs/core/lib/css/blueprint.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './auth/App';
import { sharedAuthentication } from './auth/sharedAuthentication';
import { desktopAPI } from './bridge/desktopAPI';
import { LiveMultiSource } from './main/LiveMultiSource';
import { startCrashReportingFromSettings } from './shell/crashReporting';
import { markStartOnce } from './shell/startMarks';
import { initializeStorage } from './storage/storage';

markStartOnce('page-script');

initializeStorage();
startCrashReportingFromSettings(desktopAPI.isDev, sharedAuthentication);

const container = document.getElementById('root');
if (!container) throw new Error('page root element missing');
createRoot(container).render(
  <StrictMode>
    <div className="app-alive" data-desktop-api={desktopAPI.kind}>
      <App>
        <LiveMultiSource api={desktopAPI} />
      </App>
    </div>
  </StrictMode>,
);
