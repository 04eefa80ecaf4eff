import { describe, expect, it, vi } from 'vitest';
import type { AuthSnapshot, DesktopAuthAPI } from '../bridge/types';
import { AuthenticationStateType, DesktopAuthenticationController, deriveAuthenticationState, noNativeEngine, streamingAuthorization } from './authenticationController';

/** Auth operations whose snapshot, header and change events the test controls. */
function fakeHost(initial: AuthSnapshot) {
  let snapshot = initial;
  let listener: ((s: AuthSnapshot) => void) | undefined;
  const calls: string[] = [];
  const api: DesktopAuthAPI = {
    getSnapshot: vi.fn(async () => {
      calls.push('getSnapshot');
      return snapshot;
    }),
    getAuthorizationHeader: vi.fn(async () => {
      calls.push('getAuthorizationHeader');
      return snapshot.status === 'signedIn' ? 'Bearer a.b.c' : undefined;
    }),
    signIn: vi.fn(async () => (snapshot = { status: 'signedIn', claims: { sub: 'u2', email: 'b@x' } })),
    cancelSignIn: vi.fn(async () => undefined),
    signOut: vi.fn(async () => undefined),
    globalSignOut: vi.fn(async () => undefined),
    reportUnauthorized: vi.fn(async () => undefined),
    onChange: (l) => {
      listener = l;
      return () => (listener = undefined);
    },
  };
  return {
    api,
    calls,
    emit(next: AuthSnapshot) {
      snapshot = next;
      listener?.(next);
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('deriveAuthenticationState', () => {
  it.each<[string, AuthSnapshot, object]>([
    ['signedIn', { status: 'signedIn', claims: { sub: 's', email: 'e@x', name: 'N' }, accessTokenExpiresAt: 5 }, { type: AuthenticationStateType.ValidSession, session: { sub: 's', email: 'e@x', name: 'N', accessTokenExpiresAt: 5 } }],
    ['signedIn without claims', { status: 'signedIn' }, { type: AuthenticationStateType.ValidSession, session: { sub: '' } }],
    ['degraded', { status: 'degraded', claims: { sub: 's' } }, { type: AuthenticationStateType.ValidSession, session: { sub: 's', degraded: true } }],
    ['error with text', { status: 'error', error: 'Your session has expired. Please sign in again.' }, { type: AuthenticationStateType.Error, isNetworkError: false }],
    ['signedOut', { status: 'signedOut' }, { type: AuthenticationStateType.LoggedOut }],
    ['unknown status', { status: 'weird' } as unknown as AuthSnapshot, { type: AuthenticationStateType.LoggedOut }],
  ])('%s', (_, snapshot, expected) => {
    const state = deriveAuthenticationState(snapshot);
    expect(state).toMatchObject({ ...expected, loading: false });
    if (state.type === AuthenticationStateType.ValidSession) expect(state.session).toStrictEqual((expected as { session: object }).session);
  });

  it('gives the host error text, or "Authentication error" when it gave none', () => {
    const withText = deriveAuthenticationState({ status: 'error', error: 'Sign-in timed out.' });
    const without = deriveAuthenticationState({ status: 'error' });
    expect(withText.type === AuthenticationStateType.Error && withText.error.message).toBe('Sign-in timed out.');
    expect(without.type === AuthenticationStateType.Error && without.error.message).toBe('Authentication error');
  });
});

describe('DesktopAuthenticationController', () => {
  it('starts Loading, asks for the header before the seed snapshot, then follows change events', async () => {
    const host = fakeHost({ status: 'signedIn', claims: { sub: 'u1', email: 'a@x' } });
    const controller = new DesktopAuthenticationController(host.api);
    expect(controller.getState()).toEqual({ type: AuthenticationStateType.Loading, loading: true });
    const seen: number[] = [];
    controller.addStateChangeCallback((c, state) => {
      expect(c).toBe(controller);
      seen.push(state.type);
    });
    await settle();
    expect(host.calls.slice(0, 2)).toEqual(['getAuthorizationHeader', 'getSnapshot']);
    expect(controller.getState().type).toBe(AuthenticationStateType.ValidSession);
    expect(controller.isSignedIn()).toBe(true);
    expect(controller.getCurrentUserClaims()).toEqual({ sub: 'u1', email: 'a@x' });

    // Every snapshot notifies, even an unchanged one.
    host.emit({ status: 'signedIn', claims: { sub: 'u1', email: 'a@x' } });
    host.emit({ status: 'degraded', claims: { sub: 'u1' } });
    expect(controller.isSignedIn()).toBe(true);
    host.emit({ status: 'error', error: 'Your session has expired. Please sign in again.' });
    expect(controller.isSignedIn()).toBe(false);
    expect(controller.getCurrentUserClaims()).toBeUndefined();
    host.emit({ status: 'signedOut' });
    expect(seen).toEqual([
      AuthenticationStateType.ValidSession,
      AuthenticationStateType.ValidSession,
      AuthenticationStateType.ValidSession,
      AuthenticationStateType.Error,
      AuthenticationStateType.LoggedOut,
    ]);
  });

  it('becomes LoggedOut when the host cannot be reached at start', async () => {
    const api: DesktopAuthAPI = { ...noNativeEngine, getSnapshot: async () => Promise.reject(new Error('no host')), getAuthorizationHeader: async () => Promise.reject(new Error('no host')) };
    const controller = new DesktopAuthenticationController(api);
    await settle();
    expect(controller.getState().type).toBe(AuthenticationStateType.LoggedOut);
    // A later failure keeps the current state.
    expect((await controller.getUpdatedState()).type).toBe(AuthenticationStateType.LoggedOut);
  });

  it('logout only reports to the host; removing a callback removes every occurrence', async () => {
    const host = fakeHost({ status: 'signedIn', claims: { sub: 'u1' } });
    const controller = new DesktopAuthenticationController(host.api);
    await settle();
    controller.logout();
    controller.reportUnauthorized();
    expect(host.api.reportUnauthorized).toHaveBeenCalledTimes(2);
    expect(host.api.signOut).not.toHaveBeenCalled();
    expect(controller.isSignedIn()).toBe(true);

    const callback = vi.fn();
    controller.addStateChangeCallback(callback);
    controller.addStateChangeCallback(callback);
    controller.removeStateChangeCallback(callback);
    host.emit({ status: 'signedOut' });
    expect(callback).not.toHaveBeenCalled();
  });

  it('applies the snapshot that signIn returns; sign-out state arrives only as an event', async () => {
    const host = fakeHost({ status: 'signedOut' });
    const controller = new DesktopAuthenticationController(host.api);
    await settle();
    expect((await controller.signIn()).type).toBe(AuthenticationStateType.ValidSession);
    await controller.signOut();
    expect(controller.getState().type).toBe(AuthenticationStateType.ValidSession);
    host.emit({ status: 'signedOut' });
    expect(controller.getState().type).toBe(AuthenticationStateType.LoggedOut);
  });
});

describe('noNativeEngine', () => {
  it('is signed out, has no header and cannot sign in', async () => {
    expect(await noNativeEngine.getSnapshot()).toEqual({ status: 'signedOut' });
    expect(await noNativeEngine.getAuthorizationHeader()).toBeUndefined();
    await expect(noNativeEngine.signIn()).rejects.toThrow('Sign-in is not available in this build of Veyra Duvu.');
  });
});

describe('streamingAuthorization', () => {
  it('prefers the streaming authorization and falls back to the header', async () => {
    expect(await streamingAuthorization({ getAuthorizationHeader: async () => 'Bearer h' })).toBe('Bearer h');
    expect(await streamingAuthorization({ getAuthorizationHeader: async () => 'Bearer h', getStreamingAuthorization: async () => 'Bearer s' })).toBe('Bearer s');
  });
});
