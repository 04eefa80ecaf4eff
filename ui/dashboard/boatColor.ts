import chroma from 'chroma-js';

const BOAT_COLORS = ['#08306b', '#ff7f00', '#b15928'] as const;
const colorCache: string[] = [...BOAT_COLORS];

/**
 * A boat's colour by its position in the boat list: three fixed colours, then the third darkened
 * by 18 units of CIE L* per further boat (chroma's Lab darkening, channels clipped).
 */
export function getBoatColor(index: number): string {
  const cached = colorCache[index];
  if (cached !== undefined) return cached;
  const color = chroma(BOAT_COLORS[2]).darken(Math.max(0, index - 2)).css();
  colorCache[index] = color;
  return color;
}
