// The WeChat dialog: the plugin status and the install, upgrade and login actions with their live
// log lines, in place of a credential form.
import { api, invalidate } from '../../shell/api.js';
import { showContentModal } from '../../shell/modal.js';
import { toast } from '../../shell/toast.js';
import { errorText, esc, routeLinksOutside, state, whileSubscribed } from './common.js';
import { ct, guideMarkup, platformById, platformLabel, WEIXIN_ACTIONS } from './registry.js';
import { pluginStatusMarkup } from './plugin-status.js';

function contentMarkup() {
  const p = platformById('weixin');
  const buttons = WEIXIN_ACTIONS.map(
    (a, i) =>
      `<button type="button" class="btn ${i === 0 ? 'btn-primary' : 'btn-secondary'} btn-sm" data-weixin-action="${a.id}">${esc(ct(a.labelKey))}</button>`,
  ).join('');
  const hints = WEIXIN_ACTIONS.filter((a) => a.hintKey)
    .map((a) => `<div class="form-hint">${esc(ct(a.hintKey))}</div>`)
    .join('');
  return (
    guideMarkup(p, { open: true }) +
    `<div class="ch-plugin-status ch-weixin-status">${esc(ct('plugin_checking'))}</div>` +
    `<div class="ch-panel"><div class="ch-panel-title">${esc(ct('action_title'))}</div>` +
    `<div class="ch-actions">${buttons}</div>${hints}<div class="ch-action-result"></div></div>`
  );
}

// Appends `text` to the log; `separate` puts a line break first when the log has text that does
// not end with one.
function appendTo(log, text, separate) {
  if (separate && log.textContent && !log.textContent.endsWith('\n')) log.textContent += '\n';
  log.textContent += text;
  log.scrollTop = log.scrollHeight;
}

async function runAction(overlay, action, button) {
  button.disabled = true;
  const area = overlay.querySelector('.ch-action-result');
  area.innerHTML =
    `<div class="ch-log-box"><div class="ch-log-title">${esc(ct('action_log_title'))}</div>` +
    '<pre class="ch-log channel-action-log"></pre></div>';
  const log = area.querySelector('.ch-log');
  area.scrollIntoView?.({ block: 'nearest' });
  const onLine = (payload) => {
    if (payload?.platform !== 'weixin' || payload?.action !== action) return;
    appendTo(log, `${String(payload.message ?? '')}\n`, false);
  };
  try {
    const text = await whileSubscribed('channel-action-log', onLine, () => api.runChannelAction('weixin', action));
    appendTo(log, String(text ?? ''), true);
    toast(ct('toast_action_done'), 'success');
    // The action is no writing method of the API object, yet a login adds the channel.
    invalidate('list_configured_platforms', 'read_platform_config');
    await state.load();
  } catch (err) {
    const message = ct('toast_action_failed', { error: errorText(err) });
    if (log.textContent) appendTo(log, '\n', false);
    appendTo(log, message, false);
    toast(message, 'error');
  } finally {
    button.disabled = false;
  }
}

async function showStatus(overlay) {
  const line = overlay.querySelector('.ch-weixin-status');
  try {
    line.innerHTML = pluginStatusMarkup(await api.checkWeixinPluginStatus()).markup;
  } catch {
    line.innerHTML = pluginStatusMarkup(null).markup;
  }
}

export function openWeixinDialog() {
  const p = platformById('weixin');
  const overlay = showContentModal(
    esc(ct('config_title_new', { name: platformLabel(p) })),
    contentMarkup(),
    [{ label: esc(ct('btn_close')), className: 'btn btn-secondary btn-sm', id: 'ch-btn-weixin-close' }],
    560,
  );
  overlay.classList.add('ch-dialog', 'ch-weixin-dialog');
  routeLinksOutside(overlay);
  overlay.querySelector('[id="ch-btn-weixin-close"]').addEventListener('click', () => overlay.close());
  for (const button of overlay.querySelectorAll('[data-weixin-action]')) {
    button.addEventListener('click', () => runAction(overlay, button.dataset.weixinAction, button));
  }
  showStatus(overlay);
  return overlay;
}
