// The QQ channel diagnosis dialog: the readiness checks, the hints, the FAQ link and the one-click
// repair that runs the page's load and a new diagnosis after it.
import { api } from '../../shell/api.js';
import { showContentModal } from '../../shell/modal.js';
import { toast } from '../../shell/toast.js';
import { busy, errorText, esc, icon, openExternal, routeLinksOutside } from './common.js';
import { ct, QQ_FAQ_URL } from './registry.js';

// Whether the result's plugin check failed (which offers the repair).
export function pluginCheckFailed(result) {
  const checks = Array.isArray(result?.checks) ? result.checks : [];
  return checks.some((c) => c?.id === 'qq_plugin' && c.ok === false);
}

export function diagnosisMarkup(result) {
  const ready = result?.overallReady === true;
  const parts = [
    `<div class="ch-banner ${ready ? 'ch-banner-ok' : 'ch-banner-warn'}">${esc(ct(ready ? 'qq_all_pass' : 'qq_has_failure'))}</div>`,
  ];
  if (pluginCheckFailed(result)) parts.push(`<div class="form-hint ch-repair-hint">${ct('qq_repair_hint')}</div>`);
  const checks = Array.isArray(result?.checks) ? result.checks : [];
  const items = checks
    .map((c) => {
      const ok = c?.ok === true;
      const title = c?.title ? String(c.title) : ct('qq_check_unnamed');
      return (
        `<div class="ch-check ${ok ? 'ch-check-ok' : 'ch-check-fail'}" data-check="${esc(c?.id ?? '')}">` +
        `${icon(ok ? 'check-circle' : 'x-circle', 16)}<div class="ch-check-body"><div class="ch-check-title">${esc(title)}</div>` +
        `<div class="ch-check-detail">${esc(c?.detail ?? '')}</div></div></div>`
      );
    })
    .join('');
  parts.push(`<div class="ch-checks">${items || `<div class="ch-muted">${esc(ct('qq_no_checks'))}</div>`}</div>`);
  const hints = Array.isArray(result?.userHints) ? result.userHints : [];
  parts.push(
    `<div class="ch-hints-title">${esc(ct('qq_hints_title'))}</div>` +
      `<ul class="ch-hints">${hints.map((h) => `<li>${esc(h)}</li>`).join('')}</ul>`,
  );
  return parts.join('');
}

// Opens the dialog for `result`; `followUp` runs after a repair, before the new diagnosis.
export function openDiagnosisDialog(result, accountId, followUp) {
  const canRepair = pluginCheckFailed(result);
  const buttons = [];
  if (canRepair) buttons.push({ label: esc(ct('qq_repair_btn')), className: 'btn btn-primary btn-sm', id: 'ch-btn-repair' });
  buttons.push({
    label: esc(ct('qq_faq_btn')),
    className: canRepair ? 'btn btn-secondary btn-sm' : 'btn btn-primary btn-sm',
    id: 'ch-btn-faq',
  });
  const overlay = showContentModal(esc(ct('qq_diagnose_title')), diagnosisMarkup(result), buttons, 560);
  overlay.classList.add('ch-dialog', 'ch-diagnosis-dialog');
  routeLinksOutside(overlay);
  overlay.querySelector('[id="ch-btn-faq"]').addEventListener('click', () => {
    openExternal(typeof result?.faqUrl === 'string' && result.faqUrl ? result.faqUrl : QQ_FAQ_URL);
  });
  const repair = overlay.querySelector('[id="ch-btn-repair"]');
  repair?.addEventListener('click', async () => {
    const before = busy(repair, ct('action_processing'));
    try {
      const outcome = await api.repairQqbotChannelSetup();
      if (typeof followUp === 'function') await followUp();
      const next = await api.diagnoseChannel('qqbot', accountId || null);
      overlay.close();
      const message = outcome && typeof outcome === 'object' && outcome.message ? String(outcome.message) : '';
      toast(message || ct('toast_repair_done'), 'success');
      openDiagnosisDialog(next, accountId, followUp);
    } catch (err) {
      toast(ct('toast_repair_failed', { error: errorText(err) }), 'error');
    } finally {
      repair.disabled = false;
      repair.innerHTML = before;
    }
  });
  return overlay;
}
