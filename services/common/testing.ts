/**
 * Fixtures for the tests of the local services: a real identity provider on a free port, real
 * tokens from it, a token it did not sign, and small socket helpers.
 */
import { exportJWK, generateKeyPair, SignJWT } from 'jose';
import WebSocket from 'ws';
import { demoLogin } from '../identity/demoLogin';
import { startIdentityServer, type IdentityServer } from '../identity/provider';
import { loadSettings } from '../identity/settings';
import { accessTokenChecker, type AccessTokenChecker } from './accessToken';

export interface IdentityFixture {
  readonly server: IdentityServer;
  readonly checker: AccessTokenChecker;
  /** A fresh "Bearer <JWT>" Authorization value of the demo account. */
  authorization(): Promise<string>;
  /** An Authorization value with the right issuer and audience, signed by a key the provider never had. */
  foreignAuthorization(): Promise<string>;
  close(): Promise<void>;
}

export async function startIdentityFixture(accessTokenSeconds = 600): Promise<IdentityFixture> {
  const settings = loadSettings();
  const server = await startIdentityServer(settings, 0, { accessToken: accessTokenSeconds, idToken: 600, refreshToken: 3600 });
  return {
    server,
    checker: accessTokenChecker(server.issuer, settings.apiResource),
    authorization: async () => `Bearer ${(await demoLogin(server.issuer, settings)).accessToken}`,
    foreignAuthorization: async () => {
      const { privateKey } = await generateKeyPair('RS256', { extractable: true });
      const jwt = await new SignJWT({ scope: `${settings.apiResource}/read` })
        .setProtectedHeader({ alg: 'RS256', kid: (await exportJWK(privateKey)).kid ?? 'foreign' })
        .setIssuer(server.issuer)
        .setAudience(settings.apiResource)
        .setSubject('demo-sailor')
        .setIssuedAt()
        .setExpirationTime('10m')
        .sign(privateKey);
      return `Bearer ${jwt}`;
    },
    close: () => server.close(),
  };
}

/** Resolves with the close code of a socket (or of one that never opened: 1006). */
export function closeCode(socket: WebSocket): Promise<number> {
  return new Promise((resolve) => {
    socket.once('close', (code) => resolve(code));
    socket.once('error', () => undefined);
  });
}

export function opened(socket: WebSocket): Promise<void> {
  return new Promise((resolve, reject) => {
    socket.once('open', () => resolve());
    socket.once('error', reject);
    socket.once('unexpected-response', (_req, res) => reject(new Error(`HTTP ${res.statusCode}`)));
  });
}

/** Collects the JSON messages of a socket; `next(match)` waits for the first one not yet taken that matches. */
export function messages(socket: WebSocket) {
  const received: Record<string, unknown>[] = [];
  const waiters: { match: (m: Record<string, unknown>) => boolean; resolve: (m: Record<string, unknown>) => void }[] = [];
  socket.on('message', (data) => {
    const message = JSON.parse(data.toString()) as Record<string, unknown>;
    const waiter = waiters.find((w) => w.match(message));
    if (waiter) {
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve(message);
    } else {
      received.push(message);
    }
  });
  return {
    received,
    next(match: (m: Record<string, unknown>) => boolean, timeoutMs = 20_000): Promise<Record<string, unknown>> {
      const index = received.findIndex(match);
      if (index >= 0) return Promise.resolve(received.splice(index, 1)[0] as Record<string, unknown>);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no matching message in time')), timeoutMs);
        waiters.push({
          match,
          resolve: (m) => {
            clearTimeout(timer);
            resolve(m);
          },
        });
      });
    },
  };
}

export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
