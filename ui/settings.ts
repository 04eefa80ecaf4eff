/**
 * The deployment settings the page reads (top-level string members of config/<profile>.json).
 * Only these are put into the page bundle (vite.config.ts); to read another setting in the page,
 * add its name here. Local-service settings and secrets never belong in this list.
 */
export const PAGE_SETTINGS = [
  'productName',
  'packageName',
  'version',
  'crashReportingEndpoint',
  'mapAccessToken',
  'mapStyleDarkUrl',
  'mapStyleWhiteUrl',
  'graphqlUrl',
  'graphqlWsUrl',
] as const;

export type PageSettingName = (typeof PAGE_SETTINGS)[number];

/** Picks the page's settings from a profile; a listed setting that is missing or not a text fails the build. */
export function pickPageSettings(profile: Readonly<Record<string, unknown>>, profileName: string): Record<PageSettingName, string> {
  const picked: Partial<Record<PageSettingName, string>> = {};
  for (const name of PAGE_SETTINGS) {
    const value = profile[name];
    if (typeof value !== 'string') throw new Error(`settings profile ${profileName}: page setting '${name}' is missing or not a text`);
    picked[name] = value;
  }
  return picked as Record<PageSettingName, string>;
}

/** Reads a build-time deployment setting by name; missing settings are a build fault. */
export function getEnvironmentOrFail(name: PageSettingName): string {
  const value = typeof __VEYRA_SETTINGS__ === 'undefined' ? undefined : __VEYRA_SETTINGS__[name];
  if (typeof value !== 'string') throw new Error(`Undefined environment variable ${name}`);
  return value;
}
