// Shapes exchanged with the native host, and the page's one entry to it (`desktopAPI`).

import type { DesktopRecordingAPI, SaveFileResult } from './recording';

/** Payload of the event "set_ports" (page to host): the complete set of UDP ports to listen on. */
export interface UDPPortsPayload {
  /** Signed 32-bit integers; the host takes each as its low 16 bits. */
  readonly ports: readonly number[];
}

/** Payload of the event "received" (host to page): one datagram. */
export interface UDPPacketPayload {
  /** The datagram's bytes (at most 8192) in standard padded base64. */
  readonly bytes_base64: string;
  readonly src_address: string;
  readonly src_port: number;
  readonly dst_port: number;
  /** When the host received the datagram, milliseconds since the epoch (the time its recording keeps). */
  readonly received_at_ms?: number;
}

/** Where a datagram came from and where it arrived. */
export interface UDPAddressInfo {
  readonly sourceAddress: string;
  readonly sourcePort: number;
  readonly destinationPort: number;
}

/**
 * A page-side datagram listener: the bytes, their address record and the receive date: the host's
 * receive time when the payload carries it, else the date the page handled the datagram.
 */
export type UDPMessageListener = (bytes: Uint8Array, rinfo: UDPAddressInfo, receivedTimestamp: Date) => void;

/** The session's status as the host reports it. */
export type AuthStatus = 'signedIn' | 'degraded' | 'signedOut' | 'error';

/** Who is signed in (from the ID token). */
export interface AuthClaims {
  readonly sub: string;
  readonly email?: string;
  readonly name?: string;
}

/**
 * The published sign-in state: reply of "auth_get_snapshot" and "auth_sign_in", payload of
 * "auth:onChange". Absent members are left out, never null.
 */
export interface AuthSnapshot {
  readonly status: AuthStatus;
  /** Present when the status is signedIn or degraded. */
  readonly claims?: AuthClaims;
  /** Milliseconds since the epoch; present when signedIn and the expiry is known. */
  readonly accessTokenExpiresAt?: number;
  /** Present when the status is error. */
  readonly error?: string;
}

/** The sign-in operations of the host bridge. Rejections carry the host's error text. */
export interface DesktopAuthAPI {
  getSnapshot(): Promise<AuthSnapshot>;
  signIn(): Promise<AuthSnapshot>;
  /** Not awaited by callers; never rejects. */
  cancelSignIn(): Promise<void>;
  signOut(): Promise<void>;
  globalSignOut(): Promise<void>;
  /** Not awaited by callers; never rejects. */
  reportUnauthorized(): Promise<void>;
  /** The HTTP authorization header value; absent when the host has none. */
  getAuthorizationHeader(): Promise<string | undefined>;
  /**
   * Passes the current snapshot and every later change to `listener`; returns the stop function.
   * Stopping before the listening is in place cancels it; nothing reaches the listener after a stop.
   */
  onChange(listener: (snapshot: AuthSnapshot) => void): () => void;
}

/** Which of the three implementations the page runs with. */
export type DesktopAPIKind = 'host' | 'webkit' | 'none';

/** The page's one entry to the host. */
export interface DesktopAPI {
  readonly kind: DesktopAPIKind;
  readonly isDev: boolean;
  readonly requireLogin: boolean;
  readonly allowOfflineBoat?: boolean;
  readonly auth?: DesktopAuthAPI;
  readonly setUDPListenPorts?: (ports: readonly number[]) => void;
  readonly addUDPMessageReceivedListener?: (listener: UDPMessageListener) => () => void;
  /** The host's recordings of the session's inputs. */
  readonly recording?: DesktopRecordingAPI;
  /** Writes a text file where the user chooses (the host's save dialog). */
  readonly saveFile?: (suggestedName: string, text: string) => Promise<SaveFileResult>;
}
