// The assistant's settings dialog: four tabs (model, tool permissions, persona, knowledge) over a
// copy of the settings record that only "save" writes. Every value from storage, the OpenClaw
// files or a provider enters the markup escaped.
import { escapeMarkup as esc } from './escape.js';
import { t } from '../shell/i18n.js';
import { showContentModal } from '../shell/modal.js';
import { toast } from '../shell/toast.js';
import { apiTypeOptions, providerPresets, resolvePresetChoice } from './model-presets.js';
import {
  AUTO_ROUND_CHOICES,
  PERSONA_FILES,
  SOUL_DEFAULT,
  SOUL_OPENCLAW_PREFIX,
  assistantDisplayName,
  clearLoadedPersona,
  getLoadedPersona,
  importOpenClawProviders,
  isOpenclawSoul,
  loadAssistantSettings,
  loadPersona,
  normalizeApiType,
  saveAssistantSettings,
  scanPersonaAgents,
} from './assistant-settings.js';
import '../styles/assistant-settings.css';

const tx = (key, params) => t(`pages.assistant.${key}`, params);
const DIALOG_WIDTH = 680;
const TABS = ['api', 'tools', 'persona', 'knowledge'];

const BASE_PLACEHOLDERS = Object.freeze({
  'openai-completions': 'http://127.0.0.1:11434/v1',
  'openai-responses': 'https://api.openai.com/v1',
  'anthropic-messages': 'https://api.anthropic.com',
  'google-gemini': 'https://generativelanguage.googleapis.com/v1beta',
  ollama: 'http://127.0.0.1:11434',
});
const TYPE_TEXT_KEYS = Object.freeze({
  'openai-completions': 'openai',
  'anthropic-messages': 'anthropic',
  'google-gemini': 'gemini',
});
// The order in which the persona card lists the files.
const CARD_FILES = Object.freeze([
  ['soul', 'SOUL.md', 'soul_file_soul'],
  ['identity', 'IDENTITY.md', 'soul_file_identity'],
  ['user', 'USER.md', 'soul_file_user'],
  ['agents', 'AGENTS.md', 'soul_file_agents'],
  ['tools', 'TOOLS.md', 'soul_file_tools'],
  ['memory', 'MEMORY.md', 'soul_file_memory'],
]);

// Sizes count characters: KB with one decimal above 1,024, else B.
export function formatSize(chars) {
  return chars > 1024 ? `${(chars / 1024).toFixed(1)} KB` : `${chars} B`;
}

const textLength = (value) => (typeof value === 'string' ? value.length : 0);

export function apiHintText(type) {
  return tx(`api_hint_${TYPE_TEXT_KEYS[normalizeApiType(type)]}`);
}

// The usual key form of each type; the OpenAI-compatible one adds a note that reads per language.
const KEY_FORMS = Object.freeze({ anthropic: 'sk-ant-...', gemini: 'AIza...' });

export function apiKeyPlaceholder(type) {
  const kind = TYPE_TEXT_KEYS[normalizeApiType(type)];
  return KEY_FORMS[kind] ?? tx(`api_key_${kind}_placeholder`);
}

// ---------------------------------------------------------------------------------------------
// Markup

function presetButtons() {
  return providerPresets
    .filter((preset) => preset.hidden !== true)
    .map((preset) => {
      const title = preset.hint || preset.desc || preset.label;
      const badge = preset.badge ? `<span class="ast-preset-badge">${esc(preset.badge)}</span>` : '';
      return `<button type="button" class="ast-preset-btn" data-preset="${esc(preset.key)}" title="${esc(title)}">${esc(preset.label)}${badge}</button>`;
    })
    .join('');
}

function apiTab(s) {
  const options = apiTypeOptions
    .map((o) => `<option value="${esc(o.value)}"${o.value === s.apiType ? ' selected' : ''}>${esc(o.label)}</option>`)
    .join('');
  return `
    <div class="ast-set-panel" data-panel="api">
      <div class="form-group">
        <label class="form-label">${esc(tx('config_quick_select'))}</label>
        <div class="ast-preset-row">${presetButtons()}</div>
        <div class="ast-preset-detail" hidden></div>
      </div>
      <div class="form-group">
        <label class="form-label" for="ast-base-url">${esc(tx('config_api_base_url'))}</label>
        <input id="ast-base-url" class="form-input" type="text" value="${esc(s.baseUrl)}" placeholder="${esc(BASE_PLACEHOLDERS[s.apiType])}" autocomplete="off" spellcheck="false">
      </div>
      <div class="form-group">
        <label class="form-label" for="ast-api-type">${esc(tx('config_api_type'))}</label>
        <select id="ast-api-type" class="form-input">${options}</select>
      </div>
      <div class="form-group">
        <label class="form-label" for="ast-api-key">${esc(tx('config_api_key'))}</label>
        <div class="ast-key-row">
          <input id="ast-api-key" class="form-input" type="password" value="${esc(s.apiKey)}" placeholder="${esc(apiKeyPlaceholder(s.apiType))}" autocomplete="off" spellcheck="false">
          <button type="button" class="btn btn-secondary btn-sm" id="ast-btn-test" title="${esc(tx('config_test_title'))}">${esc(tx('btn_test'))}</button>
          <button type="button" class="btn btn-secondary btn-sm" id="ast-btn-fetch" title="${esc(tx('config_fetch_title'))}">${esc(tx('btn_fetch_models'))}</button>
          <button type="button" class="btn btn-secondary btn-sm" id="ast-btn-import" title="${esc(tx('config_import_title'))}">${esc(tx('btn_import'))}</button>
        </div>
        <div id="ast-api-result" class="ast-result" aria-live="polite"></div>
      </div>
      <div class="form-group ast-model-group">
        <label class="form-label" for="ast-model">${esc(tx('config_model'))}</label>
        <input id="ast-model" class="form-input" type="text" value="${esc(s.model)}" placeholder="gpt-4o / deepseek-chat" autocomplete="off" spellcheck="false">
        <div id="ast-model-list" class="ast-model-list" hidden></div>
      </div>
      <div class="form-group">
        <label class="form-label" for="ast-temperature">${esc(tx('config_temperature'))}</label>
        <input id="ast-temperature" class="form-input ast-temperature" type="number" min="0" max="2" step="0.1" value="${esc(s.temperature)}">
      </div>
      <div id="ast-api-hint" class="form-hint">${esc(apiHintText(s.apiType))}</div>
    </div>`;
}

function toolSwitch(id, field, checked) {
  return `
    <label class="ast-tool-row" for="${id}">
      <span class="toggle-switch"><input type="checkbox" id="${id}" data-tool="${field}"${checked ? ' checked' : ''}><span class="toggle-slider"></span></span>
      <span class="ast-tool-name">${esc(tx(`config_tool_${field.toLowerCase()}`))}</span>
      <span class="ast-tool-desc">${esc(tx(`config_tool_${field.toLowerCase()}_desc`))}</span>
    </label>`;
}

function toolsTab(s) {
  const rounds = AUTO_ROUND_CHOICES.map(
    (n) => `<option value="${n}"${n === s.autoRounds ? ' selected' : ''}>${esc(tx(`config_auto_rounds_${n}`))}</option>`,
  ).join('');
  return `
    <div class="ast-set-panel" data-panel="tools" hidden>
      <div class="ast-note">${esc(tx('config_tool_hint'))}</div>
      ${toolSwitch('ast-tool-terminal', 'terminal', s.tools.terminal)}
      ${toolSwitch('ast-tool-fileops', 'fileOps', s.tools.fileOps)}
      ${toolSwitch('ast-tool-websearch', 'webSearch', s.tools.webSearch)}
      <div class="form-group ast-rounds">
        <label class="form-label" for="ast-auto-rounds">${esc(tx('config_auto_rounds_label'))} <span class="ast-muted">${esc(tx('config_auto_rounds_hint'))}</span></label>
        <select id="ast-auto-rounds" class="form-input">${rounds}</select>
        <div class="form-hint">${esc(tx('config_auto_rounds_unlimited_hint'))}</div>
      </div>
      <div class="form-hint">${esc(tx('config_tool_always_hint'))}</div>
    </div>`;
}

function personaTab(s) {
  const openclaw = isOpenclawSoul(s);
  return `
    <div class="ast-set-panel" data-panel="persona" hidden>
      <div class="form-group">
        <label class="form-label">${esc(tx('soul_source_label'))}</label>
        <div class="ast-soul-sources">
          <label class="form-checkbox"><input type="radio" name="ast-soul-source" value="default"${openclaw ? '' : ' checked'}> ${esc(tx('soul_source_default'))}</label>
          <label class="form-checkbox"><input type="radio" name="ast-soul-source" value="openclaw"${openclaw ? ' checked' : ''}> ${esc(tx('soul_source_openclaw'))} <span class="ast-muted">${esc(tx('soul_source_openclaw_hint'))}</span></label>
        </div>
      </div>
      <div class="ast-soul-default"${openclaw ? ' hidden' : ''}>
        <div class="form-group">
          <label class="form-label" for="ast-name">${esc(tx('config_assistant_name'))}</label>
          <input id="ast-name" class="form-input" type="text" value="${esc(s.assistantName)}" placeholder="${esc(tx('default_name'))}">
        </div>
        <div class="form-group">
          <label class="form-label" for="ast-personality">${esc(tx('config_assistant_personality'))}</label>
          <textarea id="ast-personality" class="form-input" rows="3" placeholder="${esc(tx('personality_default'))}">${esc(s.assistantPersonality)}</textarea>
          <div class="form-hint">${esc(tx('config_personality_hint'))}</div>
        </div>
      </div>
      <div class="ast-soul-openclaw"${openclaw ? '' : ' hidden'}>
        <div class="form-group">
          <label class="form-label" for="ast-soul-agent">${esc(tx('soul_select_agent'))}</label>
          <div class="ast-key-row">
            <select id="ast-soul-agent" class="form-input"></select>
            <button type="button" class="btn btn-primary btn-sm" id="ast-btn-load-soul">${esc(tx('btn_load_soul'))}</button>
            <button type="button" class="btn btn-secondary btn-sm ast-icon-btn" id="ast-btn-rescan" title="${esc(tx('soul_rescan_title'))}" aria-label="${esc(tx('soul_rescan_title'))}">↻</button>
          </div>
        </div>
        <div id="ast-soul-status" class="ast-soul-status">${esc(tx('soul_select_hint'))}</div>
        <div class="form-hint">${esc(tx('soul_transplant_hint'))}</div>
      </div>
    </div>`;
}

function knowledgeTab() {
  return `
    <div class="ast-set-panel" data-panel="knowledge" hidden>
      <div class="ast-kb-head">
        <div class="ast-note">${esc(tx('config_kb_hint'))}</div>
        <button type="button" class="btn btn-secondary btn-sm" id="ast-kb-add">${esc(tx('btn_add'))}</button>
      </div>
      <div class="ast-kb-editor" hidden>
        <input id="ast-kb-name" class="form-input" type="text" placeholder="${esc(tx('config_kb_name_placeholder'))}">
        <textarea id="ast-kb-content" class="form-input" rows="6" placeholder="${esc(tx('config_kb_content_placeholder'))}"></textarea>
        <div class="ast-kb-editor-actions">
          <button type="button" class="btn btn-secondary btn-sm" id="ast-kb-cancel">${esc(t('common.cancel'))}</button>
          <button type="button" class="btn btn-primary btn-sm" id="ast-kb-save">${esc(tx('btn_save_knowledge'))}</button>
        </div>
      </div>
      <div class="ast-kb-list"></div>
      <div class="ast-kb-summary form-hint"></div>
    </div>`;
}

function dialogMarkup(s) {
  const tabs = TABS.map(
    (tab, i) =>
      `<button type="button" class="tab ast-set-tab${i === 0 ? ' active' : ''}" data-tab="${tab}" role="tab" aria-selected="${i === 0}">${esc(tx(`config_tab_${tab}`))}</button>`,
  ).join('');
  return `<div class="ast-settings"><div class="tab-bar ast-set-tabs" role="tablist">${tabs}</div>${apiTab(s)}${toolsTab(s)}${personaTab(s)}${knowledgeTab()}</div>`;
}

// ---------------------------------------------------------------------------------------------
// Behaviour

function personaCard(persona) {
  const total = PERSONA_FILES.length;
  const loaded = CARD_FILES.filter(([field]) => persona[field]).length;
  const recent = Array.isArray(persona.recentMemories) ? persona.recentMemories : [];
  const size =
    CARD_FILES.reduce((sum, [field]) => sum + textLength(persona[field]), 0) +
    recent.reduce((sum, day) => sum + textLength(day.content), 0);
  const rows = CARD_FILES.map(([field, file, key]) => {
    const present = !!persona[field];
    return `<div class="ast-soul-file${present ? ' loaded' : ' missing'}"><span class="ast-soul-mark">${present ? '✓' : '✗'}</span><span class="ast-soul-fname">${esc(file)}</span><span class="ast-soul-fdesc">${esc(tx(key))}</span><span class="ast-soul-fsize">${present ? esc(formatSize(persona[field].length)) : '—'}</span></div>`;
  });
  if (recent.length) {
    rows.push(
      `<div class="ast-soul-file loaded"><span class="ast-soul-mark">✓</span><span class="ast-soul-fname">memory/</span><span class="ast-soul-fdesc">${esc(tx('soul_file_daily_memory'))}</span><span class="ast-soul-fsize">${esc(tx('soul_files_count', { count: recent.length }))}</span></div>`,
    );
  }
  return `<div class="ast-soul-card"><div class="ast-soul-card-head">${esc(tx('soul_loaded_count', { loaded, total, size: formatSize(size) }))}</div>${rows.join('')}</div>`;
}

async function loadModelModule() {
  try {
    return await import('./assistant-model.js');
  } catch {
    return null;
  }
}

export function openSettingsDialog({ onSaved } = {}) {
  const settings = loadAssistantSettings();
  const knowledge = settings.knowledgeFiles.map((entry) => ({ ...entry }));
  const title = tx('config_title', { name: assistantDisplayName(settings) });
  const overlay = showContentModal(
    esc(title),
    dialogMarkup(settings),
    [{ id: 'ast-settings-save', label: esc(t('common.save')), className: 'btn btn-primary btn-sm' }],
    DIALOG_WIDTH,
  );
  overlay.classList.add('ast-settings-overlay');
  const $ = (selector) => overlay.querySelector(selector);
  let chosenChoice = null;
  let savedAgent = isOpenclawSoul(settings) ? settings.soulSource.slice(SOUL_OPENCLAW_PREFIX.length) : '';
  if (savedAgent === 'main') savedAgent = 'default';

  // Tabs
  overlay.querySelectorAll('.ast-set-tab').forEach((tab) => {
    tab.addEventListener('click', () => {
      overlay.querySelectorAll('.ast-set-tab').forEach((other) => {
        const active = other === tab;
        other.classList.toggle('active', active);
        other.setAttribute('aria-selected', String(active));
      });
      overlay.querySelectorAll('.ast-set-panel').forEach((panel) => {
        panel.hidden = panel.dataset.panel !== tab.dataset.tab;
      });
    });
  });

  // Model tab
  const result = $('#ast-api-result');
  const modelInput = $('#ast-model');
  const modelList = $('#ast-model-list');
  const typeSelect = $('#ast-api-type');
  const setResult = (text, kind = '') => {
    result.textContent = text;
    result.className = `ast-result${kind ? ` ${kind}` : ''}`;
  };
  const fillModelList = (ids) => {
    modelList.replaceChildren(
      ...ids.map((entry) => {
        const item = document.createElement('button');
        item.type = 'button';
        item.className = 'ast-model-item';
        item.dataset.model = entry.id;
        item.textContent = entry.label && entry.label !== entry.id ? `${entry.label} (${entry.id})` : entry.id;
        return item;
      }),
    );
  };
  const onTypeChange = () => {
    const type = typeSelect.value;
    $('#ast-api-hint').textContent = apiHintText(type);
    $('#ast-base-url').placeholder = BASE_PLACEHOLDERS[type] ?? BASE_PLACEHOLDERS['openai-completions'];
    $('#ast-api-key').placeholder =
      chosenChoice?.apiKeyPlaceholder && chosenChoice.api === type ? chosenChoice.apiKeyPlaceholder : apiKeyPlaceholder(type);
  };
  typeSelect.addEventListener('change', onTypeChange);

  const applyChoice = (presetKey, choiceKey) => {
    const choice = resolvePresetChoice(presetKey, choiceKey);
    if (!choice) return;
    chosenChoice = choice;
    overlay.querySelectorAll('.ast-preset-btn').forEach((b) => b.classList.toggle('dimmed', b.dataset.preset !== presetKey));
    $('#ast-base-url').value = choice.baseUrl || '';
    if (apiTypeOptions.some((o) => o.value === choice.api)) typeSelect.value = choice.api;
    onTypeChange();
    modelInput.value = choice.defaultModel || '';
    fillModelList((choice.defaultModels ?? []).map((m) => ({ id: m.id, label: m.name })));
    const preset = providerPresets.find((p) => p.key === presetKey);
    const detail = $('.ast-preset-detail');
    const hint = choice.groupHint || choice.hint || '';
    let html = '';
    if (hint) html += `<div class="ast-preset-hint"><strong>${esc(hint)}</strong></div>`;
    if (preset?.desc && preset.desc !== hint) html += `<div class="ast-preset-desc">${esc(preset.desc)}</div>`;
    if (Array.isArray(preset?.choices) && preset.choices.length > 1) {
      html += `<div class="ast-choice-title">${esc(tx('config_access_choice'))}</div><div class="ast-choice-row">`;
      html += preset.choices
        .map(
          (c) =>
            `<button type="button" class="ast-choice-btn${c.choiceKey === choice.choiceKey ? ' active' : ''}" data-choice="${esc(c.choiceKey)}" title="${esc(c.hint || c.label)}">${esc(c.label)}</button>`,
        )
        .join('');
      html += '</div>';
    }
    if (choice.defaultModel) html += `<div class="ast-preset-line">${esc(tx('config_prefilled_model', { model: choice.defaultModel }))}</div>`;
    if (choice.note) html += `<div class="ast-preset-line">${esc(choice.note)}</div>`;
    if (choice.signupUrl && /^https?:\/\//i.test(choice.signupUrl)) {
      html += `<a class="ast-preset-link" href="${esc(choice.signupUrl)}" target="_blank" rel="noopener noreferrer">${esc(tx('config_open_signup'))}</a>`;
    }
    detail.innerHTML = html;
    detail.hidden = html === '';
    detail.querySelectorAll('.ast-choice-btn').forEach((b) => b.addEventListener('click', () => applyChoice(presetKey, b.dataset.choice)));
  };
  overlay.querySelectorAll('.ast-preset-btn').forEach((b) => b.addEventListener('click', () => applyChoice(b.dataset.preset)));

  modelInput.addEventListener('focus', () => {
    if (modelList.children.length) modelList.hidden = false;
  });
  modelList.addEventListener('mousedown', (event) => event.preventDefault());
  modelList.addEventListener('click', (event) => {
    const item = event.target.closest('.ast-model-item');
    if (!item) return;
    modelInput.value = item.dataset.model;
    modelList.hidden = true;
  });
  overlay.addEventListener('click', (event) => {
    if (!event.target.closest('.ast-model-group')) modelList.hidden = true;
  });

  const formValues = () => ({
    baseUrl: $('#ast-base-url').value.trim(),
    apiKey: $('#ast-api-key').value.trim(),
    model: modelInput.value.trim(),
    apiType: normalizeApiType(typeSelect.value),
  });

  const runModelAction = async (button, name) => {
    const module = await loadModelModule();
    if (typeof module?.[name] !== 'function') return;
    try {
      await module[name](formValues(), {
        button,
        resultEl: result,
        setResult,
        setModels: (ids) => {
          fillModelList(ids.map((id) => ({ id })));
          if (ids.length) modelList.hidden = false;
        },
      });
    } catch (err) {
      setResult(`✗ ${err?.message ?? String(err)}`, 'error');
    }
  };
  $('#ast-btn-test').addEventListener('click', (e) => runModelAction(e.currentTarget, 'testModelConnection'));
  $('#ast-btn-fetch').addEventListener('click', (e) => runModelAction(e.currentTarget, 'fetchModelList'));

  const importButton = $('#ast-btn-import');
  importButton.addEventListener('click', async () => {
    importButton.disabled = true;
    importButton.textContent = tx('soul_scanning');
    setResult(tx('config_import_scanning'));
    try {
      const providers = await importOpenClawProviders();
      if (!providers.length) {
        setResult(tx('config_import_no_config'), 'warn');
      } else {
        setResult(tx('config_import_found', { count: providers.length }));
        const list = document.createElement('div');
        list.className = 'ast-import-list';
        for (const p of providers) {
          const row = document.createElement('button');
          row.type = 'button';
          row.className = 'ast-import-row';
          const head = document.createElement('div');
          head.className = 'ast-import-head';
          const nameEl = document.createElement('strong');
          nameEl.textContent = p.name;
          const sourceEl = document.createElement('span');
          sourceEl.className = 'ast-muted';
          sourceEl.textContent = p.source;
          head.append(nameEl, sourceEl);
          const urlEl = document.createElement('div');
          urlEl.className = 'ast-import-url';
          urlEl.textContent = p.baseUrl;
          const modelsEl = document.createElement('div');
          modelsEl.className = 'ast-muted';
          modelsEl.textContent = p.models.length
            ? tx('config_import_model_label', { models: p.models.join(', ') })
            : tx('config_import_no_models');
          row.append(head, urlEl, modelsEl);
          row.addEventListener('click', () => {
            $('#ast-base-url').value = p.baseUrl;
            $('#ast-api-key').value = p.apiKey;
            typeSelect.value = p.apiType;
            onTypeChange();
            modelInput.value = p.models[0] ?? '';
            fillModelList(p.models.map((id) => ({ id })));
            let done = tx('config_import_done', { name: p.name });
            if (p.models.length) done += tx('config_import_done_models', { count: p.models.length });
            setResult(done, 'ok');
          });
          list.appendChild(row);
        }
        result.appendChild(list);
      }
    } catch (err) {
      setResult(tx('config_import_failed', { error: err?.message ?? String(err) }), 'error');
    } finally {
      importButton.disabled = false;
      importButton.textContent = tx('btn_import');
    }
  });

  // Persona tab
  const agentSelect = $('#ast-soul-agent');
  const status = $('#ast-soul-status');
  const showPersona = (persona) => {
    status.innerHTML = personaCard(persona);
  };
  const scan = async () => {
    agentSelect.replaceChildren(new Option(tx('soul_scanning'), ''));
    agentSelect.disabled = true;
    const agents = await scanPersonaAgents();
    agentSelect.disabled = false;
    if (!agents.length) {
      agentSelect.replaceChildren(new Option(tx('soul_no_agent_found'), ''));
      return;
    }
    agentSelect.replaceChildren(
      ...agents.map((a) => {
        const option = new Option(a.hasWorkspace ? a.label : `${a.label}${tx('soul_no_workspace')}`, a.id);
        option.disabled = !a.hasWorkspace;
        return option;
      }),
    );
    const preferred = agents.find((a) => a.id === savedAgent && a.hasWorkspace) ?? agents.find((a) => a.hasWorkspace);
    agentSelect.value = preferred ? preferred.id : '';
  };
  const setSource = (source) => {
    $('.ast-soul-default').hidden = source !== 'default';
    $('.ast-soul-openclaw').hidden = source === 'default';
  };
  overlay.querySelectorAll('input[name="ast-soul-source"]').forEach((radio) => {
    radio.addEventListener('change', () => {
      setSource(radio.value);
      if (radio.value === 'openclaw') scan();
    });
  });
  $('#ast-btn-rescan').addEventListener('click', () => {
    status.textContent = tx('soul_select_hint');
    scan();
  });
  const loadButton = $('#ast-btn-load-soul');
  loadButton.addEventListener('click', async () => {
    const id = agentSelect.value;
    if (!id) {
      toast(tx('toast_select_agent'), 'warning');
      return;
    }
    loadButton.disabled = true;
    loadButton.innerHTML = `<span class="ast-spinner" aria-hidden="true"></span>${esc(tx('soul_loading'))}`;
    status.textContent = tx('soul_loading_workspace', { id });
    const persona = await loadPersona(id);
    loadButton.disabled = false;
    loadButton.textContent = tx('btn_load_soul');
    if (!persona) {
      status.innerHTML = `<div class="ast-soul-error"><strong>${esc(tx('error_soul_load_failed'))}</strong><div>${esc(tx('error_soul_workspace_missing', { id }))}</div></div>`;
      return;
    }
    savedAgent = id;
    showPersona(persona);
  });
  if (isOpenclawSoul(settings)) {
    scan().then(() => {
      const persona = getLoadedPersona();
      if (persona) showPersona(persona);
    });
  }

  // Knowledge tab
  const editor = $('.ast-kb-editor');
  const kbName = $('#ast-kb-name');
  const kbContent = $('#ast-kb-content');
  const kbSave = $('#ast-kb-save');
  let editing = -1;
  const renderKnowledge = () => {
    const list = $('.ast-kb-list');
    if (!knowledge.length) {
      list.innerHTML = `<div class="ast-kb-empty">${esc(tx('config_kb_empty'))}</div>`;
    } else {
      list.innerHTML = knowledge
        .map((entry, i) => {
          const lines = entry.content.split('\n').length;
          const toggleTitle = tx(entry.enabled ? 'config_kb_toggle_disable' : 'config_kb_toggle_enable');
          return `<div class="ast-kb-item${entry.enabled ? '' : ' disabled'}" data-index="${i}">
            <label class="toggle-switch" title="${esc(toggleTitle)}"><input type="checkbox" class="ast-kb-toggle"${entry.enabled ? ' checked' : ''}><span class="toggle-slider"></span></label>
            <div class="ast-kb-main"><div class="ast-kb-name">${esc(entry.name)}</div><div class="ast-muted">${esc(tx('config_kb_lines', { lines }))}</div></div>
            <span class="ast-muted">${esc(formatSize(entry.content.length))}</span>
            <button type="button" class="ast-kb-delete" title="${esc(t('common.delete'))}" aria-label="${esc(t('common.delete'))}">✕</button>
          </div>`;
        })
        .join('');
    }
    const enabled = knowledge.filter((e) => e.enabled);
    const size = knowledge.reduce((sum, e) => sum + e.content.length, 0);
    $('.ast-kb-summary').textContent = tx('config_kb_summary', {
      count: knowledge.length,
      enabled: enabled.length,
      size: formatSize(size),
    });
  };
  const openEditor = (index) => {
    editing = index;
    kbName.value = index >= 0 ? knowledge[index].name : '';
    kbContent.value = index >= 0 ? knowledge[index].content : '';
    kbSave.textContent = tx(index >= 0 ? 'btn_update' : 'btn_save_knowledge');
    editor.hidden = false;
    kbName.focus();
  };
  $('#ast-kb-add').addEventListener('click', () => openEditor(-1));
  $('#ast-kb-cancel').addEventListener('click', () => {
    editor.hidden = true;
    editing = -1;
  });
  kbSave.addEventListener('click', () => {
    const name = kbName.value.trim();
    const content = kbContent.value;
    if (!name) return toast(tx('toast_kb_name_required'), 'warning');
    if (!content.trim()) return toast(tx('toast_kb_content_required'), 'warning');
    if (editing >= 0) Object.assign(knowledge[editing], { name, content });
    else knowledge.push({ name, content, enabled: true });
    editor.hidden = true;
    editing = -1;
    renderKnowledge();
    return undefined;
  });
  $('.ast-kb-list').addEventListener('click', (event) => {
    const item = event.target.closest('.ast-kb-item');
    if (!item) return;
    const index = Number(item.dataset.index);
    if (event.target.closest('.ast-kb-delete')) {
      knowledge.splice(index, 1);
      renderKnowledge();
      return;
    }
    if (event.target.closest('.toggle-switch')) {
      if (event.target.classList.contains('ast-kb-toggle')) {
        knowledge[index].enabled = event.target.checked;
        renderKnowledge();
      }
      return;
    }
    openEditor(index);
  });
  renderKnowledge();

  // Save
  $('#ast-settings-save').addEventListener('click', () => {
    const openclaw = $('input[name="ast-soul-source"][value="openclaw"]').checked;
    const tools = {};
    overlay.querySelectorAll('[data-tool]').forEach((input) => {
      tools[input.dataset.tool] = input.checked;
    });
    const rounds = Number.parseInt($('#ast-auto-rounds').value, 10);
    const record = saveAssistantSettings({
      ...settings,
      baseUrl: $('#ast-base-url').value.trim(),
      apiKey: $('#ast-api-key').value.trim(),
      model: modelInput.value.trim(),
      apiType: typeSelect.value,
      temperature: $('#ast-temperature').value,
      tools,
      autoRounds: Number.isNaN(rounds) ? 0 : rounds,
      assistantName: $('#ast-name').value.trim(),
      assistantPersonality: $('#ast-personality').value.trim(),
      soulSource: openclaw ? `${SOUL_OPENCLAW_PREFIX}${agentSelect.value || 'main'}` : SOUL_DEFAULT,
      knowledgeFiles: knowledge,
    });
    if (!openclaw) clearLoadedPersona();
    overlay.close(() => {
      toast(tx('toast_settings_saved'), 'success');
      try {
        onSaved?.({ settings: record, name: assistantDisplayName(record), modelBadge: record.model || tx('config_model_unconfigured') });
      } catch (err) {
        console.warn('[assistant-settings] 保存回调失败:', err);
      }
    });
  });

  return overlay;
}
