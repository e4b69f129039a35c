// The live chat's model list: the primary model and every provider model of openclaw.json, the
// user's choice kept in local storage, and switching the current session's model by sending
// "/model <id>" as a chat message.
//
// `createModelPicker(page)` works on the chat page through this object:
//   state     the page's state; reads `sessionKey`, keeps `models`, `primaryModel`,
//             `selectedModel` and `modelSwitching`
//   client    the gateway client (default: the shared one)
//   els       {modelSelect}: the <select> in the page header (optional)
import { api, invalidate, withTimeout } from '../../shell/api.js';
import { t } from '../../shell/i18n.js';
import { toast } from '../../shell/toast.js';
import { wsClient } from '../../shell/ws-client.js';
import { SELECTED_MODEL_KEY, readText, writeText } from './stored-values.js';

export const CONFIG_TIMEOUT_MS = 8_000;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const errorText = (err) => String(err?.message ?? err ?? '');

// {primary, models}: the primary model first, then "<provider>/<id>" of every configured model
// in the configuration's order, each once.
export function modelsFromConfig(config) {
  const model = config?.agents?.defaults?.model;
  const primaryValue = isObject(model) ? model.primary : model;
  const primary = typeof primaryValue === 'string' ? primaryValue.trim() : '';
  const models = [];
  const add = (id) => {
    if (id && !models.includes(id)) models.push(id);
  };
  add(primary);
  const providers = config?.models?.providers;
  if (isObject(providers)) {
    for (const [provider, entry] of Object.entries(providers)) {
      if (!Array.isArray(entry?.models)) continue;
      for (const item of entry.models) {
        const id = typeof item === 'string' ? item : isObject(item) && typeof item.id === 'string' ? item.id : '';
        if (id) add(`${provider}/${id}`);
      }
    }
  }
  return { primary, models };
}

// The stored choice when it is still listed, else the primary model, else the first one.
export function pickModel(models, stored, primary) {
  const list = Array.isArray(models) ? models : [];
  if (stored && list.includes(stored)) return stored;
  if (primary && list.includes(primary)) return primary;
  return list[0] ?? '';
}

// openclaw.json read fresh (the cached answer is dropped first), given up after 8 s.
export function readConfigFresh() {
  invalidate('read_openclaw_config');
  return withTimeout(api.readOpenclawConfig(), CONFIG_TIMEOUT_MS, t('pages.chat.error_config_timeout'));
}

function fillSelect(select, state, failure) {
  if (!select) return;
  const doc = select.ownerDocument;
  if (state.models.length === 0) {
    const option = doc.createElement('option');
    option.value = '';
    option.textContent = failure || t('pages.chat.no_models');
    select.replaceChildren(option);
    select.title = failure || t('pages.chat.no_models_hint');
    select.disabled = true;
    return;
  }
  const suffix = t('pages.chat.primary_model_suffix');
  select.replaceChildren(
    ...state.models.map((model) => new Option(model === state.primaryModel ? `${model}${suffix}` : model, model)),
  );
  select.value = state.selectedModel;
  select.disabled = !!state.modelSwitching;
  updateSelectTitle(select, state);
}

function updateSelectTitle(select, state) {
  if (!select || state.models.length === 0) return;
  select.title = state.selectedModel
    ? t('pages.chat.switch_model_to', { model: state.selectedModel })
    : t('pages.chat.switch_model');
}

export function createModelPicker(page) {
  const state = page.state;
  state.models ??= [];
  state.primaryModel ??= '';
  state.selectedModel ??= '';
  state.modelSwitching ??= false;
  const client = () => page.client ?? wsClient;
  const select = () => page.els?.modelSelect ?? null;
  let loadSeq = 0;

  // Loads the list; `notify` (the refresh button) adds the success or error toast.
  async function loadModels({ notify = false } = {}) {
    const seq = ++loadSeq;
    const el = select();
    if (el) {
      const option = el.ownerDocument.createElement('option');
      option.value = '';
      option.textContent = t('pages.chat.loading_models');
      el.replaceChildren(option);
      el.disabled = true;
    }
    let failure = '';
    try {
      const { primary, models } = modelsFromConfig(await readConfigFresh());
      if (seq !== loadSeq) return false;
      state.models = models;
      state.primaryModel = primary;
      state.selectedModel = pickModel(models, readText(SELECTED_MODEL_KEY), primary);
    } catch (err) {
      if (seq !== loadSeq) return false;
      state.models = [];
      state.primaryModel = '';
      state.selectedModel = '';
      failure = t('pages.chat.toast_models_failed', { error: errorText(err) });
    }
    fillSelect(select(), state, failure);
    if (failure) {
      if (notify) toast(failure, 'error');
      return false;
    }
    if (notify) toast(t('pages.chat.toast_models_refreshed', { count: state.models.length }), 'success');
    return true;
  }

  // The user picked `model` in the list.
  async function chooseModel(model) {
    const chosen = String(model ?? '');
    writeText(SELECTED_MODEL_KEY, chosen);
    state.selectedModel = chosen;
    updateSelectTitle(select(), state);
    if (!chosen) {
      toast(t('pages.chat.toast_select_model_first'), 'warning');
      return false;
    }
    const gw = client();
    if (!gw.gatewayReady || !state.sessionKey) {
      toast(t('pages.chat.toast_gw_not_ready'), 'warning');
      return false;
    }
    state.modelSwitching = true;
    const el = select();
    if (el) el.disabled = true;
    try {
      await gw.chatSend(state.sessionKey, `/model ${chosen}`);
      toast(t('pages.chat.toast_model_switched', { model: chosen }), 'success');
      return true;
    } catch (err) {
      toast(t('pages.chat.toast_model_switch_failed', { error: errorText(err) }), 'error');
      return false;
    } finally {
      state.modelSwitching = false;
      const current = select();
      if (current) current.disabled = state.models.length === 0;
    }
  }

  return { loadModels, chooseModel };
}
