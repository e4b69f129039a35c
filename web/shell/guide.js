// First-run help laid over every page: the spotlight tour (a mask over the window with one
// highlighted element and a speech-bubble tooltip that steps through a list of targets), the
// welcome card that offers a starting scene once per workspace, and the entry of the help button.
// Each piece adds its own style rules once, so it needs nothing of the main sheet but colours.
import { escapeMarkup } from '../shared/escape.js';
import { createHelpButton } from './help-button.js';
import { t } from './i18n.js';
import { svgIcon } from './icons.js';

export const WELCOMED_KEY = 'brisvonta_welcomed';
export const GUIDE_COMPLETED_PREFIX = 'brisvonta_guide_completed_';
export const WELCOME_DELAY_MS = 1200;
export const ONBOARDING_GUIDE_ID = 'openclaw_onboarding';

const MASK_COLOUR = 'rgba(10, 15, 28, 0.72)';
const TARGET_PADDING = 6;
const HOLE_RADIUS = 10;
const MOVE_MS = 350;
const TOOLTIP_EXIT_MS = 200;
const TOOLTIP_MARGIN = 16;
const TOOLTIP_FALLBACK = { width: 320, height: 160 };

const CARD_EXIT_MS = 260;
const SCENE_DELAY_MS = 300;
const TOUR_DELAY_MS = 600;

function addStyles(id, css) {
  if (document.getElementById(id)) return;
  const style = document.createElement('style');
  style.id = id;
  style.textContent = css;
  document.head.appendChild(style);
}

function storeFlag(key) {
  try {
    localStorage.setItem(key, '1');
  } catch {
    // a full or switched-off storage only means the card or tour may come again
  }
}

// ---------------------------------------------------------------------------------------------
// Spotlight tour

const SPOTLIGHT_STYLES = `
.spotlight-overlay { position: fixed; inset: 0; z-index: 9000; cursor: pointer; }
.spotlight-overlay canvas { position: absolute; top: 0; left: 0; display: block; }
.spotlight-pulse {
  position: fixed; z-index: 9001; pointer-events: none; border-radius: 8px;
  border: 2px solid var(--accent, #5a72ee);
  transition: top 350ms ease-out, left 350ms ease-out, width 350ms ease-out, height 350ms ease-out;
  animation: spotlight-pulse 1.6s ease-in-out infinite;
}
@keyframes spotlight-pulse {
  0%, 100% { box-shadow: 0 0 0 0 rgba(90, 114, 238, 0.55), 0 0 12px 2px rgba(90, 114, 238, 0.35); }
  50% { box-shadow: 0 0 0 8px rgba(90, 114, 238, 0), 0 0 22px 6px rgba(90, 114, 238, 0.5); }
}
.spotlight-tooltip {
  position: fixed; z-index: 9002; box-sizing: border-box; min-width: 280px; max-width: 340px;
  padding: 20px 24px; border-radius: 14px; color: var(--text-primary, #1d1d1f);
  background: var(--bg-card, #ffffff); border: 1px solid var(--border-primary, rgba(0, 0, 0, 0.06));
  box-shadow: 0 18px 48px rgba(0, 0, 0, 0.28); font-size: 14px; line-height: 1.5;
  animation: spotlight-tip-in 280ms cubic-bezier(0.22, 1, 0.36, 1) both;
}
.spotlight-tooltip.exiting { animation: spotlight-tip-out 180ms ease-in both; pointer-events: none; }
@keyframes spotlight-tip-in { from { opacity: 0; transform: translateY(6px) scale(0.97); } to { opacity: 1; transform: none; } }
@keyframes spotlight-tip-out { from { opacity: 1; } to { opacity: 0; transform: scale(0.97); } }
.spotlight-arrow {
  position: absolute; width: 12px; height: 12px; transform: rotate(45deg);
  background: inherit; border: inherit; border-width: 0;
}
.spotlight-tooltip[data-arrow='top'] .spotlight-arrow { top: -6px; border-top-width: 1px; border-left-width: 1px; }
.spotlight-tooltip[data-arrow='bottom'] .spotlight-arrow { bottom: -6px; border-bottom-width: 1px; border-right-width: 1px; }
.spotlight-tooltip[data-arrow='left'] .spotlight-arrow { left: -6px; border-bottom-width: 1px; border-left-width: 1px; }
.spotlight-tooltip[data-arrow='right'] .spotlight-arrow { right: -6px; border-top-width: 1px; border-right-width: 1px; }
.spotlight-tooltip[data-arrow='none'] .spotlight-arrow { display: none; }
.spotlight-head { display: flex; align-items: center; justify-content: space-between; margin-bottom: 10px; }
.spotlight-dots { display: flex; gap: 6px; }
.spotlight-dot { width: 6px; height: 6px; border-radius: 3px; background: var(--border-primary, rgba(0, 0, 0, 0.12)); transition: width 0.2s ease; }
.spotlight-dot.active { width: 18px; background: var(--accent, #5a72ee); }
.spotlight-progress { font-size: 12px; color: var(--text-tertiary, rgba(0, 0, 0, 0.4)); font-variant-numeric: tabular-nums; }
.spotlight-title { font-size: 16px; font-weight: 600; margin-bottom: 6px; }
.spotlight-desc { color: var(--text-secondary, rgba(0, 0, 0, 0.6)); margin-bottom: 16px; }
.spotlight-actions { display: flex; align-items: center; gap: 8px; }
.spotlight-actions .spotlight-skip { margin-inline-end: auto; }
.spotlight-tooltip button {
  font: inherit; font-size: 13px; border-radius: 8px; padding: 6px 14px; cursor: pointer;
  border: 1px solid transparent; background: transparent; color: var(--text-secondary, rgba(0, 0, 0, 0.6));
}
.spotlight-tooltip .spotlight-skip { padding-inline: 0; color: var(--text-tertiary, rgba(0, 0, 0, 0.4)); }
.spotlight-tooltip .spotlight-skip:hover { color: var(--text-secondary, rgba(0, 0, 0, 0.6)); }
.spotlight-tooltip .spotlight-prev { border-color: var(--border-primary, rgba(0, 0, 0, 0.12)); }
.spotlight-tooltip .spotlight-next { color: #ffffff; background: var(--accent, #5a72ee); }
.spotlight-tooltip .spotlight-next:hover { background: var(--accent-hover, #4b63d8); }
@media (prefers-reduced-motion: reduce) {
  .spotlight-pulse, .spotlight-tooltip, .spotlight-tooltip.exiting { animation: none; transition: none; }
}
`;

const tour = {
  running: false,
  steps: [],
  index: 0,
  guideId: '',
  onComplete: null,
  onSkip: null,
  rect: null, // the current step's highlighted rectangle (null: none)
  animFrom: null,
  animTo: null,
  animStart: 0,
  frame: null,
  overlay: null,
  canvas: null,
  ring: null,
  tooltip: null,
  onResize: null,
};

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });

// The first element matching the step's selector, its box grown by 6 px on every side.
function targetRect(step) {
  const element = targetOf(step);
  if (!element) return null;
  const box = element.getBoundingClientRect();
  return {
    top: box.top - TARGET_PADDING,
    left: box.left - TARGET_PADDING,
    width: box.width + 2 * TARGET_PADDING,
    height: box.height + 2 * TARGET_PADDING,
  };
}

function targetOf(step) {
  if (!step?.selector) return null;
  try {
    return document.querySelector(step.selector);
  } catch {
    return null; // a selector the document cannot parse matches nothing
  }
}

function scrollToTarget(step) {
  const element = targetOf(step);
  if (typeof element?.scrollIntoView === 'function') element.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

function sizeCanvas() {
  const { width, height } = viewport();
  const ratio = window.devicePixelRatio || 1;
  tour.canvas.width = Math.round(width * ratio);
  tour.canvas.height = Math.round(height * ratio);
  tour.canvas.style.width = `${width}px`;
  tour.canvas.style.height = `${height}px`;
}

function roundedRectPath(ctx, { top, left, width, height }, radius) {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2));
  ctx.beginPath();
  ctx.moveTo(left + r, top);
  ctx.lineTo(left + width - r, top);
  ctx.arcTo(left + width, top, left + width, top + r, r);
  ctx.lineTo(left + width, top + height - r);
  ctx.arcTo(left + width, top + height, left + width - r, top + height, r);
  ctx.lineTo(left + r, top + height);
  ctx.arcTo(left, top + height, left, top + height - r, r);
  ctx.lineTo(left, top + r);
  ctx.arcTo(left, top, left + r, top, r);
  ctx.closePath();
}

// The whole window in the mask colour, with the rectangle (when there is one) cut out.
function drawMask(rect) {
  const canvas = tour.canvas;
  let ctx = null;
  try {
    ctx = canvas?.getContext?.('2d') ?? null;
  } catch {
    ctx = null;
  }
  if (!ctx) return;
  const { width, height } = viewport();
  const ratio = window.devicePixelRatio || 1;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.globalCompositeOperation = 'source-over';
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = MASK_COLOUR;
  ctx.fillRect(0, 0, width, height);
  if (rect) {
    // An opaque fill, so that the cut-out removes the mask entirely.
    ctx.globalCompositeOperation = 'destination-out';
    ctx.fillStyle = '#000';
    roundedRectPath(ctx, rect, HOLE_RADIUS);
    ctx.fill();
    ctx.globalCompositeOperation = 'source-over';
  }
}

function placeRing(rect) {
  const ring = tour.ring;
  if (!ring) return;
  if (!rect) {
    ring.style.display = 'none';
    return;
  }
  ring.style.display = '';
  ring.style.top = `${rect.top}px`;
  ring.style.left = `${rect.left}px`;
  ring.style.width = `${rect.width}px`;
  ring.style.height = `${rect.height}px`;
}

function cancelAnimation() {
  if (tour.frame !== null) cancelAnimationFrame(tour.frame);
  tour.frame = null;
}

export const easeOutCubic = (x) => 1 - (1 - x) ** 3;

function animateHole(from, to) {
  cancelAnimation();
  tour.animFrom = from;
  tour.animTo = to;
  tour.animStart = performance.now();
  placeRing(to); // the ring follows with its own 350 ms transition
  const tick = (now) => {
    const progress = Math.min(1, Math.max(0, (now - tour.animStart) / MOVE_MS));
    const k = easeOutCubic(progress);
    const mix = (a, b) => a + (b - a) * k;
    drawMask({
      top: mix(from.top, to.top),
      left: mix(from.left, to.left),
      width: mix(from.width, to.width),
      height: mix(from.height, to.height),
    });
    tour.frame = progress < 1 ? requestAnimationFrame(tick) : null;
  };
  tour.frame = requestAnimationFrame(tick);
}

// Where the tooltip goes for a rectangle, as the first placement that applies: above, below, to
// the left, else to the right, each clamped into the window with a 16 px margin.
export function placeTooltip(rect, size, position, view = viewport()) {
  const width = size?.width || TOOLTIP_FALLBACK.width;
  const height = size?.height || TOOLTIP_FALLBACK.height;
  const m = TOOLTIP_MARGIN;
  if (!rect) {
    return { top: (view.height - height) / 2, left: (view.width - width) / 2, arrow: 'none' };
  }
  let top;
  let left;
  let arrow;
  const bottom = rect.top + rect.height;
  const right = rect.left + rect.width;
  if (position === 'top' || (!position && rect.top - height - m > m)) {
    top = rect.top - height - m;
    left = rect.left;
    arrow = 'bottom';
  } else if (position === 'bottom' || (!position && bottom + height + m < view.height)) {
    top = bottom + m;
    left = rect.left;
    arrow = 'top';
  } else if (position === 'left' || (!position && rect.left - width - m > m)) {
    top = rect.top;
    left = rect.left - width - m;
    arrow = 'right';
  } else {
    top = rect.top;
    left = right + m;
    arrow = 'left';
  }
  left = Math.max(m, Math.min(left, view.width - width - m));
  top = Math.max(m, Math.min(top, view.height - height - m));
  return { top, left, arrow };
}

function positionTooltip(tooltip) {
  if (!tooltip) return;
  const step = tour.steps[tour.index];
  const size = { width: tooltip.offsetWidth, height: tooltip.offsetHeight };
  const spot = placeTooltip(tour.rect, size, step?.position);
  tooltip.style.top = `${spot.top}px`;
  tooltip.style.left = `${spot.left}px`;
  tooltip.dataset.arrow = spot.arrow;
  const arrow = tooltip.querySelector('.spotlight-arrow');
  if (!arrow || !tour.rect) return;
  // The arrow points at the target as far as the tooltip's edge allows.
  const width = size.width || TOOLTIP_FALLBACK.width;
  const height = size.height || TOOLTIP_FALLBACK.height;
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi));
  if (spot.arrow === 'top' || spot.arrow === 'bottom') {
    arrow.style.left = `${clamp(tour.rect.left + Math.min(tour.rect.width / 2, 28) - spot.left - 6, 16, width - 28)}px`;
    arrow.style.top = '';
  } else {
    arrow.style.top = `${clamp(tour.rect.top + Math.min(tour.rect.height / 2, 24) - spot.top - 6, 16, height - 28)}px`;
    arrow.style.left = '';
  }
}

function tooltipMarkup(step, index, count) {
  const dots = Array.from(
    { length: count },
    (_, i) => `<span class="spotlight-dot${i === index ? ' active' : ''}"></span>`,
  ).join('');
  const last = index === count - 1;
  return (
    '<div class="spotlight-arrow"></div>' +
    `<div class="spotlight-head"><div class="spotlight-dots">${dots}</div>` +
    `<span class="spotlight-progress">${index + 1} / ${count}</span></div>` +
    `<div class="spotlight-title">${escapeMarkup(step.title)}</div>` +
    `<div class="spotlight-desc">${escapeMarkup(step.description)}</div>` +
    '<div class="spotlight-actions">' +
    `<button type="button" class="spotlight-skip" data-guide-action="skip">${escapeMarkup(t('comp_welcome.tour_skip'))}</button>` +
    (index > 0
      ? `<button type="button" class="spotlight-prev" data-guide-action="prev">${escapeMarkup(t('comp_welcome.tour_prev'))}</button>`
      : '') +
    '<button type="button" class="spotlight-next" data-guide-action="next">' +
    `${escapeMarkup(t(last ? 'comp_welcome.tour_done' : 'comp_welcome.tour_next'))}</button>` +
    '</div>'
  );
}

function showTooltip() {
  const previous = tour.tooltip;
  if (previous) {
    previous.classList.add('exiting');
    setTimeout(() => previous.remove(), TOOLTIP_EXIT_MS);
  }
  const step = tour.steps[tour.index];
  const tooltip = document.createElement('div');
  tooltip.className = 'spotlight-tooltip';
  tooltip.setAttribute('role', 'dialog');
  tooltip.innerHTML = tooltipMarkup(step, tour.index, tour.steps.length);
  tooltip.addEventListener('click', (event) => {
    const action = event.target.closest('[data-guide-action]')?.dataset.guideAction;
    if (action === 'skip') skipTour();
    else if (action === 'prev') goToStep(tour.index - 1);
    else if (action === 'next') nextStep();
  });
  document.body.appendChild(tooltip);
  tour.tooltip = tooltip;
  positionTooltip(tooltip);
}

function goToStep(index) {
  if (!tour.running || index < 0 || index >= tour.steps.length) return;
  const from = tour.rect;
  tour.index = index;
  const step = tour.steps[index];
  const to = targetRect(step);
  scrollToTarget(step);
  tour.rect = to;
  if (from && to) {
    animateHole(from, to);
  } else {
    cancelAnimation();
    drawMask(to);
    placeRing(to);
  }
  showTooltip();
}

function nextStep() {
  if (!tour.running) return;
  if (tour.index >= tour.steps.length - 1) completeTour();
  else goToStep(tour.index + 1);
}

function onWindowResize() {
  if (!tour.running) return;
  cancelAnimation();
  sizeCanvas();
  tour.rect = targetRect(tour.steps[tour.index]);
  drawMask(tour.rect);
  placeRing(tour.rect);
  positionTooltip(tour.tooltip);
}

export function stopSpotlightGuide() {
  cancelAnimation();
  if (tour.onResize) window.removeEventListener('resize', tour.onResize);
  tour.onResize = null;
  tour.tooltip?.remove();
  tour.ring?.remove();
  tour.overlay?.remove();
  tour.tooltip = null;
  tour.ring = null;
  tour.overlay = null;
  tour.canvas = null;
  tour.rect = null;
  tour.running = false;
}

function completeTour() {
  const { guideId, onComplete } = tour;
  if (guideId) storeFlag(`${GUIDE_COMPLETED_PREFIX}${guideId}`);
  stopSpotlightGuide();
  onComplete?.();
}

function skipTour() {
  const { onSkip } = tour;
  stopSpotlightGuide();
  onSkip?.();
}

export function isSpotlightGuideRunning() {
  return tour.running;
}

// Starts a tour over `steps` ({selector, title, description, position}); a running tour is
// stopped first, an empty list does nothing.
export function startSpotlightGuide(steps, options = {}) {
  if (!Array.isArray(steps) || steps.length === 0) return;
  if (tour.running) stopSpotlightGuide();
  addStyles('spotlight-guide-styles', SPOTLIGHT_STYLES);

  tour.running = true;
  tour.steps = steps;
  tour.index = 0;
  tour.guideId = options?.guideId ? String(options.guideId) : '';
  tour.onComplete = typeof options?.onComplete === 'function' ? options.onComplete : null;
  tour.onSkip = typeof options?.onSkip === 'function' ? options.onSkip : null;
  tour.rect = null;

  const overlay = document.createElement('div');
  overlay.className = 'spotlight-overlay';
  const canvas = document.createElement('canvas');
  overlay.appendChild(canvas);
  overlay.addEventListener('click', () => nextStep());
  const ring = document.createElement('div');
  ring.className = 'spotlight-pulse';
  ring.style.display = 'none';
  document.body.append(overlay, ring);
  tour.overlay = overlay;
  tour.canvas = canvas;
  tour.ring = ring;
  sizeCanvas();

  tour.onResize = onWindowResize;
  window.addEventListener('resize', tour.onResize);
  goToStep(0);
}

// ---------------------------------------------------------------------------------------------
// Welcome card

const WELCOME_STYLES = `
.welcome-overlay {
  position: fixed; inset: 0; z-index: 8500; display: flex; align-items: center; justify-content: center;
  padding: 16px; background: rgba(0, 0, 0, 0.65);
  -webkit-backdrop-filter: blur(4px); backdrop-filter: blur(4px);
  animation: welcome-fade-in 300ms ease both;
}
.welcome-overlay.hiding { animation: welcome-fade-out 250ms ease both; pointer-events: none; }
@keyframes welcome-fade-in { from { opacity: 0; } to { opacity: 1; } }
@keyframes welcome-fade-out { from { opacity: 1; } to { opacity: 0; } }
.welcome-card {
  box-sizing: border-box; width: 540px; max-width: calc(100vw - 32px); max-height: calc(100vh - 32px);
  overflow-y: auto; padding: 32px 32px 24px; border-radius: 16px; text-align: center;
  color: var(--text-primary, #1d1d1f); background: var(--bg-card, #ffffff);
  border: 1px solid var(--border-primary, rgba(0, 0, 0, 0.06));
  box-shadow: 0 24px 64px rgba(0, 0, 0, 0.32);
  animation: welcome-card-in 380ms cubic-bezier(0.22, 1, 0.36, 1) both;
}
@keyframes welcome-card-in { from { opacity: 0; transform: translateY(16px) scale(0.96); } to { opacity: 1; transform: none; } }
.welcome-logo {
  display: inline-flex; align-items: center; justify-content: center; width: 56px; height: 56px;
  margin-bottom: 14px; border-radius: 14px; color: #ffffff;
  background: linear-gradient(135deg, var(--brand-sky, #8fb3f5), var(--accent, #5a72ee));
}
.welcome-logo img { width: 56px; height: 56px; border-radius: 14px; object-fit: contain; background: var(--bg-card, #ffffff); }
.welcome-title { margin: 0 0 8px; font-size: 22px; font-weight: 600; line-height: 1.25; }
.welcome-subtitle { margin: 0 0 22px; font-size: 14px; line-height: 1.55; color: var(--text-secondary, rgba(0, 0, 0, 0.56)); }
.welcome-scenes { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 12px; margin-bottom: 22px; }
.welcome-scenes.three-col { grid-template-columns: repeat(3, minmax(0, 1fr)); }
.welcome-scenes > :only-child { grid-column: 1 / -1; }
.welcome-scene-card {
  display: flex; flex-direction: column; align-items: center; gap: 6px; padding: 18px 16px;
  font: inherit; text-align: center; cursor: pointer; border-radius: 12px;
  color: inherit; background: var(--bg-secondary, #ffffff);
  border: 1.5px solid var(--border-primary, rgba(0, 0, 0, 0.08));
  transition: border-color 0.2s ease, background 0.2s ease, transform 0.2s ease;
}
.welcome-scene-card:hover { border-color: var(--accent, #5a72ee); transform: translateY(-1px); }
.welcome-scene-card.selected { border-color: var(--accent, #5a72ee); background: var(--accent-subtle, rgba(151, 161, 255, 0.08)); }
.welcome-scene-icon { display: flex; align-items: center; justify-content: center; height: 36px; font-size: 28px; color: var(--accent, #5a72ee); }
.welcome-scene-title { font-size: 15px; font-weight: 600; }
.welcome-scene-desc { font-size: 12px; line-height: 1.5; color: var(--text-secondary, rgba(0, 0, 0, 0.56)); }
.welcome-actions { display: flex; flex-direction: column; align-items: center; gap: 10px; }
.welcome-start-btn {
  min-width: 180px; padding: 10px 24px; font: inherit; font-size: 15px; font-weight: 600; cursor: pointer;
  border: none; border-radius: 980px; color: #ffffff; background: var(--accent, #5a72ee);
  transition: background 0.2s ease, opacity 0.2s ease;
}
.welcome-start-btn:hover:not(:disabled) { background: var(--accent-hover, #4b63d8); }
.welcome-start-btn:disabled { opacity: 0.4; cursor: not-allowed; }
.welcome-skip {
  padding: 4px 8px; font: inherit; font-size: 13px; cursor: pointer; border: none; background: none;
  color: var(--text-tertiary, rgba(0, 0, 0, 0.4));
}
.welcome-skip:hover { color: var(--text-secondary, rgba(0, 0, 0, 0.56)); }
@media (prefers-reduced-motion: reduce) {
  .welcome-overlay, .welcome-overlay.hiding, .welcome-card { animation: none; }
}
`;

export const WELCOME_SCENES = Object.freeze([
  Object.freeze({
    id: 'ai',
    icon: '🦞',
    iconId: 'lobster-claw',
    titleKey: 'comp_welcome.scene_ai_title',
    descKey: 'comp_welcome.scene_ai_desc',
    guideId: ONBOARDING_GUIDE_ID,
    route: '/setup',
  }),
]);

// The onboarding tour's steps, in the language of the moment.
export function onboardingSteps() {
  return [
    {
      selector: '.page-title',
      position: 'bottom',
      title: t('comp_welcome.spotlight_ai_env_title'),
      description: t('comp_welcome.spotlight_ai_env_desc'),
    },
    {
      selector: '#sidebar',
      position: 'right',
      title: t('comp_welcome.spotlight_ai_path_title'),
      description: t('comp_welcome.spotlight_ai_path_desc'),
    },
  ];
}

function navigateTo(route) {
  const navigate = window.__brisvonta_router?.navigate;
  if (typeof navigate === 'function') navigate(route);
  else window.location.hash = route;
}

function runScene(scene) {
  if (scene.id !== 'ai') return;
  navigateTo(scene.route);
  setTimeout(() => startSpotlightGuide(onboardingSteps(), { guideId: scene.guideId }), TOUR_DELAY_MS);
}

function sceneMarkup(scene) {
  const icon = scene.iconId ? svgIcon(scene.iconId, 32) : '';
  return (
    `<button type="button" class="welcome-scene-card" data-scene="${escapeMarkup(scene.id)}">` +
    `<span class="welcome-scene-icon">${icon || escapeMarkup(scene.icon)}</span>` +
    `<span class="welcome-scene-title">${escapeMarkup(t(scene.titleKey))}</span>` +
    `<span class="welcome-scene-desc">${escapeMarkup(t(scene.descKey))}</span>` +
    '</button>'
  );
}

// Shows the welcome card at once, replacing one already shown.
export function showWelcome({ brandName, brandLogoSrc } = {}) {
  addStyles('welcome-modal-styles', WELCOME_STYLES);
  for (const old of document.querySelectorAll('.welcome-overlay')) old.remove();

  const logo = brandLogoSrc
    ? `<img src="${escapeMarkup(brandLogoSrc)}" alt="logo">`
    : svgIcon('lobster-claw', 32);
  const overlay = document.createElement('div');
  overlay.className = 'welcome-overlay';
  overlay.innerHTML =
    '<div class="welcome-card" role="dialog" aria-modal="true">' +
    `<div class="welcome-logo">${logo}</div>` +
    `<h2 class="welcome-title">${escapeMarkup(t('comp_welcome.title', { brand: brandName || 'Tavlin' }))}</h2>` +
    `<p class="welcome-subtitle">${escapeMarkup(t('comp_welcome.subtitle'))}</p>` +
    `<div class="welcome-scenes${WELCOME_SCENES.length === 3 ? ' three-col' : ''}">` +
    `${WELCOME_SCENES.map(sceneMarkup).join('')}</div>` +
    '<div class="welcome-actions">' +
    `<button type="button" id="welcome-start-btn" class="welcome-start-btn" disabled>${escapeMarkup(t('comp_welcome.btn_start'))}</button>` +
    `<button type="button" class="welcome-skip">${escapeMarkup(t('comp_welcome.btn_skip'))}</button>` +
    '</div></div>';
  document.body.appendChild(overlay);
  storeFlag(WELCOMED_KEY);

  let chosen = null;
  let closing = false;
  const start = overlay.querySelector('.welcome-start-btn');
  const hide = () => {
    if (closing) return;
    closing = true;
    overlay.classList.add('hiding');
    setTimeout(() => overlay.remove(), CARD_EXIT_MS);
  };

  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) {
      hide();
      return;
    }
    const card = event.target.closest('.welcome-scene-card');
    if (card) {
      for (const other of overlay.querySelectorAll('.welcome-scene-card')) other.classList.toggle('selected', other === card);
      chosen = WELCOME_SCENES.find((scene) => scene.id === card.dataset.scene) ?? null;
      start.disabled = !chosen;
      return;
    }
    if (event.target.closest('.welcome-skip')) {
      hide();
      return;
    }
    if (event.target.closest('.welcome-start-btn') && chosen && !closing) {
      const scene = chosen;
      hide();
      setTimeout(() => runScene(scene), SCENE_DELAY_MS);
    }
  });
  return overlay;
}

function alreadyWelcomed() {
  try {
    return localStorage.getItem(WELCOMED_KEY) !== null;
  } catch {
    return true; // unreadable storage: better no card than one on every start
  }
}

// Shows the welcome card 1.2 s from now, unless this workspace has seen it already.
export function maybeShowWelcome(options = {}) {
  if (alreadyWelcomed()) return;
  setTimeout(() => {
    if (!alreadyWelcomed()) showWelcome(options);
  }, WELCOME_DELAY_MS);
}

// ---------------------------------------------------------------------------------------------
// Help button

export function initHelpButton() {
  createHelpButton({ onWelcome: () => showWelcome() });
}
