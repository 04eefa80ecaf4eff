import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { exportJWK, generateKeyPair } from 'jose';
import Provider, { errors, type Configuration, type KoaContextWithOIDC } from 'oidc-provider';
import type { IdentitySettings } from './settings';
import { consentPage, loginPage } from './pages';

/** Token lifetimes in seconds. */
export interface Lifetimes {
  readonly accessToken: number;
  readonly idToken: number;
  readonly refreshToken: number;
}

/** Knobs for tests. */
export interface ServerOptions {
  /** Holds every token-endpoint request this long before answering (races in tests). */
  readonly tokenDelayMs?: number;
}

export interface IdentityServer {
  readonly issuer: string;
  readonly port: number;
  close(): Promise<void>;
}

const MAX_FORM_BYTES = 16 * 1024;
const DEMO_SUBJECT = 'demo-sailor';

function log(line: string): void {
  process.stdout.write(`identity: ${line}\n`);
}

function sameSecret(given: string, expected: string): boolean {
  // Compare digests so the comparison takes the same time whatever the lengths.
  const a = createHash('sha256').update(given).digest();
  const b = createHash('sha256').update(expected).digest();
  return timingSafeEqual(a, b);
}

async function readForm(req: IncomingMessage): Promise<URLSearchParams> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    const buffer = chunk as Buffer;
    size += buffer.length;
    if (size > MAX_FORM_BYTES) throw new Error('form too large');
    chunks.push(buffer);
  }
  return new URLSearchParams(Buffer.concat(chunks).toString('utf8'));
}

function sendHtml(res: ServerResponse, status: number, html: string): void {
  res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Cache-Control': 'no-store',
    'X-Frame-Options': 'DENY',
  });
  res.end(html);
}

function configuration(settings: IdentitySettings, lifetimes: Lifetimes, jwk: object): Configuration {
  const { apiResource, account } = settings;
  return {
    clients: [
      {
        client_id: settings.clientId,
        application_type: 'native',
        token_endpoint_auth_method: 'none',
        // A native client's loopback redirect matches any port.
        redirect_uris: ['http://127.0.0.1/callback'],
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
      },
    ],
    jwks: { keys: [jwk as never] },
    cookies: { keys: [randomBytes(32).toString('base64url')] },
    pkce: { required: () => true },
    scopes: ['openid', 'offline_access', 'email', 'profile'],
    claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
    // Put the profile and e-mail claims into the ID token, where the desktop engine reads them.
    conformIdTokenClaims: false,
    // The desktop client never sends prompt=consent; it still gets a refresh token.
    issueRefreshToken: async (_ctx, client) => client.grantTypeAllowed('refresh_token'),
    expiresWithSession: async () => false,
    ttl: {
      AccessToken: lifetimes.accessToken,
      AuthorizationCode: 60,
      IdToken: lifetimes.idToken,
      RefreshToken: lifetimes.refreshToken,
      Grant: lifetimes.refreshToken,
      Interaction: 600,
      Session: 3600,
    },
    features: {
      devInteractions: { enabled: false },
      revocation: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: () => apiResource,
        useGrantedResource: () => true,
        getResourceServerInfo: (_ctx, resourceIndicator) => {
          if (resourceIndicator !== apiResource) throw new errors.InvalidTarget();
          return {
            scope: `${apiResource}/read ${apiResource}/write`,
            audience: apiResource,
            accessTokenTTL: lifetimes.accessToken,
            accessTokenFormat: 'jwt',
          };
        },
      },
    },
    interactions: { url: (_ctx, interaction) => `/interaction/${interaction.uid}` },
    findAccount: async (_ctx, id) =>
      id === DEMO_SUBJECT
        ? {
            accountId: id,
            claims: async () => ({ sub: id, email: account.email, email_verified: true, name: account.name }),
          }
        : undefined,
    renderError: async (ctx, out) => {
      ctx.type = 'html';
      ctx.body = `<!doctype html><title>Error</title><h1>${String(out.error).replace(/[<>&"']/g, '')}</h1>`;
    },
  };
}

async function handleInteraction(
  provider: Provider,
  settings: IdentitySettings,
  req: IncomingMessage,
  res: ServerResponse,
  path: string,
): Promise<void> {
  const match = /^\/interaction\/([\w-]+)(?:\/(login|confirm|abort))?$/.exec(path);
  if (!match) {
    sendHtml(res, 404, '<!doctype html><title>Not found</title>');
    return;
  }
  const action = match[2];
  const details = await provider.interactionDetails(req, res);
  const { uid, prompt, params } = details;

  if (!action && req.method === 'GET') {
    if (prompt.name === 'login') {
      sendHtml(res, 200, loginPage(uid, ''));
    } else {
      const missing = (prompt.details.missingOIDCScope as string[] | undefined) ?? [];
      const resources = (prompt.details.missingResourceScopes as Record<string, string[]> | undefined) ?? {};
      sendHtml(res, 200, consentPage(uid, String(params.client_id), [...missing, ...Object.values(resources).flat()]));
    }
    return;
  }
  if (req.method !== 'POST') {
    sendHtml(res, 405, '<!doctype html><title>Method not allowed</title>');
    return;
  }
  const form = await readForm(req);
  if (action === 'login' && prompt.name === 'login') {
    const email = form.get('email') ?? '';
    const password = form.get('password') ?? '';
    if (!sameSecret(email.toLowerCase(), settings.account.email.toLowerCase()) || !sameSecret(password, settings.account.password)) {
      log('login refused: wrong e-mail or password');
      sendHtml(res, 401, loginPage(uid, 'Wrong e-mail address or password.'));
      return;
    }
    log('login accepted');
    await provider.interactionFinished(req, res, { login: { accountId: DEMO_SUBJECT } }, { mergeWithLastSubmission: false });
    return;
  }
  if (action === 'confirm' && prompt.name === 'consent') {
    const accountId = details.session?.accountId;
    if (!accountId) throw new Error('consent without a signed-in account');
    const grant = details.grantId
      ? await provider.Grant.find(details.grantId)
      : new provider.Grant({ accountId, clientId: String(params.client_id) });
    if (!grant) throw new Error('grant vanished');
    const missingScope = prompt.details.missingOIDCScope as string[] | undefined;
    if (missingScope) grant.addOIDCScope(missingScope.join(' '));
    const missingClaims = prompt.details.missingOIDCClaims as string[] | undefined;
    if (missingClaims) grant.addOIDCClaims(missingClaims);
    const missingResources = prompt.details.missingResourceScopes as Record<string, string[]> | undefined;
    for (const [resource, scopes] of Object.entries(missingResources ?? {})) {
      grant.addResourceScope(resource, scopes.join(' '));
    }
    const grantId = await grant.save();
    log('consent given');
    await provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
    return;
  }
  if (action === 'abort') {
    log('interaction aborted by the user');
    await provider.interactionFinished(
      req,
      res,
      { error: 'access_denied', error_description: 'The user declined the sign-in.' },
      { mergeWithLastSubmission: false },
    );
    return;
  }
  sendHtml(res, 400, '<!doctype html><title>Bad request</title>');
}

/** Starts the provider on 127.0.0.1:port (0 picks a free port). */
export async function startIdentityServer(
  settings: IdentitySettings,
  port: number,
  lifetimes: Lifetimes,
  options: ServerOptions = {},
): Promise<IdentityServer> {
  const server: Server = createServer();
  await new Promise<void>((resolveListen, rejectListen) => {
    server.once('error', rejectListen);
    server.listen(port, '127.0.0.1', () => resolveListen());
  });
  const actualPort = (server.address() as AddressInfo).port;
  const issuer = `http://127.0.0.1:${actualPort}`;

  const { privateKey } = await generateKeyPair('RS256', { extractable: true });
  const jwk = { ...(await exportJWK(privateKey)), kid: randomBytes(8).toString('hex'), alg: 'RS256', use: 'sig' };
  const provider = new Provider(issuer, configuration(settings, lifetimes, jwk));

  provider.on('grant.success', (ctx: KoaContextWithOIDC) => {
    log(`token issued (grant_type=${String(ctx.oidc.params?.grant_type)})`);
  });
  provider.on('grant.error', (_ctx: KoaContextWithOIDC, error: Error) => {
    log(`token request refused: ${error.message}`);
  });
  provider.on('grant.revoked', () => log('grant revoked'));
  provider.on('server_error', (_ctx: KoaContextWithOIDC, error: Error) => {
    log(`server error: ${error.message}`);
  });

  const tokenDelayMs = options.tokenDelayMs ?? 0;
  provider.use(async (ctx, next) => {
    if (ctx.method === 'POST' && ctx.path === '/token') {
      log('token request received');
      if (tokenDelayMs > 0) await new Promise((wake) => setTimeout(wake, tokenDelayMs));
    }
    await next();
  });

  const callback = provider.callback();
  server.on('request', (req: IncomingMessage, res: ServerResponse) => {
    const path = new URL(req.url ?? '/', issuer).pathname;
    if (path.startsWith('/interaction/')) {
      handleInteraction(provider, settings, req, res, path).catch((error: unknown) => {
        log(`interaction failed: ${error instanceof Error ? error.message : String(error)}`);
        if (!res.headersSent) sendHtml(res, 400, '<!doctype html><title>Sign-in failed</title><p>This sign-in request is no longer valid.</p>');
        else res.end();
      });
      return;
    }
    void callback(req, res);
  });

  return {
    issuer,
    port: actualPort,
    close: () =>
      new Promise<void>((resolveClose) => {
        server.closeAllConnections();
        server.close(() => resolveClose());
      }),
  };
}
