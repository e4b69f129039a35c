// Page of the route /dreaming: the gateway's memory consolidation ("Dreaming") — its status, the
// dream diary, the switch in the memory plugin's configuration and the diary and grounded-memory
// actions. Everything goes over the page's gateway WebSocket; no backend command is called.
import '../styles/dreaming.css';
import { escapeMarkup } from '../shared/escape.js';
import { openclawFeatureAvailable } from '../shell/features.js';
import { t } from '../shell/i18n.js';
import { svgIcon } from '../shell/icons.js';
import { showConfirm } from '../shell/modal.js';
import { navigate } from '../shell/router.js';
import { toast } from '../shell/toast.js';
import { wsClient } from '../shell/ws-client.js';

export const PATCH_NOTE = 'Dreaming settings updated from Tavlin.';
const DEFAULT_PLUGIN = 'memory-core';
const DEFAULT_DIARY = 'DREAMS.md';
const ENTRIES_SHOWN = 4;
const SECTION_BODY_CHARS = 220;
const STARS = 12;

// ---------------------------------------------------------------------------------------------
// Reading the gateway's answers

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const str = (value) => (typeof value === 'string' ? value : '');
const nonEmpty = (value, fallback) => (typeof value === 'string' && value !== '' ? value : fallback);
const finite = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
// A count: a finite number rounded down and raised to 0, else the default.
const count = (value, fallback = 0) => {
  const n = finite(value);
  return n === null ? fallback : Math.max(0, Math.floor(n));
};
const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

// True for a failure that means the gateway lacks the method or feature.
export function isUnsupportedError(err) {
  const lower = errorText(err).toLowerCase();
  return ['unknown method', 'not found', 'unsupported', '不支持'].some((mark) => lower.includes(mark));
}

function entryList(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  for (const item of value) {
    if (!isObject(item)) continue;
    const snippet = str(item.snippet);
    const path = str(item.path);
    if (!snippet && !path) continue;
    const startLine = count(item.startLine, 1);
    out.push({
      snippet,
      path,
      key: nonEmpty(item.key, '') || path || snippet || `${path}:${startLine}`,
      startLine,
      endLine: count(item.endLine, 1),
      recallCount: count(item.recallCount),
      dailyCount: count(item.dailyCount),
      groundedCount: count(item.groundedCount),
      totalSignalCount: count(item.totalSignalCount),
      phaseHitCount: count(item.phaseHitCount),
      promotedAt: str(item.promotedAt),
    });
  }
  return out;
}

function phase(value) {
  const p = isObject(value) ? value : {};
  return {
    enabled: p.enabled === true,
    cron: str(p.cron),
    nextRunAtMs: finite(p.nextRunAtMs),
    limit: count(p.limit),
    lookbackDays: count(p.lookbackDays),
    minScore: finite(p.minScore),
    minPatternStrength: finite(p.minPatternStrength),
    minRecallCount: count(p.minRecallCount),
    minUniqueQueries: count(p.minUniqueQueries),
  };
}

// The status of a `doctor.memory.status` answer (its `dreaming` member when present), or null.
export function normalizeStatus(answer) {
  const source = isObject(answer) && 'dreaming' in answer ? answer.dreaming : answer;
  if (!isObject(source)) return null;
  const phases = isObject(source.phases) ? source.phases : {};
  return {
    enabled: source.enabled === true,
    timezone: str(source.timezone),
    storageMode: nonEmpty(source.storageMode, 'inline'),
    shortTermCount: count(source.shortTermCount),
    groundedSignalCount: count(source.groundedSignalCount),
    totalSignalCount: count(source.totalSignalCount),
    promotedToday: count(source.promotedToday),
    promotedTotal: count(source.promotedTotal),
    storePath: nonEmpty(source.storePath, 'MEMORY.md'),
    shortTermEntries: entryList(source.shortTermEntries),
    signalEntries: entryList(source.signalEntries),
    promotedEntries: entryList(source.promotedEntries),
    phases: { light: phase(phases.light), deep: phase(phases.deep), rem: phase(phases.rem) },
  };
}

// The earliest next run among the enabled phases that have one, or null.
export function nextRunMs(status) {
  if (!status) return null;
  const times = Object.values(status.phases)
    .filter((p) => p.enabled && p.nextRunAtMs !== null)
    .map((p) => p.nextRunAtMs);
  return times.length ? Math.min(...times) : null;
}

// The memory plugin of a gateway configuration: plugins.slots.memory, unless empty or "none".
export function memoryPluginId(config) {
  const slots = isObject(config) && isObject(config.plugins) && isObject(config.plugins.slots) ? config.plugins.slots : {};
  const slot = typeof slots.memory === 'string' ? slots.memory.trim() : '';
  return slot === '' || slot.toLowerCase() === 'none' ? DEFAULT_PLUGIN : slot;
}

// The parameters of the `config.patch` that switches dreaming of `pluginId` on or off.
export function patchParams(baseHash, pluginId, enabled, sessionKey) {
  const raw = JSON.stringify({ plugins: { entries: { [pluginId]: { config: { dreaming: { enabled } } } } } });
  const params = { baseHash, raw };
  if (sessionKey) params.sessionKey = sessionKey;
  params.note = PATCH_NOTE;
  return params;
}

// The diary's sections: {title, body, number}; a title of null means "section <number>".
export function splitDiarySections(content) {
  const textValue = String(content ?? '').replace(/\r\n/g, '\n').trim();
  if (!textValue) return [];
  const lines = textValue.split('\n');
  const heading = /^#{1,6}\s+(.*)$/;
  const sections = [];
  let current = null;
  const close = () => {
    if (!current) return;
    const body = current.lines.join('\n').trim();
    sections.push({ title: current.title, body: body || current.headingLine, number: sections.length + 1 });
  };
  for (const line of lines) {
    const m = heading.exec(line);
    if (m) {
      close();
      const title = m[1].trim();
      current = { title: title || null, headingLine: line, lines: [] };
    } else if (current) {
      current.lines.push(line);
    }
  }
  close();
  if (sections.length === 0) return [{ title: null, body: textValue, number: 1 }];
  return sections;
}

// ---------------------------------------------------------------------------------------------
// Page state

let pageEl = null;
let stopWaiting = null;
let state = null;

function freshState() {
  return {
    loading: true,
    acting: false,
    view: 'scene',
    unsupported: false,
    error: '',
    status: null,
    snapshot: null,
    pluginId: DEFAULT_PLUGIN,
    pluginSupports: null,
    blockReason: '',
    diaryPath: DEFAULT_DIARY,
    diaryContent: null,
    diarySupported: true,
    actionsSupported: true,
  };
}

const ready = () => wsClient.connected === true && wsClient.gatewayReady === true;

function dropWait() {
  if (stopWaiting) {
    const stop = stopWaiting;
    stopWaiting = null;
    try {
      stop();
    } catch {
      // already gone
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Markup

const text = (key, params) => escapeMarkup(t(key, params));
const esc = escapeMarkup;

function formatTime(ms) {
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? String(ms) : date.toLocaleString();
}

function nextRunText(status) {
  const ms = nextRunMs(status);
  return ms === null ? t('pages.dreaming.notScheduled') : formatTime(ms);
}

const badge = (content, cls = '') => `<span class="dreaming-badge ${cls}">${content}</span>`;

function statusBadge(status) {
  const on = status?.enabled === true;
  return badge(text(on ? 'pages.dreaming.statusEnabled' : 'pages.dreaming.statusDisabled'), on ? 'is-on' : 'is-off');
}

const heroLine = (status) => text(status?.enabled ? 'pages.dreaming.heroActive' : 'pages.dreaming.heroIdle');

function actionsMarkup() {
  const s = state;
  const busy = s.acting || !ready();
  const on = s.status?.enabled === true;
  const rpcTip = ` title="${text('pages.dreaming.rpcUnsupported')}"`;
  const toggleLabel = s.acting ? 'pages.dreaming.actionRunning' : on ? 'pages.dreaming.toggleOff' : 'pages.dreaming.toggleOn';
  const diaryOff = !s.diarySupported;
  const actionsOff = !s.actionsSupported;
  let notes = '';
  if (s.blockReason) notes += `<div class="dreaming-note">${esc(s.blockReason)}</div>`;
  if (diaryOff || actionsOff) notes += `<div class="dreaming-note">${text('pages.dreaming.rpcUnsupported')}</div>`;
  if (s.error && !s.unsupported) notes += `<div class="dreaming-note dreaming-note-warn" dir="auto">${esc(s.error)}</div>`;
  return (
    '<div class="dreaming-actions">' +
    `<button type="button" class="btn btn-sm ${on ? 'btn-warning' : 'btn-primary'}" data-action="toggle"${busy ? ' disabled' : ''}>${text(toggleLabel)}</button>` +
    `<button type="button" class="btn btn-sm btn-secondary" data-action="backfill"${busy || diaryOff ? ' disabled' : ''}${diaryOff ? rpcTip : ''}>${text('pages.dreaming.backfill')}</button>` +
    `<button type="button" class="btn btn-sm btn-secondary" data-action="reset-diary"${busy || diaryOff ? ' disabled' : ''}${diaryOff ? rpcTip : ''}>${text('pages.dreaming.resetDiary')}</button>` +
    `<button type="button" class="btn btn-sm btn-secondary" data-action="clear-grounded"${busy || actionsOff ? ' disabled' : ''}${actionsOff ? rpcTip : ''}>${text('pages.dreaming.clearGrounded')}</button>` +
    '</div>' +
    (notes ? `<div class="dreaming-notes">${notes}</div>` : '')
  );
}

function figure(labelKey, value) {
  return `<div class="dreaming-figure"><div class="dreaming-figure-value">${esc(value)}</div><div class="dreaming-figure-label">${text(labelKey)}</div></div>`;
}

function card(labelKey, value, note = '') {
  return (
    '<div class="stat-card dreaming-card">' +
    `<div class="stat-card-header"><span class="stat-card-label">${text(labelKey)}</span></div>` +
    `<div class="stat-card-value" dir="auto">${esc(value)}</div>` +
    (note ? `<div class="stat-card-meta" dir="auto">${note}</div>` : '') +
    '</div>'
  );
}

function tuningLine(p) {
  const parts = [];
  if (p.limit) parts.push(`limit ${p.limit}`);
  if (p.lookbackDays) parts.push(`lookback ${p.lookbackDays}d`);
  if (p.minScore !== null) parts.push(`score≥${p.minScore}`);
  if (p.minPatternStrength !== null) parts.push(`pattern≥${p.minPatternStrength}`);
  if (p.minRecallCount) parts.push(`recalls≥${p.minRecallCount}`);
  if (p.minUniqueQueries) parts.push(`uniq≥${p.minUniqueQueries}`);
  return parts.join(' · ');
}

function phaseCard(labelKey, p) {
  let line = `${t('pages.dreaming.cron')}: ${p.cron || t('pages.dreaming.notScheduled')}`;
  if (p.nextRunAtMs !== null) line += ` · ${t('pages.dreaming.nextRun')}: ${formatTime(p.nextRunAtMs)}`;
  const tuning = tuningLine(p);
  return (
    '<div class="dreaming-panel dreaming-phase">' +
    `<div class="dreaming-panel-head"><span class="dreaming-panel-title">${text(labelKey)}</span>` +
    badge(text(p.enabled ? 'pages.dreaming.statusEnabled' : 'pages.dreaming.statusDisabled'), p.enabled ? 'is-on' : 'is-off') +
    '</div>' +
    `<div class="dreaming-phase-line" dir="auto">${esc(line)}</div>` +
    (tuning ? `<div class="dreaming-phase-tuning" dir="ltr">${esc(tuning)}</div>` : '') +
    '</div>'
  );
}

function entriesPanel(titleKey, captionKey, entries) {
  const rows = entries.length
    ? entries
        .slice(0, ENTRIES_SHOWN)
        .map(
          (e) =>
            '<li class="dreaming-entry">' +
            `<div class="dreaming-entry-snippet" dir="auto">${esc(e.snippet || '(empty)')}</div>` +
            `<div class="dreaming-entry-path" dir="ltr">${esc(`${e.path}:${e.startLine}`)}</div></li>`,
        )
        .join('')
    : `<li class="dreaming-empty">${text('pages.dreaming.noEntries')}</li>`;
  return (
    '<div class="dreaming-panel dreaming-list">' +
    `<div class="dreaming-panel-head"><span class="dreaming-panel-title">${text(titleKey)}</span>` +
    `<span class="dreaming-count">${entries.length}</span></div>` +
    `<div class="dreaming-caption">${text(captionKey)}</div>` +
    `<ul class="dreaming-entries">${rows}</ul></div>`
  );
}

function sceneMarkup() {
  const s = state;
  const st = s.status ?? normalizeStatus({});
  let sky = '';
  for (let i = 0; i < STARS; i += 1) sky += `<span class="dreaming-star dreaming-star-${i + 1}"></span>`;
  sky += '<span class="dreaming-moon"></span>';
  for (let i = 0; i < 3; i += 1) sky += `<span class="dreaming-z dreaming-z-${i + 1}">z</span>`;
  return (
    '<section class="dreaming-banner">' +
    `<div class="dreaming-sky" aria-hidden="true">${sky}</div>` +
    '<div class="dreaming-banner-body">' +
    statusBadge(s.status) +
    `<h2 class="dreaming-banner-title">${text('pages.dreaming.sceneTitle')}</h2>` +
    `<p class="dreaming-banner-desc">${text('pages.dreaming.sceneDesc')}</p>` +
    `<div class="dreaming-hero">${heroLine(s.status)}</div>` +
    '<div class="dreaming-badges">' +
    badge(`${text('pages.dreaming.nextRun')}: <bdi>${esc(nextRunText(s.status))}</bdi>`) +
    badge(`${text('pages.dreaming.timezone')}: <bdi>${esc(st.timezone || '—')}</bdi>`) +
    badge(`${text('pages.dreaming.memoryPath')}: <bdi>${esc(st.storePath)}</bdi>`) +
    '</div>' +
    actionsMarkup() +
    '<div class="dreaming-figures">' +
    figure('pages.dreaming.sceneConstellation', String(st.shortTermCount)) +
    figure('pages.dreaming.sceneSignals', String(st.totalSignalCount)) +
    figure('pages.dreaming.scenePromotions', String(st.promotedTotal)) +
    figure('pages.dreaming.sceneQueue', String(st.shortTermEntries.length)) +
    '</div></div></section>' +
    '<div class="stat-cards dreaming-cards">' +
    card('pages.dreaming.promotedToday', String(st.promotedToday)) +
    card('pages.dreaming.grounded', String(st.groundedSignalCount)) +
    card('pages.dreaming.storageMode', st.storageMode) +
    card('pages.dreaming.shortTerm', String(st.shortTermCount), esc(st.storePath)) +
    card('pages.dreaming.signals', String(st.totalSignalCount), `${text('pages.dreaming.diaryPath')}: ${esc(s.diaryPath)}`) +
    '</div>' +
    '<div class="dreaming-phases">' +
    phaseCard('pages.dreaming.phaseLight', st.phases.light) +
    phaseCard('pages.dreaming.phaseDeep', st.phases.deep) +
    phaseCard('pages.dreaming.phaseRem', st.phases.rem) +
    '</div>' +
    '<div class="dreaming-lists">' +
    entriesPanel('pages.dreaming.sceneQueue', 'pages.dreaming.entriesShortTerm', st.shortTermEntries) +
    entriesPanel('pages.dreaming.sceneSignals', 'pages.dreaming.entriesSignals', st.signalEntries) +
    entriesPanel('pages.dreaming.scenePromotions', 'pages.dreaming.entriesPromoted', st.promotedEntries) +
    '</div>'
  );
}

const emptyDiary = () =>
  `<div class="dreaming-empty-box"><div>${text('pages.dreaming.diaryEmpty')}</div><div class="dreaming-hint">${text('pages.dreaming.diaryEmptyHint')}</div></div>`;

function diaryMarkup() {
  const s = state;
  const sections = splitDiarySections(s.diaryContent);
  let markup =
    '<section class="dreaming-panel dreaming-diary-head">' +
    `<div class="dreaming-panel-head"><span class="dreaming-panel-title">${text('pages.dreaming.diary')}</span>${statusBadge(s.status)}</div>` +
    `<div class="dreaming-hero">${heroLine(s.status)}</div>` +
    '<div class="dreaming-badges">' +
    badge(`${text('pages.dreaming.diaryPath')}: <bdi>${esc(s.diaryPath)}</bdi>`) +
    (s.diarySupported ? badge(`${text('pages.dreaming.diarySections')}: <bdi>${sections.length}</bdi>`) : '') +
    '</div>' +
    actionsMarkup() +
    '</section>';
  if (!s.diarySupported) {
    return (
      markup +
      `<div class="dreaming-panel dreaming-warn"><div class="dreaming-panel-title">${text('pages.dreaming.diary')}</div>` +
      `<div>${text('pages.dreaming.rpcUnsupported')}</div></div>`
    );
  }
  const sectionRows = sections.length
    ? sections
        .map(
          (sec, i) =>
            `<div class="dreaming-section${i === 0 ? ' is-first' : ''}">` +
            badge(`${text('pages.dreaming.diarySection')} ${sec.number}`, i === 0 ? 'is-on' : '') +
            `<div class="dreaming-section-title" dir="auto">${esc(sec.title ?? `${t('pages.dreaming.diarySection')} ${sec.number}`)}</div>` +
            `<div class="dreaming-section-body" dir="auto">${esc(sec.body.slice(0, SECTION_BODY_CHARS))}</div></div>`,
        )
        .join('')
    : emptyDiary();
  const raw = s.diaryContent ? `<pre class="dreaming-raw" dir="auto">${esc(s.diaryContent)}</pre>` : emptyDiary();
  markup +=
    `<div class="dreaming-panel dreaming-sections">${sectionRows}</div>` +
    `<div class="dreaming-panel"><div class="dreaming-panel-title">${text('pages.dreaming.diaryRaw')}</div>${raw}</div>`;
  return markup;
}

function importMarkup() {
  return (
    '<section class="dreaming-panel dreaming-static">' +
    `<h2 class="dreaming-static-title">${text('pages.dreaming.importTitle')}</h2>` +
    `<p class="dreaming-static-desc">${text('pages.dreaming.importDesc')}</p>` +
    '<div class="dreaming-drop">' +
    `<div>${text('pages.dreaming.importDrop')}</div>` +
    `<div class="dreaming-hint">${text('pages.dreaming.importFormat')}</div>` +
    '<input type="file" accept=".json" class="dreaming-file" hidden>' +
    `<button type="button" class="btn btn-sm btn-secondary dreaming-pick">${text('pages.dreaming.importPick')}</button>` +
    '</div></section>'
  );
}

function palaceMarkup() {
  return (
    '<section class="dreaming-panel dreaming-static">' +
    '<h2 class="dreaming-static-title">Memory Palace</h2>' +
    `<p class="dreaming-static-desc">${text('pages.dreaming.palaceDesc')}</p>` +
    '<div class="loading-placeholder" style="height:80px"></div>'.repeat(3) +
    `<div class="dreaming-hint">${text('pages.dreaming.palaceHint')}</div>` +
    '</section>'
  );
}

function tabsMarkup() {
  const tabs = [
    ['scene', text('pages.dreaming.viewScene')],
    ['diary', text('pages.dreaming.viewDiary')],
  ];
  if (openclawFeatureAvailable('dreaming-import')) tabs.push(['import', text('pages.dreaming.viewImport')]);
  if (openclawFeatureAvailable('memory-palace')) tabs.push(['palace', 'Memory Palace']);
  return (
    '<div class="dreaming-tabs" role="tablist">' +
    tabs
      .map(
        ([view, label]) =>
          `<button type="button" role="tab" class="dreaming-tab${state.view === view ? ' active' : ''}" data-view="${view}" aria-selected="${state.view === view}">${label}</button>`,
      )
      .join('') +
    '</div>'
  );
}

function bodyMarkup() {
  const s = state;
  if (s.loading) {
    return '<div class="loading-placeholder" style="height:180px"></div><div class="loading-placeholder dreaming-gap" style="height:240px"></div>';
  }
  if (!ready()) {
    return `<div class="dreaming-box"><div class="dreaming-box-title">${text('pages.dreaming.gwConnecting')}</div><div class="dreaming-hint">${text('pages.dreaming.gwWait')}</div></div>`;
  }
  if (s.unsupported) {
    return (
      '<div class="dreaming-box dreaming-warn">' +
      `<div class="dreaming-box-title">${text('pages.dreaming.loadFailed')}</div>` +
      `<div dir="auto">${s.error ? esc(s.error) : text('pages.dreaming.unsupportedHint')}</div>` +
      `<div class="dreaming-hint">${text('pages.dreaming.loadFailedHint')}</div></div>`
    );
  }
  const view = s.view === 'diary' ? diaryMarkup() : s.view === 'import' ? importMarkup() : s.view === 'palace' ? palaceMarkup() : sceneMarkup();
  return tabsMarkup() + `<div class="dreaming-view">${view}</div>`;
}

function draw() {
  const page = pageEl;
  if (!page) return;
  page.innerHTML =
    '<div class="page-header dreaming-header"><div>' +
    `<h1 class="page-title">${text('pages.dreaming.title')}</h1>` +
    `<p class="page-desc">${text('pages.dreaming.desc')}</p></div>` +
    '<div class="dreaming-header-actions">' +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="refresh">${svgIcon('refresh-cw', 14)}<span>${text('pages.dreaming.refresh')}</span></button>` +
    `<button type="button" class="btn btn-secondary btn-sm" data-action="open-memory">${text('pages.dreaming.openMemory')}</button>` +
    '</div></div>' +
    `<div class="dreaming-body">${bodyMarkup()}</div>`;
}

// ---------------------------------------------------------------------------------------------
// Loading and actions

async function load() {
  const page = pageEl;
  if (!page) return;
  const s = state;
  if (!ready()) {
    dropWait();
    stopWaiting = wsClient.onReady(() => {
      dropWait();
      if (pageEl === page) load();
    });
    s.loading = false;
    s.acting = false;
    draw();
    return;
  }
  s.loading = true;
  s.error = '';
  s.unsupported = false;
  s.blockReason = '';
  s.pluginSupports = null;
  draw();
  const [status, diary, config] = await Promise.allSettled([
    wsClient.request('doctor.memory.status', {}),
    wsClient.request('doctor.memory.dreamDiary', {}),
    wsClient.request('config.get', {}),
  ]);
  if (pageEl !== page) return;

  if (status.status === 'fulfilled') {
    s.status = normalizeStatus(status.value);
    s.actionsSupported = true;
  } else {
    s.status = null;
    s.error = errorText(status.reason);
    s.unsupported = isUnsupportedError(status.reason);
    s.actionsSupported = !s.unsupported;
  }

  if (diary.status === 'fulfilled') {
    const d = isObject(diary.value) ? diary.value : {};
    s.diaryPath = nonEmpty(d.path, DEFAULT_DIARY);
    s.diaryContent = d.found === false ? null : typeof d.content === 'string' ? d.content : null;
    s.diarySupported = true;
  } else {
    s.diarySupported = !isUnsupportedError(diary.reason);
    if (s.diarySupported) {
      if (!s.error) s.error = errorText(diary.reason);
    } else {
      s.diaryContent = null;
    }
  }

  if (config.status === 'fulfilled' && isObject(config.value) && typeof config.value.hash === 'string') {
    s.snapshot = config.value;
    s.pluginId = memoryPluginId(config.value.config);
    try {
      const lookup = await wsClient.request('config.schema.lookup', { path: `plugins.entries.${s.pluginId}.config` });
      if (pageEl !== page) return;
      const children = Array.isArray(lookup?.children) ? lookup.children : [];
      if (children.some((c) => isObject(c) && c.key === 'dreaming')) {
        s.pluginSupports = true;
      } else if (isObject(lookup?.schema) && lookup.schema.additionalProperties === false) {
        s.pluginSupports = false;
        s.blockReason = t('pages.dreaming.pluginUnsupported');
      }
    } catch {
      if (pageEl !== page) return;
    }
  } else {
    s.snapshot = null;
    if (config.status === 'fulfilled') s.pluginId = memoryPluginId(config.value?.config);
    s.blockReason = t('pages.dreaming.configUnavailable');
  }
  // The connection went down under the load (the gateway restarting): wait for the handshake
  // and load again, as a page opened while it was away does.
  if (!ready()) return load();
  s.loading = false;
  s.acting = false;
  draw();
}

async function toggle() {
  const s = state;
  const page = pageEl;
  if (s.acting) return;
  if (!ready()) return toast(t('pages.dreaming.gwWait'), 'warning');
  if (s.blockReason) return toast(s.blockReason, 'warning');
  if (typeof s.snapshot?.hash !== 'string') return toast(t('pages.dreaming.configUnavailable'), 'warning');
  if (s.pluginSupports === false) return toast(t('pages.dreaming.pluginUnsupported'), 'warning');
  const wasOn = s.status?.enabled === true;
  s.acting = true;
  draw();
  try {
    await wsClient.request(
      'config.patch',
      patchParams(s.snapshot.hash, memoryPluginId(s.snapshot.config), !wasOn, wsClient.sessionKey),
    );
    if (pageEl !== page) return;
    toast(t(wasOn ? 'pages.dreaming.disabled' : 'pages.dreaming.enabled'), 'success');
    s.acting = false;
    await load();
  } catch (err) {
    if (pageEl !== page) return;
    if (!ready()) {
      // The connection went down under the patch: the gateway restarts once it has applied a
      // configuration change, so what it holds now is shown when it is back.
      s.acting = false;
      await load();
      return;
    }
    if (isUnsupportedError(err)) {
      if (!s.blockReason) s.blockReason = t('pages.dreaming.pluginUnsupported');
      toast(t('pages.dreaming.rpcUnsupported'), 'warning');
    } else {
      toast(`${t('pages.dreaming.toggleFailed')}: ${errorText(err)}`, 'error');
    }
    s.acting = false;
    draw();
  }
}

const ACTIONS = {
  backfill: { method: 'doctor.memory.backfillDreamDiary', done: 'pages.dreaming.backfillDone' },
  'reset-diary': { method: 'doctor.memory.resetDreamDiary', done: 'pages.dreaming.resetDiaryDone', confirm: 'pages.dreaming.confirmResetDiary' },
  'clear-grounded': {
    method: 'doctor.memory.resetGroundedShortTerm',
    done: 'pages.dreaming.clearGroundedDone',
    confirm: 'pages.dreaming.confirmClearGrounded',
  },
};

async function runAction(name) {
  const s = state;
  const page = pageEl;
  const action = ACTIONS[name];
  if (s.acting) return;
  if (!ready()) return toast(t('pages.dreaming.gwWait'), 'warning');
  if (action.confirm && !(await showConfirm(t(action.confirm)))) return;
  if (pageEl !== page || s.acting) return;
  s.acting = true;
  draw();
  try {
    await wsClient.request(action.method, {});
    if (pageEl !== page) return;
    toast(t(action.done), 'success');
    s.acting = false;
    await load();
  } catch (err) {
    if (pageEl !== page) return;
    if (isUnsupportedError(err)) toast(t('pages.dreaming.rpcUnsupported'), 'warning');
    else toast(`${t('pages.dreaming.loadFailed')}: ${errorText(err)}`, 'error');
    s.acting = false;
    draw();
  }
}

function onClick(event) {
  const tab = event.target.closest('.dreaming-tab');
  if (tab) {
    state.view = tab.dataset.view;
    draw();
    return;
  }
  if (event.target.closest('.dreaming-pick')) {
    pageEl?.querySelector('.dreaming-file')?.click();
    return;
  }
  const button = event.target.closest('[data-action]');
  if (!button || button.disabled) return;
  const name = button.dataset.action;
  if (name === 'refresh') load();
  else if (name === 'open-memory') navigate('/memory');
  else if (name === 'toggle') toggle();
  else if (ACTIONS[name]) runAction(name);
}

export function render() {
  dropWait();
  const page = document.createElement('div');
  page.className = 'page dreaming-page';
  page.addEventListener('click', onClick);
  page.addEventListener('dragover', (event) => {
    if (event.target.closest?.('.dreaming-drop')) event.preventDefault();
  });
  page.addEventListener('drop', (event) => {
    if (event.target.closest?.('.dreaming-drop')) event.preventDefault();
  });
  pageEl = page;
  state = freshState();
  draw();
  setTimeout(() => {
    if (pageEl === page) load();
  }, 0);
  return page;
}

export function cleanup() {
  pageEl = null;
  dropWait();
}
