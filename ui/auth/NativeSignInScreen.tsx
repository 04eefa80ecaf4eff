import { Button, Callout } from '@blueprintjs/core';
import { useEffect, useRef, useState } from 'react';
import type { DesktopAuthAPI } from '../bridge/types';

export interface NativeSignInScreenProps {
  readonly auth: Pick<DesktopAuthAPI, 'signIn'> & Partial<Pick<DesktopAuthAPI, 'cancelSignIn'>>;
  readonly onSuccess?: () => void;
  readonly initialError?: Error;
  readonly appName: string;
  readonly description: string;
}

/**
 * Signs in through the host, which opens the system browser. The controller learns of the result
 * from the host's change event; this screen shows only a failure (never after a cancel).
 */
export function NativeSignInScreen({ auth, onSuccess, initialError, appName, description }: NativeSignInScreenProps) {
  const [busy, setBusy] = useState(false);
  const [errorText, setErrorText] = useState<string | undefined>(initialError?.message);
  const running = useRef(false);
  const cancelled = useRef(false);
  const shown = useRef(true);
  const authRef = useRef(auth);
  authRef.current = auth;

  const cancel = () => {
    if (!running.current) return;
    cancelled.current = true;
    void authRef.current.cancelSignIn?.();
  };

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      cancel();
    };
  }, []);

  const handleSignIn = async () => {
    setBusy(true);
    cancelled.current = false;
    running.current = true;
    setErrorText(undefined);
    try {
      await auth.signIn();
      if (shown.current) onSuccess?.();
    } catch (error) {
      if (!cancelled.current && shown.current) setErrorText(error instanceof Error ? error.message : String(error));
    } finally {
      running.current = false;
      if (shown.current) setBusy(false);
    }
  };

  return (
    <div className="native-sign-in-screen" style={{ display: 'flex', flexDirection: 'column', gap: 16, minWidth: 320, alignItems: 'stretch' }}>
      <p style={{ margin: 0 }}>{description}</p>
      {errorText !== undefined && (
        <Callout intent="danger" title="Sign-in failed">
          {errorText}
        </Callout>
      )}
      <Button large fill autoFocus intent="primary" icon="log-in" text="Sign in" loading={busy} onClick={() => void handleSignIn()} />
      {busy && <Button minimal text="Cancel" onClick={cancel} />}
      <p style={{ fontSize: '0.85em', opacity: 0.7, margin: 0 }}>{`Your browser will open to complete sign-in, then return you to ${appName}.`}</p>
    </div>
  );
}
