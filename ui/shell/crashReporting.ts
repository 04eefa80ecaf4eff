import * as Sentry from '@sentry/react';
import { getEnvironmentOrFail } from '../settings';

/** Messages of errors that are expected in the field (network, sign-in, WebGL) and never reported. */
export const IGNORED_ERROR_MESSAGES: readonly string[] = [
  'Failed to initialize WebGL',
  'Socket closed',
  'Internet connection required',
  'Login required',
  'user aborted',
  'There is no source with this ID',
  'Failed to fetch',
  'Fetch is aborted',
  'The Internet connection appears to be offline',
  'The network connection was lost',
  'Invalid Refresh Token',
  'Load failed',
  'NetworkError',
  'Network error',
  'Failed to load',
  'Could not fetch',
  'Received status code 500',
  'AbortError',
  'The user aborted a request',
];

/** The signed-in user's claims as far as crash reports need them. */
export interface CrashReportingClaims {
  readonly sub: string;
  readonly email?: string;
}

/** Where the signed-in user comes from (the authentication controller offers both). */
export interface CrashReportingUserSource {
  getCurrentUserClaims(): CrashReportingClaims | undefined;
  /** Registers a callback for every change of the sign-in state; returns a disposer. */
  addStateChangeCallback(callback: () => void): (() => void) | void;
}

export interface CrashReportingOptions {
  /** `desktopAPI.isDev`: a development page reports nothing. */
  readonly isDev: boolean;
  /** The error-collection service's endpoint (a deployment setting); empty turns reporting off. */
  readonly endpoint: string;
  /** Identification of the build sent with every report. */
  readonly release: string;
}

let enabled = false;

/** Whether errors are being reported. */
export function isCrashReportingEnabled(): boolean {
  return enabled;
}

/**
 * Starts the crash-reporting client once, unless the page is a development page or no endpoint
 * is configured. Returns whether reporting is on.
 */
export function initCrashReporting(options: CrashReportingOptions): boolean {
  if (enabled) return true;
  if (options.isDev || options.endpoint.trim() === '') return false;
  Sentry.init({
    dsn: options.endpoint,
    environment: 'prod',
    release: options.release,
    ignoreErrors: [...IGNORED_ERROR_MESSAGES],
    initialScope: { extra: { process: 'renderer' } },
  });
  enabled = true;
  return true;
}

/** Sets the reported user from the claims, or clears it when there are none. */
export function setCrashReportingUser(claims: CrashReportingClaims | undefined): void {
  if (!enabled) return;
  Sentry.setUser(claims ? { id: claims.sub, email: claims.email } : null);
}

/** Keeps the reported user in step with the sign-in state: once now and on every change. */
export function followCrashReportingUser(source: CrashReportingUserSource): () => void {
  const update = () => setCrashReportingUser(source.getCurrentUserClaims());
  update();
  const dispose = source.addStateChangeCallback(update);
  return () => dispose?.();
}

/** Reports an error with extra fields; returns the report's identifier, or nothing when reporting is off. */
export function reportError(error: unknown, extra?: Record<string, unknown>): string | undefined {
  if (!enabled) return undefined;
  return Sentry.captureException(error, extra ? { extra } : undefined);
}

/** Waits until queued reports are sent (or the timeout passes). */
export async function flushCrashReports(timeoutMs = 2000): Promise<boolean> {
  if (!enabled) return true;
  return Sentry.flush(timeoutMs);
}

/**
 * Starts crash reporting from the build's settings: the endpoint is `crashReportingEndpoint`
 * (empty = off), the release the package name and version. Follows the user when a source is given.
 */
export function startCrashReportingFromSettings(isDev: boolean, userSource?: CrashReportingUserSource): boolean {
  const on = initCrashReporting({
    isDev,
    endpoint: getEnvironmentOrFail('crashReportingEndpoint'),
    release: `${getEnvironmentOrFail('packageName')}@${getEnvironmentOrFail('version')}`,
  });
  if (on && userSource) followCrashReportingUser(userSource);
  return on;
}
