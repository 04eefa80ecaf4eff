/**
 * Signs in to the local identity provider with the demo account, the way the desktop engine
 * does (authorization code with PKCE, the login and consent pages, the code exchange), without a
 * browser or a loopback receiver: the final redirect is read, not followed. For tests and
 * benchmarks of the services that check access tokens.
 */
import { createHash, randomBytes } from 'node:crypto';
import type { IdentitySettings } from './settings';

export interface DemoTokens {
  readonly accessToken: string;
  readonly refreshToken?: string;
  readonly idToken?: string;
  readonly expiresIn: number;
}

const REDIRECT = 'http://127.0.0.1:5999/callback';
const MAX_STEPS = 20;

export async function demoLogin(issuer: string, settings: IdentitySettings): Promise<DemoTokens> {
  const cookies = new Map<string, string>();
  const go = async (url: string, form?: Record<string, string>) => {
    const response = await fetch(url, {
      method: form ? 'POST' : 'GET',
      redirect: 'manual',
      headers: {
        cookie: [...cookies].map(([k, v]) => `${k}=${v}`).join('; '),
        ...(form ? { 'content-type': 'application/x-www-form-urlencoded' } : {}),
      },
      body: form ? new URLSearchParams(form).toString() : undefined,
    });
    for (const header of response.headers.getSetCookie()) {
      const pair = header.split(';', 1)[0] ?? '';
      const eq = pair.indexOf('=');
      if (eq > 0) cookies.set(pair.slice(0, eq), pair.slice(eq + 1));
    }
    const location = response.headers.get('location');
    return { location: location ? new URL(location, url).toString() : undefined, html: await response.text(), url };
  };
  const formAction = (html: string, step: string, base: string) => {
    const match = new RegExp(`<form[^>]*action="([^"]+)"[^>]*data-step="${step}"`).exec(html);
    return match?.[1] ? new URL(match[1].replace(/&#38;/g, '&'), base).toString() : undefined;
  };

  const verifier = randomBytes(32).toString('base64url');
  const authorize = new URL(`${issuer}/auth`);
  for (const [k, v] of Object.entries({
    response_type: 'code',
    client_id: settings.clientId,
    redirect_uri: REDIRECT,
    scope: `openid profile email offline_access ${settings.apiResource}/read`,
    code_challenge: createHash('sha256').update(verifier).digest('base64url'),
    code_challenge_method: 'S256',
    state: randomBytes(8).toString('hex'),
    resource: settings.apiResource,
  })) authorize.searchParams.set(k, v);

  let page = await go(authorize.toString());
  let code: string | undefined;
  for (let step = 0; step < MAX_STEPS && !code; step += 1) {
    if (page.location) {
      if (page.location.startsWith(REDIRECT)) {
        code = new URL(page.location).searchParams.get('code') ?? undefined;
        if (!code) throw new Error('the provider redirected without a code');
        break;
      }
      page = await go(page.location);
      continue;
    }
    const login = formAction(page.html, 'login', page.url);
    const confirm = formAction(page.html, 'confirm', page.url);
    if (login) page = await go(login, { email: settings.account.email, password: settings.account.password });
    else if (confirm) page = await go(confirm, {});
    else throw new Error('the provider showed a page without a login or consent form');
  }
  if (!code) throw new Error('the sign-in did not end in a redirect');

  const response = await fetch(`${issuer}/token`, {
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
  const tokens = (await response.json()) as Record<string, unknown>;
  if (!response.ok || typeof tokens.access_token !== 'string') throw new Error(`token exchange answered ${response.status}`);
  return {
    accessToken: tokens.access_token,
    refreshToken: typeof tokens.refresh_token === 'string' ? tokens.refresh_token : undefined,
    idToken: typeof tokens.id_token === 'string' ? tokens.id_token : undefined,
    expiresIn: Number(tokens.expires_in),
  };
}
