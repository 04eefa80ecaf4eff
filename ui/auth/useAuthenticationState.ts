import { useCallback, useSyncExternalStore } from 'react';
import type { DesktopAuthenticationController, UIAuthenticationState } from './authenticationController';

/** The controller's state; the view redraws on every change while it is shown. */
export function useAuthenticationState(controller: DesktopAuthenticationController): UIAuthenticationState {
  const subscribe = useCallback((onChange: () => void) => controller.addStateChangeCallback(onChange), [controller]);
  return useSyncExternalStore(subscribe, () => controller.getState());
}
