// What the pages that install, upgrade or switch OpenClaw share: the installed version's standing
// against the recommended one, and the bookkeeping of one job shown in the shell's progress dialog
// (its four events while it runs, the diagnosis of a failure when it fails).
import { setUpgrading } from '../shell/app-state.js';
import { listen } from '../shell/bridge.js';
import { statusIcon, svgIcon } from '../shell/icons.js';
import { diagnoseInstallError } from './error-diagnosis.js';
import { escapeMarkup } from './escape.js';

export const UPGRADE_EVENTS = Object.freeze(['upgrade-log', 'upgrade-progress', 'upgrade-done', 'upgrade-error']);

// ---------------------------------------------------------------------------------------------
// Version standing

// The verdicts shown for the version information: OpenClaw installed, a recommendation known,
// ahead of it, or off it (installed, recommended known, neither the recommended nor ahead).
export function versionStanding(info) {
  const installed = !!info?.current;
  const hasRecommendation = !!info?.recommended;
  const ahead = installed && hasRecommendation && info.ahead_of_recommended === true;
  const offRecommendation = installed && hasRecommendation && info.is_recommended !== true && !ahead;
  return { installed, hasRecommendation, ahead, offRecommendation };
}

// The numbers of a version for the "close ahead" test: no leading "v", nothing from the first
// "-", split at "."; a piece that is not a number counts 0.
function leadingNumbers(version) {
  const base = String(version ?? '')
    .replace(/^v/, '')
    .split('-')[0];
  return base.split('.').map((piece) => Number.parseInt(piece, 10) || 0);
}

// `current` is close ahead of `recommended`: same first two numbers and at most 2 patch levels
// above (a missing third number counts 0).
export function isCloseAhead(current, recommended) {
  const a = leadingNumbers(current);
  const b = leadingNumbers(recommended);
  return a[0] === b[0] && (a[1] ?? 0) === (b[1] ?? 0) && (a[2] ?? 0) - (b[2] ?? 0) <= 2;
}

// Which policy note fits the version information: "default" unless the installed version is
// ahead of the recommended one, then "minor_ahead" when close ahead, else "major_ahead".
export function aheadPolicy(info) {
  if (!versionStanding(info).ahead) return 'default';
  return isCloseAhead(info.current, info.recommended) ? 'minor_ahead' : 'major_ahead';
}

// ---------------------------------------------------------------------------------------------
// One job in the progress dialog

// A job's bookkeeping: `end()` happens once (true the first time), stops the event subscriptions
// and lifts the upgrading flag when the job set it.
export function jobRun({ upgrading }) {
  let ended = false;
  let stop = null;
  if (upgrading) setUpgrading(true);
  return {
    get ended() {
      return ended;
    },
    setStop(fn) {
      if (ended) fn();
      else stop = fn;
    },
    end() {
      if (ended) return false;
      ended = true;
      if (upgrading) setUpgrading(false);
      stop?.();
      stop = null;
      return true;
    },
  };
}

// Subscribes `run` to the four job events: log lines and progress go to `modal` while the run
// lasts, `done` and `error` take the final event (with its payload), and the run's end stops the
// subscriptions. A subscription that fails undoes the ones made before it and rejects.
export async function followJobEvents(run, modal, { done, error }) {
  const handlers = {
    'upgrade-log': (line) => {
      if (!run.ended) modal.appendLog(line);
    },
    'upgrade-progress': (pct) => {
      if (!run.ended) modal.setProgress(pct);
    },
    'upgrade-done': done,
    'upgrade-error': error,
  };
  const stops = [];
  const stopAll = () => {
    for (const stop of stops.splice(0)) {
      try {
        stop();
      } catch {
        // already gone
      }
    }
  };
  try {
    for (const event of UPGRADE_EVENTS) stops.push(await listen(event, handlers[event]));
  } catch (err) {
    stopAll();
    throw err;
  }
  run.setStop(stopAll);
}

// A failure in the dialog: the text joins the log, the whole log goes through the diagnosis, and
// its title becomes the dialog's error. Returns {diagnosis, full} (full: the log and the text).
export function showJobFailure(modal, text) {
  modal.appendLog(text);
  const full = `${modal.getLogText()}\n${text}`;
  const diagnosis = diagnoseInstallError(full);
  modal.setError(diagnosis.title, { helpContext: diagnosis.helpContext, logText: full });
  return { diagnosis, full };
}

// After a job reported its failure: the diagnosis's hint and command go into the log, and the
// assistant drawer opens with the title, the whole text, the scene and the hint.
export function offerDiagnosisHelp(modal, { diagnosis, full }, scene) {
  if (diagnosis.hint) {
    modal.appendLog('');
    modal.appendHtmlLog(`${statusIcon('info', 14)} ${escapeMarkup(diagnosis.hint)}`);
  }
  if (diagnosis.command) {
    modal.appendHtmlLog(`${svgIcon('clipboard', 14)} <code>${escapeMarkup(diagnosis.command)}</code>`);
  }
  if (typeof window.__openAIDrawerWithError === 'function') {
    try {
      window.__openAIDrawerWithError({ title: diagnosis.title, error: full, scene, hint: diagnosis.hint });
    } catch (err) {
      console.warn('[upgrade] 打开助手失败:', err);
    }
  }
}
