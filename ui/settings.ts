/** Reads a build-time deployment setting by name; missing settings are a build fault. */
export function getEnvironmentOrFail(name: string): string {
  const value = typeof __VEYRA_SETTINGS__ === 'undefined' ? undefined : __VEYRA_SETTINGS__[name];
  if (typeof value !== 'string') throw new Error(`Undefined environment variable ${name}`);
  return value;
}
