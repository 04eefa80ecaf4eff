// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AuthSnapshot, DesktopAuthAPI } from '../bridge/types';
import { DesktopAuthenticationController, noNativeEngine } from './authenticationController';
import { LiveAppSignInScreen } from './LiveAppSignInScreen';
import { NativeSignInScreen } from './NativeSignInScreen';
import { SessionProvider } from './SessionProvider';

afterEach(cleanup);

/** A sign-in the test finishes or fails by hand. */
function pendingSignIn() {
  let finish: (snapshot: AuthSnapshot) => void = () => undefined;
  let fail: (error: Error) => void = () => undefined;
  const auth = {
    signIn: vi.fn(() => new Promise<AuthSnapshot>((resolve, reject) => ((finish = resolve), (fail = reject)))),
    cancelSignIn: vi.fn(async () => undefined),
  };
  return { auth, finish: (s: AuthSnapshot) => act(async () => finish(s)), fail: (e: Error) => act(async () => fail(e)) };
}

const screenProps = { appName: 'Veyra Duvu', description: 'Sign in please.' };

describe('NativeSignInScreen', () => {
  it('shows the host text of a failed sign-in, clears it while the next runs, and calls onSuccess after success', async () => {
    const host = pendingSignIn();
    const onSuccess = vi.fn();
    render(<NativeSignInScreen auth={host.auth} onSuccess={onSuccess} {...screenProps} />);
    expect(screen.getByText('Your browser will open to complete sign-in, then return you to Veyra Duvu.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    await host.fail(new Error('Sign-in timed out.'));
    expect(screen.getByText('Sign-in failed')).toBeTruthy();
    expect(screen.getByText('Sign-in timed out.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(screen.queryByText('Sign-in timed out.')).toBeNull();
    await host.finish({ status: 'signedIn', claims: { sub: 's' } });
    expect(onSuccess).toHaveBeenCalledTimes(1);
  });

  it('shows nothing after a cancelled sign-in, and cancels a running sign-in when it goes away', async () => {
    const host = pendingSignIn();
    const { unmount } = render(<NativeSignInScreen auth={host.auth} {...screenProps} />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(host.auth.cancelSignIn).toHaveBeenCalledTimes(1);
    await host.fail(new Error('Sign-in was cancelled.'));
    expect(screen.queryByText('Sign-in failed')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    unmount();
    expect(host.auth.cancelSignIn).toHaveBeenCalledTimes(2);
  });

  it('starts with the given error', () => {
    render(<NativeSignInScreen auth={pendingSignIn().auth} initialError={new Error('Earlier failure')} {...screenProps} />);
    expect(screen.getByText('Earlier failure')).toBeTruthy();
  });
});

describe('LiveAppSignInScreen', () => {
  it('without a sign-in host shows the notice instead of the button', () => {
    render(<LiveAppSignInScreen auth={undefined} />);
    expect(screen.getByText('Sign-in is not available here')).toBeTruthy();
    expect(screen.getByText('This build of Veyra Duvu has no sign-in. Use the desktop app to connect to Veyra.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Sign in' })).toBeNull();
  });

  it('with one shows the application text and the button', () => {
    render(<LiveAppSignInScreen auth={noNativeEngine} />);
    expect(screen.getByText('Sign in with your Veyra account to see your boats and their live data.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy();
  });
});

describe('SessionProvider', () => {
  function hostWith(initial: AuthSnapshot) {
    let listener: ((s: AuthSnapshot) => void) | undefined;
    let current = initial;
    const api: DesktopAuthAPI = { ...noNativeEngine, getSnapshot: async () => current, onChange: (l) => ((listener = l), () => undefined) };
    return {
      controller: new DesktopAuthenticationController(api),
      emit: (s: AuthSnapshot) =>
        act(() => {
          current = s;
          listener?.(s);
        }),
    };
  }

  it.each<[string, AuthSnapshot | undefined, boolean]>([
    ['loading', undefined, true],
    ['signedIn', { status: 'signedIn', claims: { sub: 's' } }, true],
    ['degraded', { status: 'degraded', claims: { sub: 's' } }, true],
    ['error', { status: 'error', error: 'Your session has expired. Please sign in again.' }, false],
    ['signedOut', { status: 'signedOut' }, false],
  ])('with login mandatory, the state %s decides the screen', async (_, snapshot, shown) => {
    const host = hostWith({ status: 'signedOut' });
    render(
      <SessionProvider isAuthorizationMandatory controller={host.controller}>
        <p>the application</p>
      </SessionProvider>,
    );
    if (snapshot) await host.emit(snapshot);
    expect(screen.queryByText('the application') !== null).toBe(shown);
    expect(screen.queryByRole('button', { name: 'Sign in' }) !== null || screen.queryByText('Sign-in is not available here') !== null).toBe(!shown);
    // The host's error text is not shown by the gate.
    expect(screen.queryByText('Your session has expired. Please sign in again.')).toBeNull();
  });

  it('without mandatory login never shows the sign-in screen', async () => {
    const host = hostWith({ status: 'signedOut' });
    render(
      <SessionProvider isAuthorizationMandatory={false} controller={host.controller}>
        <p>the application</p>
      </SessionProvider>,
    );
    await host.emit({ status: 'signedOut' });
    expect(screen.getByText('the application')).toBeTruthy();
  });
});
