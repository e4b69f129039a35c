// @vitest-environment jsdom
// The gateway settings page: the configuration → form and form → configuration mapping, and a
// read that fails.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

let gw;

beforeEach(async () => {
  useChineseLocale();
  installFakeBackend({});
  await freshI18n();
  gw = await import('../../web/pages/gateway.js');
});

afterEach(() => {
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const TOKEN = 'a'.repeat(64);
const fixedToken = () => TOKEN;

// A complete form as the page reads it, with `over` changed.
const form = (over = {}) => ({
  port: '18789',
  bind: 'loopback',
  authMode: 'token',
  token: 'tok',
  password: '',
  toolsCard: 'full',
  sessions: 'all',
  tailscale: '',
  ...over,
});

describe('what the form shows for a configuration', () => {
  it.each([
    ['nothing at all', {}, { port: '18789', bind: 'loopback', authMode: 'token', token: '', toolsCard: 'full', sessions: 'all', tailscale: '' }],
    ['port 0 and bind "all"', { gateway: { port: 0, bind: 'all' } }, { port: '18789', bind: 'lan' }],
    ['bind "lan", port 80', { gateway: { port: 80, bind: 'lan' } }, { port: '80', bind: 'lan' }],
    ['a bind the page has no card for', { gateway: { bind: 'tailnet' } }, { bind: 'loopback' }],
    ['password mode', { gateway: { auth: { mode: 'password', password: 'p"<x>' } } }, { authMode: 'password', password: 'p"<x>' }],
    ['an unknown mode reads as token', { gateway: { auth: { mode: 'none', token: 't' } } }, { authMode: 'token', token: 't' }],
    ['the older authToken', { gateway: { authToken: 'old' } }, { token: 'old' }],
    ['an environment reference', { gateway: { auth: { token: { $env: 'GW_TOKEN' } } } }, { token: '$env:GW_TOKEN' }],
    ['a store reference', { gateway: { auth: { token: { $ref: 'vault:gw' } } } }, { token: '$ref:vault:gw' }],
    [
      'any other object as its JSON',
      { gateway: { auth: { token: { source: 'env', provider: 'default', id: 'GW' } } } },
      { token: '{"source":"env","provider":"default","id":"GW"}' },
    ],
    ['the gateway’s "messaging" profile', { tools: { profile: 'messaging' } }, { toolsCard: 'limited' }],
    ['the gateway’s "minimal" profile', { tools: { profile: 'minimal' } }, { toolsCard: 'none' }],
    ['an older panel’s "limited"', { tools: { profile: 'limited' } }, { toolsCard: 'limited' }],
    ['a profile no card stands for', { tools: { profile: 'coding' } }, { toolsCard: null }],
    ['visibility "tree"', { tools: { sessions: { visibility: 'tree' } } }, { sessions: 'own' }],
    ['visibility "self"', { tools: { sessions: { visibility: 'self' } } }, { sessions: 'none' }],
    ['a visibility the page has no choice for', { tools: { sessions: { visibility: 'agent' } } }, { sessions: 'agent' }],
    ['a Tailscale address', { gateway: { tailscale: { address: '100.1.2.3:18789' } } }, { tailscale: '100.1.2.3:18789' }],
  ])('%s', (_, config, expected) => {
    expect(gw.formFromConfig(config)).toMatchObject(expected);
  });
});

describe('the port field', () => {
  it.each([
    ['', 18789],
    ['abc', 18789],
    ['0', 18789],
    ['80', 80],
    [' 65535 ', 65535],
    ['1', 1],
    ['65536', null],
    ['-1', null],
    ['1.5', null],
  ])('%j → %j', (text, port) => {
    expect(gw.parsePort(text)).toBe(port);
  });
});

describe('the configuration a save writes', () => {
  const base = {
    gateway: {
      port: 18789,
      mode: 'local',
      bind: 'loopback',
      auth: { mode: 'token', token: 'tok', rateLimit: { maxAttempts: 5 } },
      controlUi: { allowedOrigins: ['tavlin://localhost'] },
      authToken: 'legacy',
    },
    tools: { profile: 'full', allow: ['x'], sessions: { visibility: 'all', extra: 1 } },
    models: { providers: {} },
  };

  it('keeps every key it does not edit and does not change the loaded document', () => {
    const before = structuredClone(base);
    const { config } = gw.configFromForm(base, form({ port: '80', bind: 'lan' }), { makeToken: fixedToken });
    expect(base).toEqual(before);
    expect(config).toEqual({
      gateway: {
        port: 80,
        mode: 'local',
        bind: 'lan',
        auth: { mode: 'token', token: 'tok', rateLimit: { maxAttempts: 5 } },
        controlUi: { allowedOrigins: ['tavlin://localhost'] },
        authToken: 'legacy',
      },
      tools: { profile: 'full', allow: ['x'], sessions: { visibility: 'all', extra: 1 } },
      models: { providers: {} },
    });
  });

  const envRef = { $env: 'GW_TOKEN' };
  const nativeRef = { source: 'env', provider: 'default', id: 'GW' };
  it.each([
    ['a reference left as shown stays the object', { auth: { token: envRef } }, '$env:GW_TOKEN', envRef, undefined],
    ['another reference form likewise', { auth: { token: nativeRef } }, JSON.stringify(nativeRef), nativeRef, undefined],
    ['an edited reference becomes text', { auth: { token: envRef } }, 'plain', 'plain', undefined],
    ['a typed token is trimmed', { auth: { token: 'x' } }, '  new  ', 'new', undefined],
    ['an empty field gets a new token', { auth: { token: 'x' } }, '', TOKEN, TOKEN],
    ['blanks count as empty', {}, '   ', TOKEN, TOKEN],
    ['a cleared reference gets a new token', { auth: { token: envRef } }, '', TOKEN, TOKEN],
  ])('token: %s', (_, gateway, typed, written, generated) => {
    const result = gw.configFromForm({ gateway }, form({ token: typed }), { makeToken: fixedToken });
    expect(result.config.gateway.auth).toEqual({ mode: 'token', token: written });
    expect(result.generatedToken).toBe(generated);
  });

  it('never writes an empty auth object in token mode', () => {
    const { config } = gw.configFromForm({}, form({ token: '' }));
    expect(config.gateway.auth.mode).toBe('token');
    expect(config.gateway.auth.token).toMatch(/^[0-9a-f]{64}$/);
  });

  it('password mode writes the password as typed, drops the token and keeps the other auth keys', () => {
    const { config } = gw.configFromForm(base, form({ authMode: 'password', password: ' a"b<c> ' }));
    expect(config.gateway.auth).toEqual({ mode: 'password', password: ' a"b<c> ', rateLimit: { maxAttempts: 5 } });
  });

  it('switching back to token mode drops the password', () => {
    const withPassword = { gateway: { auth: { mode: 'password', password: 'pw' } } };
    const { config } = gw.configFromForm(withPassword, form({ authMode: 'token', token: 'tok' }));
    expect(config.gateway.auth).toEqual({ mode: 'token', token: 'tok' });
  });

  it.each([
    ['a port above 65535', form({ port: '70000' }), 'pages.gateway.toast_port_invalid', 'warning'],
    ['a negative port', form({ port: '-5' }), 'pages.gateway.toast_port_invalid', 'warning'],
    ['password mode without a password', form({ authMode: 'password', password: '' }), 'pages.gateway.toast_password_required', 'error'],
    ['password mode with blanks only', form({ authMode: 'password', password: '  ' }), 'pages.gateway.toast_password_required', 'error'],
    ['a Tailscale address', form({ tailscale: '100.1.2.3:18789' }), 'pages.gateway.toast_tailscale_unsupported', 'warning'],
  ])('refuses %s', (_, f, error, kind) => {
    expect(gw.configFromForm(base, f)).toEqual({ error, kind });
  });

  it.each([
    ['no number', '', 18789],
    ['zero', '0', 18789],
    ['80', '80', 80],
  ])('port field %s saves %i', (_, port, expected) => {
    expect(gw.configFromForm({}, form({ port })).config.gateway.port).toBe(expected);
  });

  it.each([
    ['an address alone: the key goes', { address: '100.1.2.3:1' }, undefined],
    ['other Tailscale settings stay', { address: '100.1.2.3:1', mode: 'serve' }, { mode: 'serve' }],
    ['nothing there: nothing made', undefined, undefined],
  ])('an empty Tailscale field: %s', (_, tailscale, expected) => {
    const { config } = gw.configFromForm({ gateway: { tailscale } }, form({ tailscale: '  ' }));
    expect(config.gateway.tailscale).toEqual(expected);
  });

  it.each([
    ['full', 'full', 'full'],
    ['limited', 'full', 'messaging'],
    ['none', 'full', 'minimal'],
    [null, 'coding', 'coding'],
  ])('tool card %s over profile %s writes %s', (card, stored, written) => {
    const { config } = gw.configFromForm({ tools: { profile: stored, deny: ['y'] } }, form({ toolsCard: card }));
    expect(config.tools).toEqual({ profile: written, deny: ['y'], sessions: { visibility: 'all' } });
  });

  it.each([
    ['all', 'all'],
    ['own', 'tree'],
    ['none', 'self'],
    ['agent', 'agent'],
  ])('visibility choice %s writes %s, other session keys kept', (choice, written) => {
    const stored = { tools: { sessions: { visibility: 'agent', other: true } } };
    const { config } = gw.configFromForm(stored, form({ sessions: choice }));
    expect(config.tools.sessions).toEqual({ visibility: written, other: true });
  });
});

it('makes 64-hex tokens, a different one each time', () => {
  const a = gw.newGatewayToken();
  expect(a).toMatch(/^[0-9a-f]{64}$/);
  expect(gw.newGatewayToken()).not.toBe(a);
});

it('a failed read shows the error, and the save button stays off so nothing can be written', async () => {
  window.__TAVLIN__.invoke.mockImplementation(async (cmd) => {
    if (cmd === 'read_openclaw_config') throw '读取配置失败: No such file or directory (os error 2)';
    throw `unexpected ${cmd}`;
  });
  const page = gw.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(page.querySelector('#gateway-config').textContent).toContain('加载配置失败'));
  expect(page.querySelector('#gateway-config').textContent).toBe('加载配置失败: 读取配置失败: No such file or directory (os error 2)');
  expect(document.querySelector('.toast.error')).not.toBeNull();
  const save = page.querySelector('#btn-save-gw');
  expect(save.disabled).toBe(true);
  save.disabled = false;
  save.click();
  await new Promise((r) => setTimeout(r, 0));
  expect(window.__TAVLIN__.invoke.mock.calls.map(([cmd]) => cmd)).toEqual(['read_openclaw_config']);
});
