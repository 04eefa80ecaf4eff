import { createHash, randomBytes } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { escapeHtml } from './pages';
import { startIdentityServer, type IdentityServer } from './provider';
import { loadSettings } from './settings';

const settings = loadSettings();
const REDIRECT = 'http://127.0.0.1:5999/callback';

/** A tiny browser: one cookie jar, no automatic redirects. */
class Browser {
  private readonly cookies = new Map<string, string>();

  async go(url: string, form?: Record<string, string>): Promise<{ status: number; location: string | null; html: string }> {
    const response = await fetch(url, {
      method: form ? 'POST' : 'GET',
      redirect: 'manual',
      headers: {
        cookie: [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; '),
        ...(form ? { 'content-type': 'application/x-www-form-urlencoded' } : {}),
      },
      body: form ? new URLSearchParams(form).toString() : undefined,
    });
    for (const header of response.headers.getSetCookie()) {
      const pair = header.split(';', 1)[0] ?? '';
      const eq = pair.indexOf('=');
      if (eq > 0) this.cookies.set(pair.slice(0, eq), pair.slice(eq + 1));
    }
    const location = response.headers.get('location');
    return { status: response.status, location: location && new URL(location, url).toString(), html: await response.text() };
  }

  /** Follows redirects from `url` until a page (or the app's callback) is reached. */
  async follow(url: string, form?: Record<string, string>): Promise<{ url: string; status: number; html: string }> {
    let current = url;
    let answer = await this.go(current, form);
    while (answer.location) {
      current = answer.location;
      if (current.startsWith(REDIRECT)) return { url: current, status: 0, html: '' };
      answer = await this.go(current);
    }
    return { url: current, status: answer.status, html: answer.html };
  }
}

function formAction(html: string, step: string, base: string): string {
  const match = new RegExp(`<form[^>]*action="([^"]+)"[^>]*data-step="${step}"`).exec(html);
  if (!match?.[1]) throw new Error(`no ${step} form`);
  return new URL(match[1], base).toString();
}

describe('local identity provider', () => {
  let server: IdentityServer;

  beforeAll(async () => {
    server = await startIdentityServer(settings, 0, { accessToken: 600, idToken: 600, refreshToken: 3600 });
  });
  afterAll(async () => server?.close());

  it('checks the password, asks for consent and issues JWT access, ID and refresh tokens', async () => {
    const verifier = randomBytes(32).toString('base64url');
    const challenge = createHash('sha256').update(verifier).digest('base64url');
    const scope = `openid profile email offline_access ${settings.apiResource}/read`;
    const authorize = new URL(`${server.issuer}/auth`);
    for (const [k, v] of Object.entries({
      response_type: 'code',
      client_id: settings.clientId,
      redirect_uri: REDIRECT,
      scope,
      code_challenge: challenge,
      code_challenge_method: 'S256',
      state: 'st',
      resource: settings.apiResource,
    })) authorize.searchParams.set(k, v);

    const browser = new Browser();
    const login = await browser.follow(authorize.toString());
    const loginUrl = formAction(login.html, 'login', login.url);

    const refused = await browser.go(loginUrl, { email: settings.account.email, password: `${settings.account.password}x` });
    expect(refused.status).toBe(401);
    expect(refused.location).toBeNull();
    expect(refused.html).toContain('Wrong e-mail address or password.');

    const consent = await browser.follow(loginUrl, { email: settings.account.email.toUpperCase(), password: settings.account.password });
    expect(consent.html).toContain(`${settings.apiResource}/read`);
    const callback = await browser.follow(formAction(consent.html, 'confirm', consent.url), {});
    const redirect = new URL(callback.url);
    expect(redirect.searchParams.get('state')).toBe('st');
    const code = redirect.searchParams.get('code') ?? '';

    const tokenResponse = await fetch(`${server.issuer}/token`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({
        grant_type: 'authorization_code',
        code,
        redirect_uri: REDIRECT,
        client_id: settings.clientId,
        code_verifier: verifier,
        resource: settings.apiResource,
      }),
    });
    const tokens = (await tokenResponse.json()) as Record<string, string>;
    expect(tokenResponse.status).toBe(200);
    const payload = (jwt: string | undefined) =>
      JSON.parse(Buffer.from((jwt ?? '').split('.')[1] ?? '', 'base64url').toString()) as Record<string, unknown>;
    expect(payload(tokens.access_token).aud).toBe(settings.apiResource);
    expect(payload(tokens.id_token)).toMatchObject({ email: settings.account.email, name: settings.account.name, aud: settings.clientId });
    expect(tokens.refresh_token).toBeTruthy();
  });

  it('escapes every text it puts into its pages', () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe('&#60;a href=&#34;x&#34;&#62;&#39;&#38;&#39;&#60;/a&#62;');
  });
});
