import { OverlaysProvider } from '@blueprintjs/core';
import type { ReactNode } from 'react';
import { desktopAPI } from '../bridge/desktopAPI';
import { DialogServiceProvider } from '../shell/DialogService';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { StorageFailureNotice } from '../shell/StorageFailureNotice';
import { SessionProvider } from './SessionProvider';

/**
 * The page's root: the toolkit's overlay stack (dialogs, popovers), the notice of a setting that
 * could not be saved, error boundary, session gate (mandatory with a host), dialog service.
 */
export function App({ children, isAuthorizationMandatory = desktopAPI.requireLogin }: { readonly children?: ReactNode; readonly isAuthorizationMandatory?: boolean }) {
  return (
    <OverlaysProvider>
      <StorageFailureNotice />
      <ErrorBoundary isTopLevel>
        <SessionProvider isAuthorizationMandatory={isAuthorizationMandatory}>
          <DialogServiceProvider>{children}</DialogServiceProvider>
        </SessionProvider>
      </ErrorBoundary>
    </OverlaysProvider>
  );
}
