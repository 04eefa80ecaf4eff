// The page's one authentication controller, built when the script loads.

import { desktopAPI } from '../bridge/desktopAPI';
import { DesktopAuthenticationController, noNativeEngine } from './authenticationController';

export const sharedAuthentication = new DesktopAuthenticationController(desktopAPI.auth ?? noNativeEngine);

/** Whether this page can sign in at all (the host offers the sign-in operations). */
export const canSignIn = desktopAPI.auth !== undefined;
