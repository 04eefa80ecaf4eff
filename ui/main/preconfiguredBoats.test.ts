// The pre-configured boats of the default profile listen where the profile's simulator sends.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import { readSelectedBoats } from './sourceStatus';

const root = resolve(__dirname, '../..');

it('assets/boats.json configures one UDP boat per simulator boat of config/local.json, on its port', () => {
  const boats = readSelectedBoats(JSON.parse(readFileSync(resolve(root, 'assets/boats.json'), 'utf8')));
  const profile = JSON.parse(readFileSync(resolve(root, 'config/local.json'), 'utf8')) as { simulator: { boats: { name: string; udpPort: number }[] } };
  expect(boats).toEqual(
    profile.simulator.boats.map((b) => expect.objectContaining({ boatKey: `Boat_OFFLINE_${b.name}`, ports: [b.udpPort], udpEnabled: true })),
  );
});
