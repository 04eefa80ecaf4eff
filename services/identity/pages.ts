/** The provider's own login and consent pages: plain HTML forms, every inserted text escaped. */

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function layout(title: string, body: string): string {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)}</title>
<style>
body{font-family:system-ui,sans-serif;background:#f6f7f9;color:#1c2127;display:flex;justify-content:center;padding-top:10vh}
main{background:#fff;border-radius:6px;box-shadow:0 0 0 1px rgba(17,20,24,.15);padding:2rem;width:360px}
label{display:block;margin:.75rem 0 .25rem}input[type=email],input[type=password]{width:100%;box-sizing:border-box;padding:.5rem}
button{margin-top:1rem;padding:.5rem 1rem}.error{color:#ac2f33}
</style></head><body><main>${body}</main></body></html>`;
}

export function loginPage(uid: string, error: string): string {
  const id = escapeHtml(uid);
  return layout(
    'Sign in',
    `<h1>Sign in</h1>
${error ? `<p class="error" role="alert">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/interaction/${id}/login" data-step="login" autocomplete="off">
<label for="email">E-mail</label><input id="email" type="email" name="email" required autofocus>
<label for="password">Password</label><input id="password" type="password" name="password" required>
<button type="submit">Sign in</button>
</form>
<form method="post" action="/interaction/${id}/abort" data-step="abort"><button type="submit">Cancel</button></form>`,
  );
}

export function consentPage(uid: string, clientId: string, scopes: readonly string[]): string {
  const id = escapeHtml(uid);
  const items = scopes.map((scope) => `<li>${escapeHtml(scope)}</li>`).join('');
  return layout(
    'Allow access',
    `<h1>Allow access</h1>
<p><strong>${escapeHtml(clientId)}</strong> asks for:</p><ul>${items}</ul>
<form method="post" action="/interaction/${id}/confirm" data-step="confirm"><button type="submit">Allow</button></form>
<form method="post" action="/interaction/${id}/abort" data-step="abort"><button type="submit">Deny</button></form>`,
  );
}
