// The page's "/boats.json" is made at build time from the settings profile: a profile that runs
// the boat simulator pre-configures its boats on their UDP ports, and on the online road those
// with an online key (`boatKey`); any other profile ships no file.

import { OFFLINE_BOAT_PREFIX, type SelectedBoat } from './sourceStatus';

/** The configured boats for the simulator boats of a profile (`simulator.boats`), or undefined without any. */
export function preconfiguredBoats(profile: Readonly<Record<string, unknown>>, profileName: string): SelectedBoat[] | undefined {
  const simulator = profile.simulator as { boats?: unknown } | undefined;
  const boats = simulator?.boats;
  if (boats === undefined || (Array.isArray(boats) && boats.length === 0)) return undefined;
  if (!Array.isArray(boats)) throw new Error(`settings profile ${profileName}: simulator.boats is not a list`);
  return boats.map((boat: { name?: unknown; udpPort?: unknown; boatKey?: unknown }, index) => {
    const { name, udpPort, boatKey } = boat ?? {};
    const hasPort = udpPort !== undefined;
    const validPort = Number.isInteger(udpPort) && (udpPort as number) > 0 && (udpPort as number) <= 65535;
    const validKey = boatKey === undefined || (typeof boatKey === 'string' && /^Boat_[\w-]+$/.test(boatKey) && !boatKey.startsWith(OFFLINE_BOAT_PREFIX));
    if (typeof name !== 'string' || name === '' || !validKey || (hasPort ? !validPort : boatKey === undefined)) {
      throw new Error(`settings profile ${profileName}: simulator.boats[${index}] needs a name and a UDP port or an online boat key`);
    }
    // A boat with an online key takes the online road too; one without a port is online only.
    return {
      boatKey: typeof boatKey === 'string' ? boatKey : `${OFFLINE_BOAT_PREFIX}${name}`,
      ports: hasPort ? [udpPort as number] : [],
      onlineLiveDataEnabled: boatKey !== undefined,
      udpEnabled: hasPort,
      websocketEnabled: false,
    };
  });
}
