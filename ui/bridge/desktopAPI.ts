// The page's `desktopAPI`, chosen once when the page's script loads.

import { chooseDesktopAPI, type DesktopGlobal } from './chooseDesktopAPI';
import type { DesktopAPI } from './types';

export const desktopAPI: DesktopAPI = chooseDesktopAPI(globalThis as unknown as DesktopGlobal);

// The same object, read-only, for whole-app tests and the web inspector's console. It grants
// nothing that the page's own scripts do not already have.
Object.defineProperty(globalThis, '__veyraDesktopAPI', { value: desktopAPI, writable: false, configurable: false });
