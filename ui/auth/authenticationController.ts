// The page's mirror of the host's sign-in state. The page never holds a token: it asks the host
// for the Authorization header per request and reports "unauthorized" answers back.

import createDebug from 'debug';
import type { AuthClaims, AuthSnapshot, DesktopAuthAPI } from '../bridge/types';

const log = createDebug('auth');

export const AuthenticationStateType = { ValidSession: 0, Loading: 1, Error: 2, Offline: 3, LoggedOut: 4 } as const;
export type AuthenticationStateType = (typeof AuthenticationStateType)[keyof typeof AuthenticationStateType];

/** Who is signed in, as far as the page may know it (never a token). */
export interface UISession {
  /** Empty when the snapshot had no claims. */
  readonly sub: string;
  readonly email?: string;
  readonly name?: string;
  readonly accessTokenExpiresAt?: number;
  /** Only when the host's status is "degraded". */
  readonly degraded?: true;
}

export type UIAuthenticationState =
  | { readonly type: typeof AuthenticationStateType.ValidSession; readonly loading: false; readonly session: UISession }
  | { readonly type: typeof AuthenticationStateType.Loading; readonly loading: true }
  | { readonly type: typeof AuthenticationStateType.Error; readonly loading: false; readonly error: Error; readonly isNetworkError: false }
  | { readonly type: typeof AuthenticationStateType.Offline; readonly loading: false }
  | { readonly type: typeof AuthenticationStateType.LoggedOut; readonly loading: false };

export type StateChangeCallback = (controller: DesktopAuthenticationController, state: UIAuthenticationState) => void;

const SIGNED_OUT: AuthSnapshot = { status: 'signedOut' };

/** The auth operations of a page without a sign-in host. */
export const noNativeEngine: DesktopAuthAPI = {
  getSnapshot: async () => SIGNED_OUT,
  getAuthorizationHeader: async () => undefined,
  signIn: async () => {
    throw new Error('Sign-in is not available in this build of Veyra Duvu.');
  },
  cancelSignIn: async () => undefined,
  signOut: async () => undefined,
  globalSignOut: async () => undefined,
  reportUnauthorized: async () => undefined,
  onChange: () => () => undefined,
};

function isSignedInStatus(snapshot: AuthSnapshot): boolean {
  return snapshot.status === 'signedIn' || snapshot.status === 'degraded';
}

/** The UI state for a host snapshot. */
export function deriveAuthenticationState(snapshot: AuthSnapshot): UIAuthenticationState {
  if (isSignedInStatus(snapshot)) {
    const claims = snapshot.claims;
    const session: UISession = {
      sub: typeof claims?.sub === 'string' ? claims.sub : '',
      ...(typeof claims?.email === 'string' && { email: claims.email }),
      ...(typeof claims?.name === 'string' && { name: claims.name }),
      ...(typeof snapshot.accessTokenExpiresAt === 'number' && { accessTokenExpiresAt: snapshot.accessTokenExpiresAt }),
      ...(snapshot.status === 'degraded' && { degraded: true as const }),
    };
    return { type: AuthenticationStateType.ValidSession, loading: false, session };
  }
  if (snapshot.status === 'error') {
    const text = typeof snapshot.error === 'string' && snapshot.error !== '' ? snapshot.error : 'Authentication error';
    return { type: AuthenticationStateType.Error, loading: false, error: new Error(text), isNetworkError: false };
  }
  return { type: AuthenticationStateType.LoggedOut, loading: false };
}

/** Keeps the last host snapshot and the UI state derived from it, and notifies on every snapshot. */
export class DesktopAuthenticationController {
  readonly api: DesktopAuthAPI;
  private lastSnapshot: AuthSnapshot = SIGNED_OUT;
  private state: UIAuthenticationState = { type: AuthenticationStateType.Loading, loading: true };
  private callbacks: StateChangeCallback[] = [];

  /** Starts following the host at once: change events, then a seed snapshot. */
  constructor(api: DesktopAuthAPI) {
    this.api = api;
    api.onChange((snapshot) => this.applySnapshot(snapshot));
    void this.seed();
  }

  private async seed(): Promise<void> {
    // The header first: a session restored by the host is refreshed before its snapshot is read.
    try {
      await this.api.getAuthorizationHeader();
    } catch {
      // The snapshot below says what state the host is in.
    }
    try {
      this.applySnapshot(await this.api.getSnapshot());
    } catch (error) {
      log('seed failed %o', error);
      this.applySnapshot(SIGNED_OUT);
    }
  }

  private applySnapshot(snapshot: AuthSnapshot): void {
    this.lastSnapshot = snapshot;
    this.state = deriveAuthenticationState(snapshot);
    for (const callback of [...this.callbacks]) callback(this, this.state);
  }

  getState(): UIAuthenticationState {
    return this.state;
  }

  async getUpdatedState(): Promise<UIAuthenticationState> {
    try {
      await this.api.getAuthorizationHeader();
      this.applySnapshot(await this.api.getSnapshot());
    } catch (error) {
      log('getUpdatedState failed %o', error);
    }
    return this.state;
  }

  isSignedIn(): boolean {
    return isSignedInStatus(this.lastSnapshot);
  }

  addStateChangeCallback(callback: StateChangeCallback): () => void {
    this.callbacks.push(callback);
    return () => this.removeStateChangeCallback(callback);
  }

  removeStateChangeCallback(callback: StateChangeCallback): void {
    this.callbacks = this.callbacks.filter((c) => c !== callback);
  }

  getCurrentUserClaims(): AuthClaims | undefined {
    const { claims } = this.lastSnapshot;
    if (!isSignedInStatus(this.lastSnapshot) || !claims) return undefined;
    return { sub: claims.sub, ...(claims.email !== undefined && { email: claims.email }), ...(claims.name !== undefined && { name: claims.name }) };
  }

  reportUnauthorized(): void {
    void this.api.reportUnauthorized();
  }

  /** Only reports to the host, like `reportUnauthorized`; it does not sign out. */
  logout(): void {
    this.reportUnauthorized();
  }

  async signIn(): Promise<UIAuthenticationState> {
    this.applySnapshot(await this.api.signIn());
    return this.state;
  }

  /** The resulting state arrives as a change event. */
  async signOut(): Promise<void> {
    await this.api.signOut();
  }

  async globalSignOut(): Promise<void> {
    await this.api.globalSignOut();
  }

  getAuthorizationHeader(): Promise<string | undefined> {
    return this.api.getAuthorizationHeader();
  }

  getValidSession(): Promise<string | undefined> {
    return this.api.getAuthorizationHeader();
  }
}

/** What streaming connections ask for their credentials. */
export interface StreamingAuthorizationSource {
  getAuthorizationHeader(): Promise<string | undefined>;
  getStreamingAuthorization?(): Promise<string | undefined>;
}

/** The controller's streaming authorization when it has one, else its ordinary header. */
export function streamingAuthorization(controller: StreamingAuthorizationSource): Promise<string | undefined> {
  return controller.getStreamingAuthorization ? controller.getStreamingAuthorization() : controller.getAuthorizationHeader();
}
