// Login gate: whether the user may enter the workbench. This build has no access password yet:
// the gate always lets the user in. The boot already calls every entry point, so the real gate
// only has to fill them in.

// {ok, defaultPw, configError?}
export async function checkAccessGate() {
  return { ok: true, defaultPw: null };
}

export function showAuthConfigError() {}

// Resolves once the user has logged in.
export async function showLoginScreen() {}

export function showPasswordChangeBanner() {}

// The show-login hook that the web deploy transport calls on a 401 answer.
export function installLoginHooks() {
  const show = () => {};
  window.__tavlin_zazezedez_show_login = show;
  window.__brisvonta_show_login = show;
}
