import { OverlayToaster, Toast2 } from '@blueprintjs/core';
import { useEffect, useState } from 'react';
import { addWriteFailureListener } from '../storage/persistedState';

export const STORAGE_FAILURE_MESSAGE = 'A change could not be saved because the app storage is full or unavailable, so it was not applied.';

/** Tells the user, once per page, that a setting could not be saved (the setting kept its value). */
export function StorageFailureNotice() {
  const [state, setState] = useState<'quiet' | 'shown' | 'dismissed'>('quiet');
  useEffect(
    () =>
      addWriteFailureListener((key, error) => {
        console.warn(`Could not save the setting ${key}`, error);
        setState((previous) => (previous === 'quiet' ? 'shown' : previous));
      }),
    [],
  );
  if (state !== 'shown') return null;
  return (
    <OverlayToaster position="top">
      <Toast2 intent="danger" icon="warning-sign" message={STORAGE_FAILURE_MESSAGE} timeout={0} onDismiss={() => setState('dismissed')} />
    </OverlayToaster>
  );
}
