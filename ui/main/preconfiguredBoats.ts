// The page's "/boats.json" is made at build time from the settings profile: a profile that runs
// the boat simulator pre-configures its boats on their UDP ports; any other profile ships no file.

import { OFFLINE_BOAT_PREFIX, type SelectedBoat } from './sourceStatus';

/** The configured boats for the simulator boats of a profile (`simulator.boats`), or undefined without any. */
export function preconfiguredBoats(profile: Readonly<Record<string, unknown>>, profileName: string): SelectedBoat[] | undefined {
  const simulator = profile.simulator as { boats?: unknown } | undefined;
  const boats = simulator?.boats;
  if (boats === undefined || (Array.isArray(boats) && boats.length === 0)) return undefined;
  if (!Array.isArray(boats)) throw new Error(`settings profile ${profileName}: simulator.boats is not a list`);
  return boats.map((boat: { name?: unknown; udpPort?: unknown }, index) => {
    const { name, udpPort } = boat ?? {};
    if (typeof name !== 'string' || name === '' || !Number.isInteger(udpPort) || (udpPort as number) <= 0 || (udpPort as number) > 65535) {
      throw new Error(`settings profile ${profileName}: simulator.boats[${index}] needs a name and a UDP port`);
    }
    return { boatKey: `${OFFLINE_BOAT_PREFIX}${name}`, ports: [udpPort as number], onlineLiveDataEnabled: false, udpEnabled: true, websocketEnabled: false };
  });
}
