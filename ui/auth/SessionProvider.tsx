import { ApolloProvider } from '@apollo/client/react';
import { Classes } from '@blueprintjs/core';
import type { ReactNode } from 'react';
import { getSharedApiClient } from '../online/sharedApiClient';
import { AuthenticationStateType, type DesktopAuthenticationController } from './authenticationController';
import { LiveAppSignInScreen } from './LiveAppSignInScreen';
import { sharedAuthentication } from './sharedAuthentication';
import { useAuthenticationState } from './useAuthenticationState';

export interface SessionProviderProps {
  readonly isAuthorizationMandatory: boolean;
  readonly children?: ReactNode;
  /** The controller whose state decides; the page's shared one by default. */
  readonly controller?: DesktopAuthenticationController;
}

/**
 * The session gate: with login mandatory, an error or signed-out state shows the sign-in screen;
 * every other state (loading included) provides the API client and shows the children.
 */
export function SessionProvider({ isAuthorizationMandatory, children, controller = sharedAuthentication }: SessionProviderProps) {
  const { type } = useAuthenticationState(controller);
  if (isAuthorizationMandatory && (type === AuthenticationStateType.Error || type === AuthenticationStateType.LoggedOut)) {
    return (
      // Drawn on the page's dark background (before the main screen's own): the toolkit's dark theme.
      <div className={`session-sign-in ${Classes.DARK}`} style={{ maxWidth: 600, margin: '0 auto', padding: 20 }}>
        <LiveAppSignInScreen />
      </div>
    );
  }
  return <ApolloProvider client={getSharedApiClient()}>{children}</ApolloProvider>;
}
