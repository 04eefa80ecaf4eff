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

/** Reports waiting for the service's answer: event id → resolver (true when it was accepted). */
const pendingReports = new Map<string, (sent: boolean) => void>();
/** How long a report may wait for the service's answer before it counts as not sent. */
const REPORT_ANSWER_TIMEOUT_MS = 30_000;

// A URL in a text: scheme, "://", then everything up to a blank or a quote.
const URL_IN_TEXT = /\b[a-z][a-z0-9+.-]*:\/\/[^\s"'<>`]+/gi;

/**
 * Removes credentials, query strings and fragments from every URL in a text, so that a gateway
 * address with a user, a password or a token never leaves the page in a report.
 */
export function scrubUrls(text: string): string {
  return text.replace(URL_IN_TEXT, (url) => {
    try {
      const parsed = new URL(url);
      if (parsed.host !== '') return `${parsed.protocol}//${parsed.host}${parsed.pathname}`;
    } catch {
      // Not a parsable URL: cut it by hand below.
    }
    const [schemeAndRest = ''] = url.split(/[?#]/, 1);
    return schemeAndRest.replace(/:\/\/[^/@]*@/, '://');
  });
}

/** The same for every text inside a breadcrumb's data (console arguments, request URLs), a few levels deep. */
function scrubValue(value: unknown, depth = 0): unknown {
  if (typeof value === 'string') return scrubUrls(value);
  if (depth >= 4 || value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map((item) => scrubValue(item, depth + 1));
  return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, scrubValue(item, depth + 1)]));
}

/** A breadcrumb with the URLs in its message and data scrubbed. */
export function scrubBreadcrumb(breadcrumb: Sentry.Breadcrumb): Sentry.Breadcrumb {
  return {
    ...breadcrumb,
    ...(breadcrumb.message !== undefined && { message: scrubUrls(breadcrumb.message) }),
    ...(breadcrumb.data !== undefined && { data: scrubValue(breadcrumb.data) as Record<string, unknown> }),
  };
}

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
    beforeBreadcrumb: scrubBreadcrumb,
  });
  Sentry.getClient()?.on('afterSendEvent', (event, response) => {
    const resolve = event.event_id === undefined ? undefined : pendingReports.get(event.event_id);
    const status = response.statusCode ?? 0;
    resolve?.(status >= 200 && status < 300);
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

/**
 * Reports an error with extra fields. Resolves to the report's identifier once the service has
 * accepted it; to nothing when reporting is off, or the report was dropped (an ignored message,
 * a refusal, a failed delivery) or got no answer in time.
 */
export function reportError(error: unknown, extra?: Record<string, unknown>): Promise<string | undefined> {
  if (!enabled) return Promise.resolve(undefined);
  return new Promise((resolve) => {
    const id = Sentry.captureException(error, extra ? { extra } : undefined);
    const timer = setTimeout(() => settle(false), REPORT_ANSWER_TIMEOUT_MS);
    function settle(sent: boolean): void {
      clearTimeout(timer);
      pendingReports.delete(id);
      resolve(sent ? id : undefined);
    }
    pendingReports.set(id, settle);
  });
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
