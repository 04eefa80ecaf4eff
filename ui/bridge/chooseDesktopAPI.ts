// The three implementations of `desktopAPI` and the choice between them.

import { markStartOnce } from '../shell/startMarks';
import { noteDelivery } from '../shell/workTimes';
import { createHostRecordingAPI, createHostSaveFile } from './recording';
import { addUDPMessageReceivedListener, processUdpEvent } from './udpListeners';
import type { AuthSnapshot, DesktopAPI, DesktopAuthAPI, UDPPacketPayload, UDPPortsPayload } from './types';

/**
 * The bridge object the native host injects as `window.__veyraHost` before the page's scripts run.
 * `invoke` answers a command (rejecting with the host's error text); `listen` resolves, once the
 * listening is in place, to the function that stops it.
 */
export interface HostBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  emit(event: string, payload?: unknown): void;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

/** A WebKit host that receives the port list on its message handler "setPorts". */
interface WebKitMessageHandler {
  postMessage(message: unknown): void;
}

/** The parts of the page's global object the choice looks at. */
export interface DesktopGlobal {
  __veyraHost?: unknown;
  webkit?: { messageHandlers?: Record<string, WebKitMessageHandler | undefined> };
  __veyraLive_onBytesReceived?: (payload: UDPPacketPayload) => void;
}

function hostBridgeOf(global: DesktopGlobal): HostBridge | undefined {
  const host = global.__veyraHost as Partial<HostBridge> | undefined;
  if (host && typeof host.invoke === 'function' && typeof host.emit === 'function' && typeof host.listen === 'function') {
    return host as HostBridge;
  }
  return undefined;
}

/** The sign-in operations over the host's commands. */
export function createHostAuthAPI(host: HostBridge): DesktopAuthAPI {
  const ignore = (): void => undefined;
  return {
    getSnapshot: () => host.invoke('auth_get_snapshot') as Promise<AuthSnapshot>,
    signIn: () => host.invoke('auth_sign_in') as Promise<AuthSnapshot>,
    cancelSignIn: () => host.invoke('auth_cancel_sign_in').then(ignore, ignore),
    signOut: () => host.invoke('auth_sign_out').then(ignore),
    globalSignOut: () => host.invoke('auth_global_sign_out').then(ignore),
    reportUnauthorized: () => host.invoke('auth_report_unauthorized').then(ignore, ignore),
    getAuthorizationHeader: async () => {
      const header = await host.invoke('auth_get_authorization_header');
      return typeof header === 'string' ? header : undefined;
    },
    onChange(listener) {
      let stopped = false;
      let unlisten: (() => void) | undefined;
      host
        .listen('auth:onChange', (payload) => {
          if (!stopped) listener(payload as AuthSnapshot);
        })
        .then(async (stopListening) => {
          if (stopped) {
            stopListening();
            return;
          }
          unlisten = stopListening;
          const snapshot = (await host.invoke('auth_get_snapshot')) as AuthSnapshot;
          if (!stopped) listener(snapshot);
        })
        .catch(ignore);
      return () => {
        stopped = true;
        unlisten?.();
        unlisten = undefined;
      };
    },
  };
}

/** `desktopAPI` over the native host's bridge. Starts listening for "received" at once, for good. */
export function createHostDesktopAPI(host: HostBridge): DesktopAPI {
  let firstDatagram = true;
  const received = (payload: unknown) => {
    noteDelivery();
    if (firstDatagram) {
      firstDatagram = false;
      markStartOnce('first-datagram');
    }
    processUdpEvent(payload as Partial<UDPPacketPayload>);
  };
  host.listen('received', received).catch((error: unknown) => {
    console.error('DesktopAPI: cannot listen for datagrams', error);
  });
  return {
    kind: 'host',
    isDev: false,
    requireLogin: true,
    auth: createHostAuthAPI(host),
    setUDPListenPorts(ports) {
      const payload: UDPPortsPayload = { ports: [...ports] };
      host.emit('set_ports', payload);
      markStartOnce('ports-set');
    },
    addUDPMessageReceivedListener,
    recording: createHostRecordingAPI(host),
    saveFile: createHostSaveFile(host),
  };
}

/** `desktopAPI` in a WebKit host that offers the message handler "setPorts". */
export function createWebKitDesktopAPI(global: DesktopGlobal, setPorts: WebKitMessageHandler): DesktopAPI {
  global.__veyraLive_onBytesReceived = (payload) => processUdpEvent(payload);
  return {
    kind: 'webkit',
    isDev: false,
    requireLogin: true,
    setUDPListenPorts(ports) {
      setPorts.postMessage([...ports]);
    },
    addUDPMessageReceivedListener,
  };
}

/** `desktopAPI` without any host (a plain browser). */
export function createNoHostDesktopAPI(): DesktopAPI {
  return { kind: 'none', isDev: false, requireLogin: false, allowOfflineBoat: true };
}

/** Chooses the implementation for the page's global object and logs which one it is. */
export function chooseDesktopAPI(global: DesktopGlobal): DesktopAPI {
  let api: DesktopAPI;
  const host = hostBridgeOf(global);
  const setPorts = global.webkit?.messageHandlers?.setPorts;
  if (host) {
    api = createHostDesktopAPI(host);
  } else if (setPorts && typeof setPorts.postMessage === 'function') {
    api = createWebKitDesktopAPI(global, setPorts);
  } else {
    api = createNoHostDesktopAPI();
  }
  console.log('DesktopAPI loaded', api.kind);
  return api;
}
