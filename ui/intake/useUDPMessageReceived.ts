import { useEffect, useLayoutEffect, useRef } from 'react';
import type { AddUDPMessageReceivedListener, ParsedUDPMessage } from './udpFormat';
import { UDPIntake } from './udpIntake';

/**
 * Passes every datagram the host delivers, detected and parsed, to `callback` while the calling
 * component is mounted. `addUDPMessageReceivedListener` is the host bridge's registration
 * operation (`desktopAPI.addUDPMessageReceivedListener`); without it (no host) nothing happens.
 *
 * The intake and its parser table live from mount to unmount (or until the registration operation
 * changes), so every sender starts with a fresh parser after the screen reopens. The latest
 * `callback` is always the one called; changing it keeps the intake and its parser state.
 */
export function useUDPMessageReceived(
  callback: (message: ParsedUDPMessage) => void,
  addUDPMessageReceivedListener: AddUDPMessageReceivedListener | undefined,
): void {
  const callbackRef = useRef(callback);
  useLayoutEffect(() => {
    callbackRef.current = callback;
  }, [callback]);

  useEffect(() => {
    if (addUDPMessageReceivedListener === undefined) return undefined;
    const intake = new UDPIntake((message) => callbackRef.current(message));
    return addUDPMessageReceivedListener(intake.listener);
  }, [addUDPMessageReceivedListener]);
}
