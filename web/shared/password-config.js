// Settings of the panel's access password, shared by the login gate and the security page and
// read from here only.
export const ACCESS_PASSWORD_SETTINGS = Object.freeze({
  // The factory password that an installer may have written into the settings file. It only
  // serves to recognise a stored password that has to be changed: it is never filled in, shown
  // or handed to the page's screens.
  defaultPassword: '839407',

  // Stored form: PBKDF2 with HMAC-SHA-256, a random salt per password, written as one text
  // `<scheme>$<iterations>$<salt base64>$<digest base64>`.
  scheme: 'pbkdf2-sha256',
  iterations: 600_000,
  saltBytes: 16,
  digestBytes: 32,
  // A stored value that asks for more rounds than this is not taken as a hash (it would stall
  // the window on every login).
  maxIterations: 10_000_000,

  // Rules for a new password, counted in UTF-16 code units.
  minLength: 6,
  maxLength: 64,
});
