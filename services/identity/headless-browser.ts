/**
 * A headless stand-in for the user's browser, for tests: launched through $BROWSER with the
 * authorization URL, it follows the provider's pages with a cookie jar, signs in with the demo
 * account, gives consent and lets the final redirect reach the app's loopback receiver.
 *
 * VEYRA_HEADLESS_MODE: "login" (default), "deny" (declines on the consent page),
 * "wrong-password" (stops at the refused login), "idle" (opens nothing; the sign-in waits).
 * VEYRA_HEADLESS_PASSWORD overrides the demo password; VEYRA_HEADLESS_DELAY_MS waits before
 * the first request (a user who takes a moment).
 * Progress goes to stderr without any token, code or cookie.
 */
import { loadSettings } from './settings';

const MAX_STEPS = 20;

function say(line: string): void {
  process.stderr.write(`headless-browser: ${line}\n`);
}

class CookieJar {
  private readonly cookies = new Map<string, string>();

  store(response: Response): void {
    for (const header of response.headers.getSetCookie()) {
      const pair = header.split(';', 1)[0] ?? '';
      const eq = pair.indexOf('=');
      if (eq > 0) this.cookies.set(pair.slice(0, eq).trim(), pair.slice(eq + 1).trim());
    }
  }

  header(): string {
    return [...this.cookies].map(([name, value]) => `${name}=${value}`).join('; ');
  }
}

interface FoundForm {
  readonly action: string;
  readonly step: string;
}

function forms(html: string): FoundForm[] {
  const found: FoundForm[] = [];
  for (const match of html.matchAll(/<form\b[^>]*>/g)) {
    const tag = match[0];
    const action = /action="([^"]*)"/.exec(tag)?.[1];
    const step = /data-step="([^"]*)"/.exec(tag)?.[1];
    if (action && step) found.push({ action: action.replace(/&#38;/g, '&'), step });
  }
  return found;
}

async function main(): Promise<number> {
  const start = process.argv[2];
  if (!start) {
    say('usage: headless-browser URL');
    return 2;
  }
  const mode = process.env.VEYRA_HEADLESS_MODE ?? 'login';
  if (mode === 'idle') {
    say('idle: not opening the page');
    return 0;
  }
  const delay = Number(process.env.VEYRA_HEADLESS_DELAY_MS ?? 0);
  if (delay > 0) await new Promise((wake) => setTimeout(wake, delay));
  const { account } = loadSettings();
  const password = process.env.VEYRA_HEADLESS_PASSWORD ?? account.password;
  const jar = new CookieJar();

  let url = new URL(start);
  let method = 'GET';
  let body: string | undefined;
  for (let step = 0; step < MAX_STEPS; step += 1) {
    const response = await fetch(url, {
      method,
      body,
      redirect: 'manual',
      headers: {
        cookie: jar.header(),
        ...(body === undefined ? {} : { 'content-type': 'application/x-www-form-urlencoded' }),
      },
    });
    jar.store(response);
    const location = response.headers.get('location');
    if (response.status >= 300 && response.status < 400 && location) {
      url = new URL(location, url);
      method = 'GET';
      body = undefined;
      continue;
    }
    const html = await response.text();
    if (url.pathname === '/callback') {
      say(`the app's receiver answered ${response.status}`);
      return 0;
    }
    const found = forms(html);
    const login = found.find((f) => f.step === 'login');
    const confirm = found.find((f) => f.step === 'confirm');
    const abort = found.find((f) => f.step === 'abort');
    let next: FoundForm | undefined;
    if (login) {
      if (mode === 'wrong-password' && step > 0 && response.status === 401) {
        say('login refused, stopping');
        return 0;
      }
      next = login;
      body = new URLSearchParams({
        email: account.email,
        password: mode === 'wrong-password' ? `${password}-wrong` : password,
      }).toString();
      say('signing in');
    } else if (confirm && mode !== 'deny') {
      next = confirm;
      body = '';
      say('giving consent');
    } else if (abort) {
      next = abort;
      body = '';
      say('declining');
    }
    if (!next) {
      say(`stopped on a page without a form (HTTP ${response.status})`);
      return 1;
    }
    url = new URL(next.action, url);
    method = 'POST';
  }
  say('too many steps');
  return 1;
}

main().then(
  (code) => process.exit(code),
  (error: unknown) => {
    say(`failed: ${error instanceof Error ? error.message : String(error)}`);
    process.exit(1);
  },
);
