/** Units by quantity; a unit's factor is its size in the base unit of its quantity. */
export interface Unit {
  readonly key: string;
  readonly factor: number;
  readonly quantity: '' | 'Length' | 'Angle' | 'Speed' | 'Force';
  readonly label: string;
}

/** The boat-length unit; its factor is replaced by the boat's length in metres when used. */
export const BOAT_LENGTH_UNIT = 'bl';

export const UNITS: readonly Unit[] = [
  { key: 'm', factor: 1, quantity: 'Length', label: 'Meter' },
  { key: 'km', factor: 1000, quantity: 'Length', label: 'Kilometer' },
  { key: 'nm', factor: 1852, quantity: 'Length', label: 'Nautical Mile' },
  { key: 'ft', factor: 0.3048, quantity: 'Length', label: 'Foot' },
  { key: BOAT_LENGTH_UNIT, factor: 1, quantity: 'Length', label: 'Boat Length' },
  { key: 'deg', factor: 1, quantity: 'Angle', label: 'Degree' },
  { key: 'rad', factor: 180 / Math.PI, quantity: 'Angle', label: 'Radian' },
  { key: 'kt', factor: 1852 / 3600, quantity: 'Speed', label: 'Knot' },
  { key: 'm/s', factor: 1, quantity: 'Speed', label: 'Meter per Second' },
  { key: 'km/h', factor: 1000 / 3600, quantity: 'Speed', label: 'Kilometer per Hour' },
  { key: 'mph', factor: 1609.344 / 3600, quantity: 'Speed', label: 'Miles per Hour' },
  { key: 'N', factor: 1, quantity: 'Force', label: 'Newton' },
  { key: 'kN', factor: 1000, quantity: 'Force', label: 'Kilonewton' },
  { key: 'kgf', factor: 9.80665, quantity: 'Force', label: 'Kilogram-force' },
  { key: 'tf', factor: 9806.65, quantity: 'Force', label: 'Ton-force' },
  { key: 'lbf', factor: 4.44822162, quantity: 'Force', label: 'Pound-force (lbf)' },
  { key: 'undefined', factor: 1, quantity: '', label: 'Undefined' },
];

export const UNITS_KEYED: ReadonlyMap<string, Unit> = new Map(UNITS.map((unit) => [unit.key, unit]));

/** value × factor(from) / factor(to); undefined when a unit is unknown. */
export function convertUnit(value: number, fromUnit: string, toUnit: string, boatLength?: number): number | undefined {
  const from = UNITS_KEYED.get(fromUnit);
  const to = UNITS_KEYED.get(toUnit);
  if (!from || !to) return undefined;
  const factorOf = (unit: Unit): number | undefined => (unit.key === BOAT_LENGTH_UNIT ? boatLength : unit.factor);
  const fromFactor = factorOf(from);
  const toFactor = factorOf(to);
  if (fromFactor === undefined || toFactor === undefined) return undefined;
  return (value * fromFactor) / toFactor;
}
