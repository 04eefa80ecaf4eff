/** Deployment settings of the build profile (config/<profile>.json), injected by Vite. */
declare const __VEYRA_SETTINGS__: Readonly<Record<string, unknown>>;
