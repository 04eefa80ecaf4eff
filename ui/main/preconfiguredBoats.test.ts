// The pre-configured boats come from the settings profile's simulator boats.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { preconfiguredBoats } from './preconfiguredBoats';
import { readSelectedBoats } from './sourceStatus';

const root = resolve(__dirname, '../..');

describe('preconfiguredBoats', () => {
  it('configures the simulator boats of config/local.json on their ports and online keys, readable as a stored list', () => {
    const profile = JSON.parse(readFileSync(resolve(root, 'config/local.json'), 'utf8')) as Record<string, unknown>;
    const boats = preconfiguredBoats(profile, 'local');
    expect(boats).toEqual([
      { boatKey: 'Boat_vesper', ports: [10101], onlineLiveDataEnabled: true, udpEnabled: true, websocketEnabled: false },
      { boatKey: 'Boat_halcyon', ports: [10102], onlineLiveDataEnabled: true, udpEnabled: true, websocketEnabled: false },
      { boatKey: 'Boat_meridian', ports: [], onlineLiveDataEnabled: true, udpEnabled: false, websocketEnabled: false },
    ]);
    expect(readSelectedBoats(JSON.parse(JSON.stringify(boats)))).toEqual(boats);
  });

  it('keeps a boat without an online key on UDP alone, under its offline key', () => {
    expect(preconfiguredBoats({ simulator: { boats: [{ name: 'Solo', udpPort: 10105 }] } }, 'p')).toEqual([
      { boatKey: 'Boat_OFFLINE_Solo', ports: [10105], onlineLiveDataEnabled: false, udpEnabled: true, websocketEnabled: false },
    ]);
  });

  it.each([
    ['no simulator', {}],
    ['a simulator without boats', { simulator: {} }],
    ['an empty boat list', { simulator: { boats: [] } }],
  ])('gives no boats for a profile with %s', (_, profile) => {
    expect(preconfiguredBoats(profile, 'p')).toBeUndefined();
  });

  it.each([
    ['a list that is not one', { simulator: { boats: 'Vesper' } }, 'simulator.boats is not a list'],
    ['a boat without a name', { simulator: { boats: [{ udpPort: 10101 }] } }, 'simulator.boats[0]'],
    ['a port out of range', { simulator: { boats: [{ name: 'A', udpPort: 10101 }, { name: 'B', udpPort: 70000 }] } }, 'simulator.boats[1]'],
    ['a null entry', { simulator: { boats: [null] } }, 'simulator.boats[0]'],
    ['a boat with neither port nor online key', { simulator: { boats: [{ name: 'A' }] } }, 'simulator.boats[0]'],
    ['an online key that is not a boat key', { simulator: { boats: [{ name: 'A', boatKey: 'Boat_OFFLINE_A' }] } }, 'simulator.boats[0]'],
  ])('fails the build on %s', (_, profile, message) => {
    expect(() => preconfiguredBoats(profile, 'p')).toThrow(`settings profile p: ${message}`);
  });
});
