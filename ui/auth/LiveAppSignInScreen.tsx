import { Callout } from '@blueprintjs/core';
import { desktopAPI } from '../bridge/desktopAPI';
import type { DesktopAuthAPI } from '../bridge/types';
import { NativeSignInScreen } from './NativeSignInScreen';

export interface LiveAppSignInScreenProps {
  readonly onSuccess?: () => void;
  /** The host's sign-in operations; defaults to the page's `desktopAPI.auth`. */
  readonly auth?: DesktopAuthAPI;
}

/** The application's sign-in screen, or a notice where this build has no sign-in. */
export function LiveAppSignInScreen({ onSuccess, auth = desktopAPI.auth }: LiveAppSignInScreenProps) {
  if (!auth) {
    return (
      <Callout intent="warning" title="Sign-in is not available here">
        This build of Veyra Duvu has no sign-in. Use the desktop app to connect to Veyra.
      </Callout>
    );
  }
  return (
    <NativeSignInScreen
      auth={auth}
      onSuccess={onSuccess}
      appName="Veyra Duvu"
      description="Sign in with your Veyra account to see your boats and their live data."
    />
  );
}
