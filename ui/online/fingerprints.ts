// Device identifiers sent with every API request ("X-Fingerprints"): a browser fingerprint and a
// random identifier kept in the page's storage. Both are opaque texts to the server.

import { localStorageFallback } from '../storage/storage';

export const DEVICE_ID_STORAGE_KEY = 'XyViewSettings_Boat_1a3e6d4b-bf1c-42b1-859d-fce8b7d8bbf2';

/** The 53-bit "cyrb53" string hash. */
export function cyrb53(text: string, seed = 0): number {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < text.length; i++) {
    const ch = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

/** Sum of the absolute samples 4500..4999 of a compressed triangle wave rendered offline. */
async function audioFingerprint(): Promise<string> {
  const Context = (globalThis as { OfflineAudioContext?: typeof OfflineAudioContext }).OfflineAudioContext;
  if (!Context) throw new Error('no offline audio');
  const context = new Context(1, 44100, 44100);
  const oscillator = context.createOscillator();
  oscillator.type = 'triangle';
  oscillator.frequency.value = 10000;
  const compressor = context.createDynamicsCompressor();
  compressor.threshold.value = -50;
  compressor.knee.value = 40;
  compressor.ratio.value = 12;
  compressor.attack.value = 0;
  compressor.release.value = 0.25;
  oscillator.connect(compressor);
  compressor.connect(context.destination);
  oscillator.start(0);
  const buffer = await context.startRendering();
  const samples = buffer.getChannelData(0);
  let sum = 0;
  for (let i = 4500; i < 5000; i++) sum += Math.abs(samples[i] ?? 0);
  return String(sum);
}

function canvasFingerprint(): string {
  const canvas = document.createElement('canvas');
  canvas.width = 220;
  canvas.height = 30;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2d canvas');
  const text = 'Veyra Duvu <canvas> 1.0';
  context.textBaseline = 'top';
  context.font = "14px 'Arial'";
  context.fillStyle = '#f60';
  context.fillRect(125, 1, 62, 20);
  context.fillStyle = '#069';
  context.fillText(text, 2, 15);
  context.fillStyle = 'rgba(102, 204, 0, 0.7)';
  context.fillText(text, 4, 17);
  return canvas.toDataURL('image/png');
}

function base64OfText(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

async function browserFingerprint(): Promise<string> {
  const canvas = canvasFingerprint();
  try {
    return String(cyrb53(base64OfText(await audioFingerprint()) + canvas));
  } catch {
    return String(cyrb53(canvas));
  }
}

/** The local device identifier: 32 lower-case hex digits, made on first use and kept. */
export function localDeviceId(): string {
  const stored = localStorageFallback.getItem(DEVICE_ID_STORAGE_KEY);
  if (stored && /^[0-9a-f]{32}$/.test(stored)) return stored;
  const id = crypto.randomUUID().replaceAll('-', '');
  localStorageFallback.setItem(DEVICE_ID_STORAGE_KEY, id);
  return id;
}

async function computeFingerprints(): Promise<string[]> {
  try {
    return [`bp_${await browserFingerprint()}`, `ls_${localDeviceId()}`];
  } catch {
    return [];
  }
}

let fingerprints: Promise<string[]> | undefined;

/** The device identifiers, computed once per page; an empty list when they cannot be made. */
export function getFingerprints(): Promise<string[]> {
  fingerprints ??= computeFingerprints();
  return fingerprints;
}
