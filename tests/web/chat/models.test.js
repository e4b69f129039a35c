// The live chat's model list: models of openclaw.json, the choice with its fallbacks, the 8 s
// limit on reading the configuration, and switching the session's model with "/model".
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from '../support/fake-backend.js';

const fx = vi.hoisted(() => ({ client: {}, toasts: [] }));
vi.mock('../../../web/shell/ws-client.js', () => ({ wsClient: fx.client, uuid: () => 'uuid' }));
vi.mock('../../../web/shell/i18n.js', () => ({
  t: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key),
}));
vi.mock('../../../web/shell/toast.js', () => ({ toast: (message, kind) => fx.toasts.push([kind, message]) }));

const STORED = 'tavlin-community-chat-selected-model';
const CONFIG = {
  agents: { defaults: { model: { primary: 'acme/large' } } },
  models: {
    providers: {
      acme: { models: [{ id: 'large' }, { id: 'small' }] },
      local: { models: ['llama3', { name: 'no id' }, 42] },
    },
  },
};

let models;
let backend;

beforeEach(async () => {
  localStorage.clear();
  fx.toasts.length = 0;
  Object.assign(fx.client, { gatewayReady: true, chatSend: vi.fn(async () => ({ runId: 'r', status: 'started' })) });
  backend = installFakeBackend({ read_openclaw_config: CONFIG });
  vi.resetModules();
  models = await import('../../../web/pages/chat/models.js');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the list from openclaw.json', () => {
  it.each([
    ['the primary model first, then every provider model once', CONFIG, 'acme/large', ['acme/large', 'acme/small', 'local/llama3']],
    ['a primary model given as a text', { agents: { defaults: { model: 'p/m' } } }, 'p/m', ['p/m']],
    ['no primary model', { models: { providers: { a: { models: ['x'] }, b: {} } } }, '', ['a/x']],
    ['a primary model outside the providers', { agents: { defaults: { model: { primary: 'z/z' } } }, models: CONFIG.models }, 'z/z', ['z/z', 'acme/large', 'acme/small', 'local/llama3']],
    ['nothing configured', {}, '', []],
    ['no configuration', null, '', []],
  ])('%s', (name, config, primary, list) => {
    expect(models.modelsFromConfig(config)).toEqual({ primary, models: list });
  });

  it.each([
    ['a stored model that is listed', 'acme/small', 'acme/small'],
    ['a stored model that is no longer configured falls back to the primary', 'gone/model', 'acme/large'],
    ['nothing stored', null, 'acme/large'],
  ])('choice: %s', (name, stored, chosen) => {
    expect(models.pickModel(['acme/large', 'acme/small'], stored, 'acme/large')).toBe(chosen);
  });

  it('without a primary model the first one is chosen; an empty list gives none', () => {
    expect(models.pickModel(['a/x', 'b/y'], 'gone', '')).toBe('a/x');
    expect(models.pickModel([], 'gone', '')).toBe('');
  });
});

function makePage(sessionKey = 'agent:main:main') {
  const modelSelect = document.createElement('select');
  const page = { state: { sessionKey }, els: { modelSelect } };
  page.picker = models.createModelPicker(page);
  return page;
}

const options = (select) => [...select.options].map((o) => [o.value, o.textContent]);

describe('loading the list', () => {
  it('fills the list, marks the primary model and keeps the stored choice', async () => {
    localStorage.setItem(STORED, 'acme/small');
    const page = makePage();
    expect(await page.picker.loadModels()).toBe(true);
    const select = page.els.modelSelect;
    expect(options(select)).toEqual([
      ['acme/large', 'acme/largepages.chat.primary_model_suffix'],
      ['acme/small', 'acme/small'],
      ['local/llama3', 'local/llama3'],
    ]);
    expect([select.value, select.disabled, select.title]).toEqual(['acme/small', false, 'pages.chat.switch_model_to {"model":"acme/small"}']);
    expect(page.state).toMatchObject({ primaryModel: 'acme/large', selectedModel: 'acme/small' });
    expect(fx.toasts).toEqual([]);
  });

  it('reads the configuration afresh each time', async () => {
    const page = makePage();
    await page.picker.loadModels();
    backend.set('read_openclaw_config', { agents: { defaults: { model: { primary: 'new/one' } } } });
    await page.picker.loadModels({ notify: true });
    expect(backend.count('read_openclaw_config')).toBe(2);
    expect(options(page.els.modelSelect).map(([value]) => value)).toEqual(['new/one']);
    expect(fx.toasts).toEqual([['success', 'pages.chat.toast_models_refreshed {"count":1}']]);
  });

  it('with no models at all shows one disabled entry', async () => {
    backend.set('read_openclaw_config', { gateway: {} });
    const page = makePage();
    await page.picker.loadModels();
    const select = page.els.modelSelect;
    expect(options(select)).toEqual([['', 'pages.chat.no_models']]);
    expect([select.disabled, select.title]).toEqual([true, 'pages.chat.no_models_hint']);
  });

  it('gives up after 8 s, empties the list and tells the refresh button', async () => {
    vi.useFakeTimers();
    backend.set('read_openclaw_config', () => new Promise(() => {}));
    const page = makePage();
    page.state.models = ['stale/model'];
    const loading = page.picker.loadModels({ notify: true });
    const select = page.els.modelSelect;
    expect(options(select)).toEqual([['', 'pages.chat.loading_models']]);
    expect(select.disabled).toBe(true);

    await vi.advanceTimersByTimeAsync(7_999);
    expect(options(select)).toEqual([['', 'pages.chat.loading_models']]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await loading).toBe(false);
    const failure = 'pages.chat.toast_models_failed {"error":"pages.chat.error_config_timeout"}';
    expect(options(select)).toEqual([['', failure]]);
    expect([select.disabled, select.title]).toEqual([true, failure]);
    expect(page.state.models).toEqual([]);
    expect(fx.toasts).toEqual([['error', failure]]);
  });

  it('a failed read on render shows the failure in the list without a toast', async () => {
    backend.set('read_openclaw_config', () => Promise.reject('读取配置失败: 权限不足'));
    const page = makePage();
    await page.picker.loadModels();
    expect(options(page.els.modelSelect)).toEqual([['', 'pages.chat.toast_models_failed {"error":"读取配置失败: 权限不足"}']]);
    expect(fx.toasts).toEqual([]);
  });
});

describe('choosing a model', () => {
  it('stores the choice and sends "/model" to the current session', async () => {
    const page = makePage('agent:coder:review');
    await page.picker.loadModels();
    let disabledWhileSending;
    fx.client.chatSend.mockImplementationOnce(async () => {
      disabledWhileSending = page.els.modelSelect.disabled;
    });
    expect(await page.picker.chooseModel('local/llama3')).toBe(true);
    expect(localStorage.getItem(STORED)).toBe('local/llama3');
    expect(fx.client.chatSend).toHaveBeenCalledWith('agent:coder:review', '/model local/llama3');
    expect(disabledWhileSending).toBe(true);
    expect(page.els.modelSelect.disabled).toBe(false);
    expect(fx.toasts).toEqual([['success', 'pages.chat.toast_model_switched {"model":"local/llama3"}']]);
  });

  it.each([
    ['no model', '', true, 'agent:main:main', 'pages.chat.toast_select_model_first'],
    ['a client that is not ready', 'acme/small', false, 'agent:main:main', 'pages.chat.toast_gw_not_ready'],
    ['no session', 'acme/small', true, '', 'pages.chat.toast_gw_not_ready'],
  ])('with %s it only warns', async (name, model, ready, sessionKey, warning) => {
    localStorage.setItem(STORED, 'acme/large');
    fx.client.gatewayReady = ready;
    const page = makePage(sessionKey);
    expect(await page.picker.chooseModel(model)).toBe(false);
    expect(fx.client.chatSend).not.toHaveBeenCalled();
    expect(fx.toasts).toEqual([['warning', warning]]);
    expect(localStorage.getItem(STORED)).toBe(model || null);
  });

  it('a failed switch tells why and enables the list again', async () => {
    const page = makePage();
    await page.picker.loadModels();
    fx.client.chatSend.mockRejectedValueOnce(new Error('请求超时'));
    expect(await page.picker.chooseModel('acme/small')).toBe(false);
    expect(fx.toasts).toEqual([['error', 'pages.chat.toast_model_switch_failed {"error":"请求超时"}']]);
    expect(page.els.modelSelect.disabled).toBe(false);
    expect(page.state.modelSwitching).toBe(false);
  });
});
