// @vitest-environment jsdom
// The Hermes dashboard: its choices without the page (apply target of each connect mode, preset
// match and provider, the model the cards name, the terminal commands per system and their package
// source against the backend's), and the page against a stand-in backend: first load and form
// fill, gateway start/stop/restart messages, the model block's save and fetch, the connect block,
// the two events, outside text shown as text, and the clean-up when the page leaves.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, trackSubscriptions, useChineseLocale } from './support/page-env.js';

let dash;
let backend;

async function load(answers) {
  backend = installFakeBackend(answers);
  await freshI18n();
  dash = await import('../../web/pages/hermes/dashboard.js');
}

const until = async (check, limit = 15_000) => {
  const end = Date.now() + limit;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
};

const RUNNING = { installed: true, configExists: true, gatewayRunning: true, gatewayPort: 8650, version: '0.8.0', model: 'state-model' };
const STOPPED = { ...RUNNING, gatewayRunning: false };
const CONFIG = { base_url: 'https://relay.test/v1', api_key: 'sk-abc', model: 'cfg-model' };

function show() {
  const el = dash.render();
  document.body.appendChild(el);
  return el;
}
const cardTexts = (el) => [...el.querySelectorAll('.hd-card-text')].map((n) => n.textContent);
const click = (el, sel) => el.querySelector(sel).click();

beforeEach(() => {
  useChineseLocale();
});

afterEach(() => {
  dash?.cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

describe('choices without the page', () => {
  beforeEach(() => load({}));

  it('computes what Apply sends in each connect mode', () => {
    const withContainers = { docker: { available: true, version: '27', hermesContainers: [{ name: 'h' }] } };
    const noContainers = { docker: { available: true, version: '27' } };
    const cases = [
      ['local', '', null, { url: null }],
      ['local', 'http://x:1', withContainers, { url: null }],
      ['docker', '', noContainers, { url: null }],
      ['docker', 'http://x:1', withContainers, { warn: 'dashDockerUseCustom' }],
      ['custom', '  http://10.0.0.2:8642/  ', null, { url: 'http://10.0.0.2:8642/' }],
      ['custom', '   ', null, { warn: 'dashNeedGatewayUrl' }],
      ['custom', '', withContainers, { warn: 'dashNeedGatewayUrl' }],
    ];
    for (const [mode, url, env, want] of cases) expect(dash.connectTarget(mode, url, env), `${mode} ${url}`).toEqual(want);
  });

  it('matches a preset by its exact base URL; anything else saves as "custom"', () => {
    const presets = [
      { key: 'alpha', baseUrl: 'https://a.test/v1', api: 'anthropic-messages' },
      { key: 'beta', baseUrl: 'https://b.test/v1' },
      { key: 'gamma', baseUrl: 'https://c.test/v1', hidden: true },
    ];
    const shown = dash.visiblePresets(presets);
    expect(dash.providerForBase('https://a.test/v1', shown)).toBe('alpha');
    expect(dash.apiTypeForBase('https://a.test/v1', shown)).toBe('anthropic-messages');
    expect(dash.apiTypeForBase('https://b.test/v1', shown)).toBe('openai-completions');
    for (const other of ['https://a.test/v1/', 'https://c.test/v1', '', 'https://relay.test/v1']) {
      expect(dash.providerForBase(other, shown)).toBe('custom');
      expect(dash.apiTypeForBase(other, shown)).toBe('openai-completions');
    }
  });

  it('names the first non-empty model of form, configuration, health and check', () => {
    const cases = [
      [{ form: { model: 'f' }, config: { model: 'c' }, health: { model: 'h' }, hermes: { model: 's' } }, 'f'],
      [{ form: { model: '  ' }, config: { model: 'c' }, health: { model: 'h' }, hermes: { model: 's' } }, 'c'],
      [{ form: { model: '' }, config: null, health: { model: 'h' }, hermes: { model: 's' } }, 'h'],
      [{ form: { model: '' }, config: {}, health: null, hermes: { model: 's' } }, 's'],
      [{ form: { model: '' }, config: null, health: null, hermes: null }, ''],
    ];
    for (const [input, want] of cases) expect(dash.currentModel(input)).toBe(want);
  });

  it('opens the Hermes home with the command of each system', () => {
    const config = (os) => dash.terminalCommands(os).find(([label]) => label === 'cliConfig')[2];
    expect(config('linux')).toBe('xdg-open ~/.hermes');
    expect(config('mac')).toBe('open ~/.hermes');
    expect(config('windows')).toBe('explorer %USERPROFILE%\\.hermes');
    expect(dash.terminalCommands('linux').map(([label]) => label)).toEqual([
      'cliChat', 'cliDoctor', 'cliVersion', 'cliGwStart', 'cliGwStop', 'cliUpgrade', 'cliUninstall', 'cliConfig',
    ]);
  });

  it('upgrades from the package source the backend installs from', () => {
    const source = readFileSync(join(process.cwd(), 'src/commands/hermes/install.cpp'), 'utf8');
    const backendSource = /kHermesSource\s*=\s*"([^"]+)"/.exec(source)?.[1];
    expect(backendSource).toBeTruthy();
    expect(dash.HERMES_PACKAGE_SOURCE).toBe(backendSource);
    const upgrade = dash.terminalCommands('linux').find(([label]) => label === 'cliUpgrade')[2];
    expect(upgrade).toBe(`uv tool install --reinstall "hermes-agent @ ${backendSource}" --python 3.11`);
  });

  it('drops a leading "Error:" from failure texts', () => {
    expect(dash.errorText('Error:   端口被占用')).toBe('端口被占用');
    expect(dash.errorText(new Error('plain'))).toBe('plain');
    expect(dash.errorText('no Error: inside')).toBe('no Error: inside');
  });
});

describe('the page', () => {
  it('shows placeholders first, then the cards and the form filled from the configuration', async () => {
    let answer;
    await load({
      check_hermes: () => new Promise((resolve) => (answer = resolve)),
      hermes_health_check: { status: 'ok', model: 'health-model' },
      hermes_read_config: CONFIG,
    });
    const el = show();
    expect(el.querySelectorAll('.stat-card .skeleton').length).toBeGreaterThan(0);
    await until(() => answer);
    answer(RUNNING);
    await until(() => el.querySelector('.hd-cards .hd-card-text'));
    expect(cardTexts(el)).toEqual(['运行中', 'cfg-model', '0.8.0', 'http://127.0.0.1:8650']);
    // The model block starts collapsed and keeps typed values across toggles.
    expect(el.querySelector('#hd-base-url')).toBeNull();
    click(el, '[data-hd="toggle-model"]');
    expect(el.querySelector('#hd-base-url').value).toBe('https://relay.test/v1');
    expect(el.querySelector('#hd-api-key').value).toBe('sk-abc');
    el.querySelector('#hd-model').value = 'typed-model';
    click(el, '[data-hd="toggle-model"]');
    click(el, '[data-hd="toggle-model"]');
    expect(el.querySelector('#hd-model').value).toBe('typed-model');
    expect(cardTexts(el)[1]).toBe('typed-model');
  });

  it('reads defaults when the check fails and skips the other reads', async () => {
    await load({ check_hermes: () => Promise.reject('boom'), hermes_read_config: CONFIG, hermes_health_check: {} });
    const el = show();
    await until(() => el.querySelector('.hd-card-text'));
    expect(cardTexts(el)).toEqual(['已停止', '未配置模型', '-', 'http://127.0.0.1:8642']);
    expect(backend.count('hermes_read_config')).toBe(0);
    expect(backend.count('hermes_health_check')).toBe(0);
  });

  it('starts the gateway, naming an empty reply "Gateway 已启动", and reads the state afresh', async () => {
    let running = false;
    await load({
      check_hermes: () => (running ? RUNNING : STOPPED),
      hermes_read_config: CONFIG,
      hermes_health_check: {},
      hermes_gateway_action: ({ action }) => {
        running = action === 'start';
        return '';
      },
    });
    const el = show();
    await until(() => el.querySelector('[data-hd="start"]'));
    click(el, '[data-hd="start"]');
    expect(el.querySelector('[data-hd="start"]').disabled).toBe(true);
    expect(el.querySelector('[data-hd="start"]').textContent).toBe('正在启动...');
    await until(() => el.querySelector('[data-hd="stop"]'));
    expect(el.querySelector('.hd-gateway-msg').textContent).toBe('Gateway 已启动');
    expect(el.querySelector('.hd-gateway-msg').classList).toContain('hd-msg-ok');
    expect(cardTexts(el)[0]).toBe('运行中');
  });

  it('shows a failed stop in red without "Error:" and restarts with stop, pause, start', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const actions = [];
    await load({
      check_hermes: RUNNING,
      hermes_read_config: CONFIG,
      hermes_health_check: {},
      hermes_gateway_action: ({ action }) => {
        actions.push(action);
        if (actions.length === 1) return Promise.reject('Error: kill failed');
        if (action === 'stop') return Promise.reject('not running');
        return 'started';
      },
    });
    const el = show();
    await until(() => el.querySelector('[data-hd="stop"]'));
    click(el, '[data-hd="stop"]');
    await until(() => el.querySelector('.hd-gateway-msg.hd-msg-err'));
    expect(el.querySelector('.hd-gateway-msg').textContent).toBe('kill failed');

    await until(() => !el.querySelector('[data-hd="restart"]').disabled);
    click(el, '[data-hd="restart"]');
    expect(el.querySelector('[data-hd="restart"]').textContent).toBe('重启中...');
    await until(() => actions.length === 2);
    await vi.advanceTimersByTimeAsync(dash.RESTART_PAUSE_MS - 100);
    expect(actions).toEqual(['stop', 'stop']);
    await vi.advanceTimersByTimeAsync(200);
    await until(() => actions.length === 3);
    expect(actions).toEqual(['stop', 'stop', 'start']);
    // A restart reports only errors: the failed stop inside it is not one.
    await until(() => !el.querySelector('[data-hd="restart"]').disabled);
    expect(el.querySelector('.hd-gateway-msg').hidden).toBe(true);
  });

  it('saves with the preset key or "custom", and checks key and model first', async () => {
    await load({
      check_hermes: STOPPED,
      hermes_read_config: { base_url: '', api_key: '', model: '' },
      configure_hermes: '',
    });
    const el = show();
    await until(() => el.querySelector('[data-hd="toggle-model"]'));
    click(el, '[data-hd="toggle-model"]');
    click(el, '[data-hd="save"]');
    expect(el.querySelector('.hd-config-msg').textContent).toBe('请先填写 API Key');
    el.querySelector('#hd-api-key').value = 'sk-1';
    click(el, '[data-hd="save"]');
    expect(el.querySelector('.hd-config-msg').textContent).toBe('请输入模型名');
    expect(backend.count('configure_hermes')).toBe(0);

    el.querySelector('#hd-base-url').value = 'https://unknown-relay.test/v1';
    el.querySelector('#hd-model').value = 'm1';
    click(el, '[data-hd="save"]');
    await until(() => el.querySelector('.hd-config-msg.hd-msg-ok'));
    expect(el.querySelector('.hd-config-msg').textContent).toBe('✓ 配置已保存');
    expect(backend.calls.find((c) => c.cmd === 'configure_hermes').args).toEqual({
      provider: 'custom', apiKey: 'sk-1', model: 'm1', baseUrl: 'https://unknown-relay.test/v1',
    });

    // A preset button fills its base URL, is highlighted, and its key is sent.
    const preset = dash.visiblePresets()[0];
    click(el, `[data-hd-preset="${preset.key}"]`);
    expect(el.querySelector('#hd-base-url').value).toBe(preset.baseUrl);
    expect(el.querySelector('.hd-preset-active').dataset.hdPreset).toBe(preset.key);
    backend.set('configure_hermes', () => Promise.reject('写入失败'));
    click(el, '[data-hd="save"]');
    await until(() => el.querySelector('.hd-config-msg.hd-msg-err'));
    expect(el.querySelector('.hd-config-msg').textContent).toBe('✗ 写入失败');
    expect(backend.calls.filter((c) => c.cmd === 'configure_hermes')[1].args.provider).toBe(preset.key);
  });

  it('fetches models into a drop-down whose choice fills the field', async () => {
    await load({
      check_hermes: STOPPED,
      hermes_read_config: CONFIG,
      hermes_fetch_models: ['m-a', '<b>m-b</b>'],
    });
    const el = show();
    await until(() => el.querySelector('[data-hd="toggle-model"]'));
    click(el, '[data-hd="toggle-model"]');
    click(el, '[data-hd="fetch-models"]');
    await until(() => el.querySelector('.hd-config-msg.hd-msg-ok'));
    expect(backend.calls.find((c) => c.cmd === 'hermes_fetch_models').args).toEqual({
      baseUrl: 'https://relay.test/v1', apiKey: 'sk-abc', apiType: 'openai-completions',
    });
    expect(el.querySelector('.hd-config-msg').textContent).toBe('✓ 已拉取模型列表 (2 个)');
    expect(el.querySelector('.hd-model-list').hidden).toBe(false);
    expect(el.querySelector('.hd-model-list b')).toBeNull();
    el.querySelectorAll('.hd-model-option')[1].click();
    expect(el.querySelector('#hd-model').value).toBe('<b>m-b</b>');
    expect(el.querySelector('.hd-model-list').hidden).toBe(true);
    // Focus opens it again; a click elsewhere closes it.
    el.querySelector('#hd-model').dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    expect(el.querySelector('.hd-model-list').hidden).toBe(false);
    document.body.click();
    expect(el.querySelector('.hd-model-list').hidden).toBe(true);

    el.querySelector('#hd-base-url').value = '';
    click(el, '[data-hd="fetch-models"]');
    expect(el.querySelector('.hd-config-msg').textContent).toBe('请先填写 API Base URL');
    backend.set('hermes_fetch_models', () => Promise.reject('Error: HTTP 401'));
    el.querySelector('#hd-base-url').value = 'https://relay.test/v1';
    click(el, '[data-hd="fetch-models"]');
    await until(() => el.querySelector('.hd-config-msg.hd-msg-err'));
    expect(el.querySelector('.hd-config-msg').textContent).toBe('✗ HTTP 401');
  });

  it('applies connect targets, warns without sending, and shows containers as text', async () => {
    await load({
      check_hermes: STOPPED,
      hermes_read_config: CONFIG,
      hermes_set_gateway_url: ({ url }) => `Gateway URL 已设置: ${url ?? 'http://127.0.0.1:8642'}`,
      hermes_detect_environments: {
        wsl2: { available: false },
        docker: {
          available: true,
          version: '27.1.1',
          hermesContainers: [{ id: '1', name: '<img src=x onerror=alert(1)>', image: 'hermes:1', ports: '0.0.0.0:8642->8642/tcp', status: 'Up' }],
        },
      },
    });
    const el = show();
    await until(() => el.querySelector('[data-hd="apply"]'));
    expect(el.querySelector('[data-hd-mode="docker"]')).toBeNull();

    click(el, '[data-hd-mode="custom"]');
    click(el, '[data-hd="apply"]');
    expect(el.querySelector('.hd-connect-msg').textContent).toBe('请输入 Gateway URL');
    expect(backend.count('hermes_set_gateway_url')).toBe(0);

    click(el, '[data-hd-mode="local"]');
    click(el, '[data-hd="apply"]');
    await until(() => el.querySelector('.hd-connect-msg.hd-msg-ok'));
    expect(backend.calls.find((c) => c.cmd === 'hermes_set_gateway_url').args).toEqual({ url: null });
    expect(el.querySelector('.hd-connect-msg').textContent).toBe('✓ Gateway URL 已设置: http://127.0.0.1:8642');

    click(el, '[data-hd="detect"]');
    await until(() => el.querySelector('[data-hd-mode="docker"]'));
    expect(el.querySelector('[data-hd-mode="docker"]').textContent).toBe('🐋 Docker ✅');
    click(el, '[data-hd-mode="docker"]');
    expect(el.querySelector('.hd-docker-version').textContent).toBe('Docker 27.1.1');
    expect(el.querySelector('.hd-container').textContent).toBe('🔹 <img src=x onerror=alert(1)> (hermes:1) — 0.0.0.0:8642->8642/tcp');
    expect(el.querySelector('.hd-docker img')).toBeNull();
    click(el, '[data-hd="apply"]');
    expect(el.querySelector('.hd-connect-msg').textContent).toBe('请切换到"自定义"模式并输入容器的 Gateway URL');
    expect(backend.count('hermes_set_gateway_url')).toBe(1);

    backend.set('hermes_detect_environments', () => Promise.reject('docker gone'));
    click(el, '[data-hd="detect"]');
    await until(() => el.querySelector('.hd-connect-msg.hd-msg-err'));
    expect(el.querySelector('.hd-connect-msg').textContent).toBe('探测失败: docker gone');
  });

  it('follows both events and stops following when the page leaves the document', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await load({ check_hermes: STOPPED, hermes_read_config: CONFIG, hermes_health_check: {} });
    const active = trackSubscriptions();
    const el = show();
    await until(() => el.querySelector('[data-hd="start"]') && active.size === 2);
    backend.emit('hermes-gateway-status', { running: true, port: 9000 });
    expect(el.querySelector('[data-hd="stop"]')).not.toBeNull();
    expect(cardTexts(el)[3]).toBe('http://127.0.0.1:9000');
    backend.emit('hermes-guardian-log', '<b>守护</b> 已重启 Gateway');
    expect(el.querySelector('.hd-gateway-msg').textContent).toBe('<b>守护</b> 已重启 Gateway');
    expect(el.querySelector('.hd-gateway-msg b')).toBeNull();

    // The poll replaces the state and repaints when the running flag changed (its reading may
    // come from the 30 s cache, so the second poll is the first to ask the backend again).
    const before = backend.count('check_hermes');
    await vi.advanceTimersByTimeAsync(dash.POLL_MS * 2 + 10);
    await until(() => backend.count('check_hermes') > before);
    await until(() => el.querySelector('[data-hd="start"]'));

    el.remove();
    await vi.advanceTimersByTimeAsync(dash.POLL_MS);
    expect(active.size).toBe(0);
    const after = backend.count('check_hermes');
    await vi.advanceTimersByTimeAsync(dash.POLL_MS * 3);
    expect(backend.count('check_hermes')).toBe(after);
  });

  it('copies a terminal command and shows a check for a moment', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await load({ check_hermes: STOPPED, hermes_read_config: CONFIG });
    const el = show();
    await until(() => el.querySelector('[data-hd-copy="2"]'));
    click(el, '[data-hd-copy="2"]');
    await until(() => el.querySelector('[data-hd-copy="2"]').classList.contains('hd-copied'));
    expect(writeText).toHaveBeenCalledWith('hermes version');
    await vi.advanceTimersByTimeAsync(dash.COPY_FLASH_MS + 10);
    expect(el.querySelector('[data-hd-copy="2"]').classList.contains('hd-copied')).toBe(false);
  });
});
