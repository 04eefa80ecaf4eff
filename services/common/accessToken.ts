/**
 * The one access-token check of the local API and live-data services: an "Authorization" value
 * ("Bearer <JWT>") is accepted when the JWT is signed by a key of the identity provider's JWKS,
 * names that provider as issuer and the API resource as audience, and has not expired.
 * Reasons for a refusal are short fixed texts, fit for logs: never the token itself.
 */
import { createRemoteJWKSet, errors, jwtVerify, type JWTPayload } from 'jose';

export type TokenCheck =
  | { readonly ok: true; readonly subject: string; readonly expiresAt: number }
  /** `unavailable`: the token could not be checked (the provider's keys could not be fetched). */
  | { readonly ok: false; readonly reason: string; readonly unavailable?: boolean };

export interface AccessTokenChecker {
  check(authorization: string | null | undefined): Promise<TokenCheck>;
}

/** Longest Authorization value looked at; anything longer is refused unread. */
const MAX_AUTHORIZATION_LENGTH = 16 * 1024;

function refused(reason: string): TokenCheck {
  return { ok: false, reason };
}

function isUnavailable(error: unknown): boolean {
  return error instanceof errors.JWKSTimeout || (error instanceof Error && error.name === 'TypeError');
}

function reasonOf(error: unknown): string {
  if (error instanceof errors.JWTExpired) return 'expired token';
  if (error instanceof errors.JWTClaimValidationFailed) return `token claim "${error.claim}" not accepted`;
  if (error instanceof errors.JWKSNoMatchingKey || error instanceof errors.JWSSignatureVerificationFailed) {
    return 'token not signed by the identity provider';
  }
  if (isUnavailable(error)) return 'identity provider keys unavailable';
  if (error instanceof errors.JOSEError) return `malformed token (${error.code})`;
  return 'token check failed';
}

/**
 * Builds the checker for one issuer and audience. The provider's keys are fetched on first use
 * (from its discovery document's `jwks_uri`) and again when a token names an unknown key, so a
 * provider that restarts with a new key is followed.
 */
export function accessTokenChecker(issuer: string, audience: string): AccessTokenChecker {
  let keys: ReturnType<typeof createRemoteJWKSet> | undefined;

  async function keySet(): Promise<ReturnType<typeof createRemoteJWKSet>> {
    if (keys) return keys;
    const discovery = await fetch(`${issuer}/.well-known/openid-configuration`, { signal: AbortSignal.timeout(5000) });
    if (!discovery.ok) throw new TypeError(`discovery answered ${discovery.status}`);
    const document = (await discovery.json()) as { jwks_uri?: unknown };
    if (typeof document.jwks_uri !== 'string') throw new TypeError('discovery has no jwks_uri');
    keys = createRemoteJWKSet(new URL(document.jwks_uri), { timeoutDuration: 5000, cooldownDuration: 1000 });
    return keys;
  }

  return {
    async check(authorization) {
      if (!authorization) return refused('no token');
      if (authorization.length > MAX_AUTHORIZATION_LENGTH) return refused('token too long');
      const match = /^Bearer ([\w-]+\.[\w-]+\.[\w-]+)$/.exec(authorization);
      if (!match?.[1]) return refused('not a bearer token');
      try {
        const { payload } = await jwtVerify(match[1], await keySet(), {
          issuer,
          audience,
          algorithms: ['RS256', 'PS256', 'ES256', 'EdDSA'],
          requiredClaims: ['exp', 'sub'],
        });
        return { ok: true, subject: String((payload as JWTPayload).sub), expiresAt: (payload.exp ?? 0) * 1000 };
      } catch (error) {
        return { ok: false, reason: reasonOf(error), unavailable: isUnavailable(error) };
      }
    },
  };
}

/** The `token` query parameter of a WebSocket address: the Authorization value, form-encoded. */
export function tokenFromUrl(url: string | undefined): string | undefined {
  if (!url) return undefined;
  try {
    return new URL(url, 'http://localhost').searchParams.get('token') ?? undefined;
  } catch {
    return undefined;
  }
}
