// @vitest-environment jsdom
// Both version gates: the shared one on the installed OpenClaw (closed without a version) and the
// shell's feature table on the gateway's or installed version (open without one).
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let backend;
let gates;
let features;

async function load(answers, { serverVersion = null } = {}) {
  backend = installFakeBackend(answers);
  window.__brisvontaWsClient = { serverVersion, connect() {}, disconnect() {} };
  vi.resetModules();
  gates = await import('../../web/shared/openclaw-feature-gates.js');
  features = await import('../../web/shell/features.js');
}

afterEach(() => {
  delete window.__brisvontaWsClient;
  delete window.__TAVLIN__;
});

describe('isOpenclawVersionAtLeast', () => {
  it('gates the container mode on 2026.3.24', async () => {
    await load({});
    expect(gates.CONTAINER_MODE_MIN_VERSION).toBe('2026.3.24');
  });

  it.each([
    ['2026.3.24-zh.1', '2026.3.24', true],
    ['2026.3.24-beta.1', '2026.3.24', false],
    ['v2026.4.12', '2026.3.24', true],
    ['2026.4.12', '2026.4.12.1', false],
    ['2026.4.12.0', '2026.4.12', true],
    ['2026.3.23-zh.2', '2026.3.24', false],
    ['2026.10.1', '2026.9.30', true],
    [null, '0.0.1', false],
    ['', '2026.3.24', false],
  ])('installed %s, minimum %s: %s', async (current, min, verdict) => {
    await load({ get_version_info: { current } });
    await expect(gates.isOpenclawVersionAtLeast(min)).resolves.toBe(verdict);
  });

  it('says no when the version information cannot be had', async () => {
    await load({ get_version_info: () => Promise.reject('查询失败') });
    await expect(gates.isOpenclawVersionAtLeast('0.0.1')).resolves.toBe(false);
  });

  it('keeps a found version for the life of the page, but asks again while none is found', async () => {
    let current = null;
    await load({ get_version_info: () => ({ current }) });
    const { invalidate } = await import('../../web/shell/api.js');

    await gates.isOpenclawVersionAtLeast('2026.3.24');
    invalidate();
    current = '2026.3.24';
    await expect(gates.isOpenclawVersionAtLeast('2026.3.24')).resolves.toBe(true);
    expect(backend.count('get_version_info')).toBe(2);

    invalidate();
    current = '2026.1.1';
    await expect(gates.isOpenclawVersionAtLeast('2026.3.24')).resolves.toBe(true);
    expect(backend.count('get_version_info')).toBe(2);
  });
});

describe('the two gates side by side', () => {
  const ALL = ['dreaming', 'dreaming-import', 'memory-palace', 'cron', 'skills', 'route-map', 'plugin-hub', 'memory'];

  it('with no version known: every feature of the table is open, every minimum of the module closed', async () => {
    await load({ get_version_info: { current: null } });
    await features.refreshOpenclawVersion();
    for (const feature of ALL) expect(features.openclawFeatureAvailable(feature)).toBe(true);
    await expect(gates.isOpenclawVersionAtLeast('0.0.1')).resolves.toBe(false);
  });

  it('takes the gateway-reported 0.10.5 over the installed version', async () => {
    await load({ get_version_info: { current: '2026.4.12' } }, { serverVersion: '0.10.5' });
    await features.refreshOpenclawVersion();
    const open = ALL.filter((feature) => features.openclawFeatureAvailable(feature));
    expect(open).toEqual(['cron', 'skills', 'route-map', 'plugin-hub', 'memory']);
    expect(backend.count('get_version_info')).toBe(0);
  });

  it('opens every feature for a reported version with a leading "v" it cannot read', async () => {
    await load({}, { serverVersion: 'v0.1.0' });
    await features.refreshOpenclawVersion();
    for (const feature of ALL) expect(features.openclawFeatureAvailable(feature)).toBe(true);
  });
});
