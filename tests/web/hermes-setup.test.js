// @vitest-environment jsdom
// The Hermes setup page: the choices it makes without the page (phase after detection, the model
// list's base and request, preset match, fetch error classes), and the wizard against a stand-in
// backend: detection, an install with live log and progress that fails and is retried, the custom
// connection's refusals, and phases that stay clickable.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let setup;
let backend;

async function load(answers) {
  vi.resetModules();
  backend = installFakeBackend(answers);
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  setup = await import('../../web/pages/hermes/setup.js');
}

const flush = async (times = 5) => {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const until = async (check, limit = 15_000) => {
  const end = performance.now() + limit;
  while (!check()) {
    if (performance.now() > end) throw new Error('condition not reached');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};

const PYTHON = { installed: true, version: '3.12.4', versionOk: true, hasUv: false, hasGit: true };
const NOT_INSTALLED = { installed: false, configExists: false, gatewayRunning: false };

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  window.location.hash = '';
});

afterEach(() => {
  setup?.cleanup();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

describe('choices without the page', () => {
  beforeEach(() => load({}));

  it('chooses the phase after detection', () => {
    const cases = [
      [{ installed: true, gatewayRunning: true, configExists: true }, 'complete'],
      [{ installed: true, gatewayRunning: false, configExists: true }, 'gateway'],
      [{ installed: true, gatewayRunning: false, configExists: false }, 'configure'],
      [{ installed: false, gatewayRunning: true, configExists: true }, 'install'],
      [null, 'install'],
    ];
    for (const [hermes, phase] of cases) expect(setup.choosePhase(hermes)).toBe(phase);
  });

  it('normalises the base of the model list', () => {
    const cases = [
      ['https://api.x.test/v1/chat/completions/', 'https://api.x.test/v1'],
      ['https://api.x.test/v1///', 'https://api.x.test/v1'],
      ['https://api.x.test/v1/models', 'https://api.x.test/v1'],
      ['https://api.x.test/v1/messages/', 'https://api.x.test/v1'],
      ['https://api.x.test/v1/responses', 'https://api.x.test/v1'],
      ['https://api.x.test/completions', 'https://api.x.test'],
      // One suffix only.
      ['https://api.x.test/models/models', 'https://api.x.test/models'],
    ];
    for (const [raw, base] of cases) expect(setup.normalizeBase(raw)).toBe(base);
  });

  it('matches a preset by its exact base URL only', () => {
    const presets = [
      { key: 'alpha', baseUrl: 'https://a.test/v1', api: 'anthropic-messages' },
      { key: 'beta', baseUrl: 'https://b.test/v1', api: 'openai-completions', hidden: true },
    ];
    const shown = setup.visiblePresets(presets);
    expect(shown.map((p) => p.key)).toEqual(['alpha']);
    expect(setup.providerFor('https://a.test/v1', shown)).toBe('alpha');
    expect(setup.apiTypeFor('https://a.test/v1', shown)).toBe('anthropic-messages');
    for (const edited of ['https://a.test/v1/', 'https://a.test', 'https://b.test/v1', '']) {
      expect(setup.providerFor(edited, shown)).toBe('openai');
      expect(setup.apiTypeFor(edited, shown)).toBe('openai-completions');
    }
  });

  it('builds the model list request of each dialect', () => {
    const anthropic = setup.modelListRequest('https://a.test/', 'k1', 'anthropic-messages');
    expect(anthropic.url).toBe('https://a.test/v1/models');
    expect(anthropic.headers).toEqual({ 'Content-Type': 'application/json', 'anthropic-version': '2023-06-01', 'x-api-key': 'k1' });
    expect(anthropic.pick({ data: [{ id: 'c' }, { id: 'a' }] })).toEqual(['c', 'a']);
    expect(setup.modelListRequest('https://a.test/v1', 'k1', 'anthropic-messages').url).toBe('https://a.test/v1/models');

    const gemini = setup.modelListRequest('https://g.test/v1beta', 'k&2', 'google-generative-ai');
    expect(gemini.url).toBe('https://g.test/v1beta/models?key=k%262');
    expect(gemini.pick({ models: [{ name: 'models/gemini-x' }] })).toEqual(['gemini-x']);

    const openai = setup.modelListRequest('https://o.test/v1/chat/completions', 'sk', 'openai-completions');
    expect(openai.url).toBe('https://o.test/v1/models');
    expect(openai.headers.Authorization).toBe('Bearer sk');
  });

  it('sorts names by code unit and drops empty ones', async () => {
    const fetchImpl = vi.fn(async () => ({ ok: true, status: 200, json: async () => ({ data: [{ id: 'b' }, { id: '' }, { id: 'B' }, {}, { id: 'a' }] }) }));
    expect(await setup.fetchModelList('https://o.test/v1', 'k', 'openai-completions', fetchImpl)).toEqual(['B', 'a', 'b']);
  });

  it('classes fetch failures', async () => {
    for (const message of ['HTTP 403', 'HTTP 404', 'HTTP 405', 'timeout', 'Failed to fetch']) {
      expect(setup.fetchErrorClass(message)).toBe('notSupported');
    }
    for (const message of ['HTTP 500', 'HTTP 401', 'Unexpected token < in JSON']) {
      expect(setup.fetchErrorClass(message)).toBe('failed');
    }
    const notFound = vi.fn(async () => ({ ok: false, status: 404, json: async () => ({}) }));
    await expect(setup.fetchModelList('https://o.test', 'k', 'x', notFound)).rejects.toThrow('HTTP 404');
  });

  it('takes only absolute URLs for the custom gateway', () => {
    expect(setup.isAbsoluteUrl('http://10.0.0.5:8642')).toBe(true);
    expect(setup.isAbsoluteUrl('https://hermes.example.test')).toBe(true);
    for (const bad of ['10.0.0.5:8642', '127.0.0.1', 'hermes:8642/x y', '']) expect(setup.isAbsoluteUrl(bad)).toBe(false);
  });
});

describe('the wizard', () => {
  function show() {
    const el = setup.render();
    document.body.appendChild(el);
    return el;
  }
  const phaseOf = (el) => el.querySelector('.hs-phase-active .hs-phase-label')?.textContent;

  it('opens on the gateway phase for an installed, configured Hermes with the gateway down', async () => {
    await load({ check_python: PYTHON, check_hermes: { installed: true, version: '0.8.0', configExists: true, gatewayRunning: false } });
    const el = show();
    expect(phaseOf(el)).toBe('环境检测');
    await until(() => phaseOf(el) === '启动 Gateway');
    // Earlier phases are clickable and change only the display.
    const calls = backend.calls.length;
    el.querySelector('[data-hs-phase="detect"]').click();
    expect(phaseOf(el)).toBe('环境检测');
    expect(el.textContent).toContain('Hermes 已安装 (0.8.0)');
    expect(el.textContent).toContain('未检测到 uv(将自动安装)');
    expect(backend.calls.length).toBe(calls);
  });

  it('installs with live log and progress, shows a failure as text and retries afresh', async () => {
    let attempt = 0;
    let finish;
    await load({
      check_python: PYTHON,
      check_hermes: NOT_INSTALLED,
      install_hermes: () =>
        new Promise((resolve, reject) => {
          attempt += 1;
          finish = { resolve, reject };
        }),
    });
    const el = show();
    await until(() => el.querySelector('[data-hs-action="install"]'));
    el.querySelector('[data-hs-action="install"]').click();
    await until(() => finish);
    expect(el.querySelector('[data-hs-action="install"]').disabled).toBe(true);
    backend.emit('hermes-install-log', '<img src=x onerror=alert(1)> 下载');
    backend.emit('hermes-install-progress', 42);
    expect(el.querySelector('.hs-log').textContent).toContain('<img src=x onerror=alert(1)> 下载');
    expect(el.querySelector('.hs-log img')).toBeNull();
    expect(el.querySelector('.hs-progress-bar').style.width).toBe('42%');
    backend.emit('hermes-install-progress', 'lots');
    expect(el.querySelector('.hs-progress-bar').style.width).toBe('0%');
    expect(el.querySelector('.hs-progress-pct').textContent).toBe('0%');

    finish.reject('uv 下载失败 (HTTP 404 Not Found)');
    await until(() => el.querySelector('.hs-alert'));
    expect(el.querySelector('.hs-alert-text').textContent).toBe('uv 下载失败 (HTTP 404 Not Found)');
    expect(el.querySelector('.hs-log').textContent).toContain('❌ 安装失败: uv 下载失败 (HTTP 404 Not Found)');
    expect(el.querySelector('.hs-progress-failed')).not.toBeNull();
    const retry = el.querySelector('[data-hs-action="install"]');
    expect(retry.textContent).toBe('重试');

    finish = null;
    retry.click();
    await until(() => finish);
    expect(attempt).toBe(2);
    expect(el.querySelector('.hs-log').textContent).toBe('');
    expect(el.querySelector('.hs-alert')).toBeNull();
    finish.resolve('Hermes Agent v0.8.0');
    await until(() => phaseOf(el) === '配置模型');
    expect(backend.calls.find((c) => c.cmd === 'install_hermes').args).toEqual({ method: 'uv-tool', extras: [] });
  });

  it('refuses a custom address without a scheme before any call, and a non-JSON health as no response', async () => {
    await load({
      check_python: PYTHON,
      check_hermes: NOT_INSTALLED,
      hermes_set_gateway_url: ({ url }) => `Gateway URL 已设置: ${url}`,
      hermes_health_check: null,
    });
    const el = show();
    await until(() => el.querySelector('[data-hs-mode="custom"]'));
    el.querySelector('[data-hs-mode="custom"]').click();
    el.querySelector('#hs-custom-url').value = '10.0.0.5:8642';
    el.querySelector('[data-hs-action="connect"]').click();
    expect(el.querySelector('.hs-alert-text').textContent).toBe('URL 格式无效');
    expect(backend.count('hermes_set_gateway_url')).toBe(0);

    el.querySelector('#hs-custom-url').value = '  http://10.0.0.5:8642  ';
    el.querySelector('[data-hs-action="connect"]').click();
    await until(() => backend.count('hermes_health_check') === 1 && !el.querySelector('[data-hs-action="connect"]').disabled);
    expect(backend.calls.find((c) => c.cmd === 'hermes_set_gateway_url').args).toEqual({ url: 'http://10.0.0.5:8642' });
    expect(el.querySelector('.hs-alert-text').textContent).toBe('连接失败: 连接超时或无响应');
  });
});
