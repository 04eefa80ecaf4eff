// The page-wide list of datagram listeners and the handling of each "received" event.

import type { UDPAddressInfo, UDPMessageListener, UDPPacketPayload } from './types';

const listeners: UDPMessageListener[] = [];

/** Appends `listener`; the returned function removes its first occurrence (nothing once gone). */
export function addUDPMessageReceivedListener(listener: UDPMessageListener): () => void {
  listeners.push(listener);
  return () => {
    const index = listeners.indexOf(listener);
    if (index >= 0) listeners.splice(index, 1);
  };
}

/** Decodes standard base64 into bytes, one byte per decoded character. */
function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The bytes and address record of a "received" payload; undefined without `bytes_base64` or when it is not base64. */
export function readUdpPayload(payload: Partial<UDPPacketPayload> | null | undefined): { bytes: Uint8Array; rinfo: UDPAddressInfo } | undefined {
  if (payload == null || typeof payload.bytes_base64 !== 'string') return undefined;
  let bytes: Uint8Array;
  try {
    bytes = decodeBase64(payload.bytes_base64);
  } catch {
    return undefined;
  }
  const rinfo: UDPAddressInfo = {
    sourceAddress: String(payload.src_address),
    sourcePort: Number(payload.src_port),
    destinationPort: Number(payload.dst_port),
  };
  return { bytes, rinfo };
}

/**
 * Hands one "received" payload to every listener, in the order added, each with a date of its
 * own: the host's receive time (`received_at_ms`) when the payload has one, else the time now.
 * The host's time is the one its recording keeps, so a replay stamps the datagram as live did,
 * and datagrams the page handles in one backlog keep their own times. A payload without
 * `bytes_base64`, or whose bytes are not base64, is ignored.
 */
export function processUdpEvent(payload: Partial<UDPPacketPayload> | null | undefined): void {
  const datagram = readUdpPayload(payload);
  if (!datagram) return;
  const { bytes, rinfo } = datagram;
  const receivedAt = payload?.received_at_ms;
  const hostTime = typeof receivedAt === 'number' && Number.isFinite(receivedAt) ? receivedAt : undefined;
  // A listener may remove itself while being called: iterate over a copy.
  for (const listener of [...listeners]) {
    try {
      listener(bytes, rinfo, hostTime === undefined ? new Date() : new Date(hostTime));
    } catch (error) {
      console.error(error);
    }
  }
}
