// The access password: its stored form (PBKDF2-HMAC-SHA-256 through WebCrypto, one salted text),
// matching a typed password against what the settings hold (hashed or an older plain value, in
// constant time), the rules for a new password and its strength.
import { t } from '../shell/i18n.js';
import { ACCESS_PASSWORD_SETTINGS as SETTINGS } from './password-config.js';

const encoder = new TextEncoder();

function subtleCrypto() {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw new Error('WebCrypto (crypto.subtle) is not available in this window');
  return subtle;
}

function toBase64(bytes) {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function fromBase64(text) {
  if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(text) || text === '') return null;
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function pbkdf2(password, salt, iterations, length) {
  const subtle = subtleCrypto();
  const key = await subtle.importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, key, length * 8);
  return new Uint8Array(bits);
}

// Equal byte strings, in a time that depends on the lengths only.
export function constantTimeEqual(a, b) {
  const length = Math.max(a.length, b.length);
  let diff = a.length ^ b.length;
  for (let i = 0; i < length; i += 1) diff |= (a[i] ?? 0) ^ (b[i] ?? 0);
  return diff === 0;
}

// The parts of a value in the stored form, or null for anything else (an older plain password).
export function parseStoredPassword(stored) {
  if (typeof stored !== 'string') return null;
  const parts = stored.split('$');
  if (parts.length !== 4 || parts[0] !== SETTINGS.scheme || !/^[1-9][0-9]{0,9}$/.test(parts[1])) return null;
  const iterations = Number(parts[1]);
  if (iterations > SETTINGS.maxIterations) return null;
  const salt = fromBase64(parts[2]);
  const digest = fromBase64(parts[3]);
  if (!salt || salt.length < 8 || !digest || digest.length < 16 || digest.length > 64) return null;
  return { iterations, salt, digest };
}

export const isHashedPassword = (stored) => parseStoredPassword(stored) !== null;

// The stored form of `password`, with a fresh random salt: two calls never give the same text.
export async function hashPassword(password, { iterations = SETTINGS.iterations } = {}) {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(SETTINGS.saltBytes));
  const digest = await pbkdf2(String(password), salt, iterations, SETTINGS.digestBytes);
  return `${SETTINGS.scheme}$${iterations}$${toBase64(salt)}$${toBase64(digest)}`;
}

// Whether the typed text is the password held in `stored`: the same digest under the stored
// salt and rounds, or exactly the same text for a value an older version kept in plain text.
// Nothing stored (absent, empty, not a text) matches nothing.
export async function verifyPassword(typed, stored) {
  if (typeof stored !== 'string' || stored === '') return false;
  const text = String(typed ?? '');
  const parsed = parseStoredPassword(stored);
  if (!parsed) return constantTimeEqual(encoder.encode(text), encoder.encode(stored));
  const digest = await pbkdf2(text, parsed.salt, parsed.iterations, parsed.digest.length);
  return constantTimeEqual(digest, parsed.digest);
}

// A stored value to write again after a successful login: plain text, or a hash weaker than
// what new passwords get.
export function needsRehash(stored) {
  const parsed = parseStoredPassword(stored);
  return !parsed || parsed.iterations < SETTINGS.iterations || parsed.salt.length < SETTINGS.saltBytes;
}

// The factory password, typed or stored.
export const isDefaultPassword = (typed) => typed === SETTINGS.defaultPassword;
export const storedIsDefaultPassword = (stored) => verifyPassword(SETTINGS.defaultPassword, stored);

// ---------------------------------------------------------------------------------------------
// Rules and strength of a new password

// Five widely used weak passwords, the older product word and the engine's name.
export const COMMON_PASSWORDS = Object.freeze(['password', 'qwerty', 'abc123', 'letmein', 'iloveyou', 'brisvonta', 'openclaw']);

const DIGITS_ONLY = /^[0-9]+$/;

// The translation key of the first rule that `password` breaks, or null.
export function passwordRuleKey(password) {
  const text = String(password ?? '');
  if (text.length < SETTINGS.minLength) return 'pages.security.pw_min_length';
  if (text.length > SETTINGS.maxLength) return 'pages.security.pw_max_length';
  if (DIGITS_ONLY.test(text)) return 'pages.security.pw_no_digits_only';
  if (COMMON_PASSWORDS.includes(text.toLowerCase())) return 'pages.security.pw_too_common';
  return null;
}

// The message for a password that may not be set, or null when it may.
export function validateNewPassword(password) {
  const key = passwordRuleKey(password);
  return key ? t(key) : null;
}

const STRENGTH = Object.freeze({
  short: [1, 'pages.security.strength_short', 'var(--error)'],
  digits: [1, 'pages.security.strength_digits_only', 'var(--error)'],
  fair: [2, 'pages.security.strength_fair', 'var(--warning)'],
  good: [3, 'pages.security.strength_good', 'var(--primary)'],
  strong: [4, 'pages.security.strength_strong', 'var(--success)'],
});

// {level 0..4, key, label, color, score}; level 0 (no label) for an empty text.
export function passwordStrength(password) {
  const text = String(password ?? '');
  if (text === '') return { level: 0, key: null, label: '', color: '', score: 0 };
  let score = 0;
  let kind;
  if (text.length < SETTINGS.minLength) kind = 'short';
  else if (DIGITS_ONLY.test(text)) kind = 'digits';
  else {
    if (text.length >= 8) score += 1;
    if (text.length >= 12) score += 1;
    if (/[a-z]/.test(text) && /[A-Z]/.test(text)) score += 1;
    if (/[0-9]/.test(text)) score += 1;
    if (/[^A-Za-z0-9]/.test(text)) score += 1;
    kind = score <= 1 ? 'fair' : score <= 3 ? 'good' : 'strong';
  }
  const [level, key, color] = STRENGTH[kind];
  return { level, key, label: t(key), color, score };
}
