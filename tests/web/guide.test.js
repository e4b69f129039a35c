// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

let guide;
let i18n;
let drawings; // what the mask canvas was asked to draw, one entry per fill

// A 2-D context that records each filled shape: the whole-window fill, and each cut-out hole as
// the bounding box of its path.
function recordingContext() {
  let points = [];
  const ctx = {
    fillStyle: '',
    globalCompositeOperation: 'source-over',
    setTransform() {},
    clearRect() {},
    fillRect(x, y, w, h) {
      drawings.push({ kind: 'fillRect', op: ctx.globalCompositeOperation, fill: ctx.fillStyle, rect: { left: x, top: y, width: w, height: h } });
    },
    beginPath() {
      points = [];
    },
    moveTo: (x, y) => points.push([x, y]),
    lineTo: (x, y) => points.push([x, y]),
    arcTo: (x1, y1, x2, y2) => points.push([x1, y1], [x2, y2]),
    roundRect: (x, y, w, h) => points.push([x, y], [x + w, y + h]),
    closePath() {},
    fill() {
      const xs = points.map((p) => p[0]);
      const ys = points.map((p) => p[1]);
      const left = Math.min(...xs);
      const top = Math.min(...ys);
      drawings.push({
        kind: 'hole',
        op: ctx.globalCompositeOperation,
        fill: ctx.fillStyle,
        rect: { left, top, width: Math.max(...xs) - left, height: Math.max(...ys) - top },
      });
    },
  };
  return ctx;
}

// The opacity of a canvas fill style written as a colour.
function alphaOf(style) {
  const match = /^rgba\(\s*[\d.]+\s*,\s*[\d.]+\s*,\s*[\d.]+\s*,\s*([\d.]+)\s*\)$/.exec(String(style));
  if (match) return Number(match[1]);
  return /^(#[0-9a-f]{3}|#[0-9a-f]{6}|rgb\(|[a-z]+$)/i.test(String(style)) ? 1 : NaN;
}

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  window.location.hash = '';
  drawings = [];
  const ctx = recordingContext();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ctx);
  i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  guide = await import('../../web/shell/guide.js');
});

afterEach(() => {
  guide?.stopSpotlightGuide();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  document.head.innerHTML = '';
  delete window.__brisvonta_router;
  window.location.hash = '';
});

// An element whose box is at the given place (jsdom lays nothing out).
function target(className, box) {
  const el = document.createElement('div');
  el.className = className;
  el.getBoundingClientRect = () => ({ ...box, right: box.left + box.width, bottom: box.top + box.height });
  document.body.appendChild(el);
  return el;
}

const tooltips = () => [...document.querySelectorAll('.spotlight-tooltip')];
const tooltip = () => tooltips().find((el) => !el.classList.contains('exiting'));
const buttons = () => [...tooltip().querySelectorAll('button')].map((b) => b.textContent);
const ring = () => document.querySelector('.spotlight-pulse');
const ringBox = () => {
  const s = ring().style;
  return s.display === 'none' ? null : { top: s.top, left: s.left, width: s.width, height: s.height };
};
const press = (label) => [...tooltip().querySelectorAll('button')].find((b) => b.textContent === label).click();
const lastHole = () => drawings.filter((d) => d.kind === 'hole').at(-1)?.rect ?? null;

describe('tooltip placement', () => {
  const view = { width: 1000, height: 700 };
  const size = { width: 320, height: 160 };
  const rect = (top, left, height = 40, width = 200) => ({ top, left, height, width });
  it.each([
    ['no rectangle: centred', null, size, undefined, { top: 270, left: 340, arrow: 'none' }],
    ['size not known yet: 320 × 160 assumed', null, { width: 0, height: 0 }, undefined, { top: 270, left: 340, arrow: 'none' }],
    ['room above', rect(400, 100), size, undefined, { top: 224, left: 100, arrow: 'bottom' }],
    ['no room above, room below', rect(100, 100), size, undefined, { top: 156, left: 100, arrow: 'top' }],
    ['neither above nor below, room to the left', rect(20, 500, 600), size, undefined, { top: 20, left: 164, arrow: 'right' }],
    ['nothing else fits: to the right', rect(20, 100, 600), size, undefined, { top: 20, left: 316, arrow: 'left' }],
    ['asked below even without room, clamped into the window', rect(600, 100, 50), size, 'bottom', { top: 524, left: 100, arrow: 'top' }],
    ['asked above near the left edge, clamped to the margin', rect(400, 2), size, 'top', { top: 224, left: 16, arrow: 'bottom' }],
    ['asked right near the right edge, clamped', rect(20, 800, 600), size, 'right', { top: 20, left: 664, arrow: 'left' }],
  ])('%s', (_, r, s, position, expected) => {
    expect(guide.placeTooltip(r, s, position, view)).toEqual(expected);
  });
});

describe('spotlight tour', () => {
  const twoSteps = () => [
    { selector: '.first', title: 'One <b>', description: 'first & only', position: 'bottom' },
    { selector: '.second', title: 'Two', description: 'second', position: 'right' },
  ];

  it('highlights the first target, grown by 6 px, with the tooltip below it', () => {
    target('first', { top: 100, left: 50, width: 200, height: 30 });
    guide.startSpotlightGuide(twoSteps(), { guideId: 'g' });

    const canvas = document.querySelector('.spotlight-overlay canvas');
    expect([canvas.style.width, canvas.style.height]).toEqual([`${window.innerWidth}px`, `${window.innerHeight}px`]);
    expect(drawings.find((d) => d.kind === 'fillRect').fill).toBe('rgba(10, 15, 28, 0.72)');
    expect(lastHole()).toEqual({ top: 94, left: 44, width: 212, height: 42 });
    // Cut out with an opaque fill: nothing of the mask is left over the target.
    const hole = drawings.filter((d) => d.kind === 'hole').at(-1);
    expect(hole.op).toBe('destination-out');
    expect(alphaOf(hole.fill)).toBe(1);
    expect(ringBox()).toEqual({ top: '94px', left: '44px', width: '212px', height: '42px' });

    const tip = tooltip();
    expect(tip.querySelector('.spotlight-progress').textContent).toBe('1 / 2');
    expect(tip.querySelector('.spotlight-title').textContent).toBe('One <b>');
    expect(tip.querySelector('.spotlight-title b')).toBeNull();
    expect(tip.querySelectorAll('.spotlight-dot')).toHaveLength(2);
    expect(tip.querySelector('.spotlight-dot.active')).toBe(tip.querySelectorAll('.spotlight-dot')[0]);
    expect(buttons()).toEqual(['跳过引导', '下一步']);
    expect([tip.style.top, tip.style.left, tip.dataset.arrow]).toEqual(['152px', '44px', 'top']);
  });

  it('moves the hole to the next target in 350 ms on the ease-out curve, and swaps the tooltip', async () => {
    target('first', { top: 100, left: 100, width: 100, height: 100 });
    target('second', { top: 500, left: 300, width: 100, height: 100 });
    guide.startSpotlightGuide(twoSteps());
    press('下一步');
    const [old] = tooltips().filter((el) => el.classList.contains('exiting'));
    expect(old).toBeDefined();
    expect(tooltip().querySelector('.spotlight-progress').textContent).toBe('2 / 2');
    expect(buttons()).toEqual(['跳过引导', '上一步', '完成']);

    // The ring jumps to its goal at once (its own CSS transition moves it).
    expect(ringBox()).toEqual({ top: '494px', left: '294px', width: '112px', height: '112px' });
    await vi.advanceTimersByTimeAsync(176); // eleven frames of 16 ms
    // Half the time in, the hole is 1 − (1 − t)³ of the way: much more than half.
    const k = 1 - (1 - 176 / 350) ** 3;
    const mid = lastHole();
    expect(mid.top).toBeCloseTo(94 + k * 400, 0);
    expect(mid.left).toBeCloseTo(94 + k * 200, 0);
    expect(old.isConnected).toBe(true);
    await vi.advanceTimersByTimeAsync(250);
    expect(lastHole()).toEqual({ top: 494, left: 294, width: 112, height: 112 });
    expect(old.isConnected).toBe(false); // removed 200 ms after it started leaving

    press('上一步');
    expect(tooltip().querySelector('.spotlight-progress').textContent).toBe('1 / 2');
  });

  it.each([
    ['the last button', () => press('完成'), true],
    ['a click on the mask', () => document.querySelector('.spotlight-overlay').click(), true],
    ['the skip button', () => press('跳过引导'), false],
  ])('ending step 2 with %s', async (_, act, completes) => {
    target('first', { top: 100, left: 100, width: 100, height: 100 });
    target('second', { top: 300, left: 100, width: 100, height: 100 });
    const onComplete = vi.fn();
    const onSkip = vi.fn();
    guide.startSpotlightGuide(twoSteps(), { guideId: 'demo', onComplete, onSkip });
    document.querySelector('.spotlight-overlay').click(); // the mask acts as "next" before the last step
    expect(tooltip().querySelector('.spotlight-progress').textContent).toBe('2 / 2');
    act();
    await vi.advanceTimersByTimeAsync(200); // the tooltip of step 1 finishes leaving
    expect(localStorage.getItem('brisvonta_guide_completed_demo')).toBe(completes ? '1' : null);
    expect([onComplete.mock.calls.length, onSkip.mock.calls.length]).toEqual(completes ? [1, 0] : [0, 1]);
    expect(document.querySelector('.spotlight-overlay, .spotlight-pulse, .spotlight-tooltip')).toBeNull();
    expect(guide.isSpotlightGuideRunning()).toBe(false);
  });

  it('a step without a target masks the whole window, hides the ring and centres the tooltip', () => {
    target('second', { top: 300, left: 100, width: 100, height: 100 });
    guide.startSpotlightGuide([
      { selector: '.missing', title: 'Nowhere', description: '' },
      { selector: '.second', title: 'Back', description: '' },
    ]);
    expect(drawings.filter((d) => d.kind === 'hole')).toEqual([]);
    expect(ringBox()).toBeNull();
    const tip = tooltip();
    expect([tip.style.top, tip.style.left, tip.dataset.arrow]).toEqual([
      `${(window.innerHeight - 160) / 2}px`,
      `${(window.innerWidth - 320) / 2}px`,
      'none',
    ]);
    press('下一步');
    expect(lastHole()).toEqual({ top: 294, left: 94, width: 112, height: 112 });
    expect(ringBox()).toEqual({ top: '294px', left: '94px', width: '112px', height: '112px' });
  });

  it('follows a window resize without animation', () => {
    const el = target('first', { top: 100, left: 100, width: 100, height: 100 });
    guide.startSpotlightGuide(twoSteps());
    el.getBoundingClientRect = () => ({ top: 200, left: 150, width: 100, height: 100, right: 250, bottom: 300 });
    window.dispatchEvent(new Event('resize'));
    expect(lastHole()).toEqual({ top: 194, left: 144, width: 112, height: 112 });
    expect(ringBox().top).toBe('194px');
    expect(tooltip().style.top).toBe('322px');
  });

  it('an empty list starts nothing; a new tour ends the running one', () => {
    guide.startSpotlightGuide([]);
    expect(document.querySelector('.spotlight-overlay')).toBeNull();
    guide.startSpotlightGuide([{ title: 'A', description: '' }]);
    guide.startSpotlightGuide([{ title: 'B', description: '' }]);
    expect(document.querySelectorAll('.spotlight-overlay')).toHaveLength(1);
    expect(document.querySelectorAll('.spotlight-pulse')).toHaveLength(1);
    expect(tooltips().map((el) => el.querySelector('.spotlight-title').textContent)).toEqual(['B']);
    expect(document.querySelectorAll('#spotlight-guide-styles')).toHaveLength(1);
  });
});

describe('welcome card', () => {
  const card = () => document.querySelector('.welcome-overlay');
  const start = () => card().querySelector('.welcome-start-btn');

  it('appears 1.2 s after the first start of a workspace and only once there', async () => {
    guide.maybeShowWelcome({ brandName: 'Tavlin Zazezedez', brandLogoSrc: '/images/tavlin-mark.svg' });
    await vi.advanceTimersByTimeAsync(1199);
    expect(card()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(card()).not.toBeNull();
    expect(localStorage.getItem('brisvonta_welcomed')).toBe('1');
    expect(card().querySelector('.welcome-title').textContent).toBe('欢迎使用 Tavlin Zazezedez');
    expect(card().querySelector('.welcome-logo img').getAttribute('alt')).toBe('logo');

    // A reload of the same workspace.
    document.body.innerHTML = '';
    vi.resetModules();
    const again = await import('../../web/shell/guide.js');
    again.maybeShowWelcome({ brandName: 'X' });
    await vi.advanceTimersByTimeAsync(2000);
    expect(card()).toBeNull();
  });

  it('appears again in another workspace, whose storage is its own', async () => {
    localStorage.setItem('brisvonta_welcomed', '1'); // the default workspace has seen it
    localStorage.setItem('tavlin-community-active-workspace', 'ws-two');
    vi.resetModules();
    const storage = await import('../../web/shell/storage.js');
    storage.installWorkspaceStorage();
    const inWorkspace = await import('../../web/shell/guide.js');
    inWorkspace.maybeShowWelcome({});
    await vi.advanceTimersByTimeAsync(1200);
    expect(card()).not.toBeNull();
    expect(localStorage.getItem('brisvonta_welcomed')).toBe('1');
    expect(Object.keys(localStorage)).toContain('tcws.ws-two.brisvonta_welcomed');
  });

  it('a storage that cannot be read counts as already welcomed', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    guide.maybeShowWelcome({});
    await vi.advanceTimersByTimeAsync(2000);
    expect(card()).toBeNull();
  });

  it('without brand arguments shows "Tavlin" and the claw drawing; start waits for a scene', () => {
    guide.showWelcome();
    expect(card().querySelector('.welcome-title').textContent).toBe('欢迎使用 Tavlin');
    expect(card().querySelector('.welcome-logo img')).toBeNull();
    expect(card().querySelector('.welcome-logo svg')).not.toBeNull();
    const scenes = [...card().querySelectorAll('.welcome-scene-card')];
    expect(scenes.map((s) => [s.dataset.scene, s.querySelector('.welcome-scene-title').textContent])).toEqual([['ai', '配置 AI 助手']]);
    expect(card().querySelector('.welcome-scenes').classList.contains('three-col')).toBe(false);
    expect(start().disabled).toBe(true);
    scenes[0].click();
    expect(scenes[0].classList.contains('selected')).toBe(true);
    expect(start().disabled).toBe(false);
  });

  it('showing it again replaces the card on screen', () => {
    guide.showWelcome();
    guide.showWelcome({ brandName: 'B' });
    expect(document.querySelectorAll('.welcome-overlay')).toHaveLength(1);
    expect(card().querySelector('.welcome-title').textContent).toBe('欢迎使用 B');
  });

  it.each([
    ['the skip button', () => card().querySelector('.welcome-skip').click()],
    ['a click on the backdrop', () => card().click()],
  ])('%s hides the card without running a scene', async (_, act) => {
    const navigate = vi.fn();
    window.__brisvonta_router = { navigate };
    guide.showWelcome();
    card().querySelector('.welcome-scene-card').click();
    const shown = card();
    act();
    expect(shown.classList.contains('hiding')).toBe(true);
    await vi.advanceTimersByTimeAsync(260);
    expect(shown.isConnected).toBe(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(navigate).not.toHaveBeenCalled();
    expect(document.querySelector('.spotlight-overlay')).toBeNull();
  });

  it('start leads to /setup and then to the two-step tour in the language of that moment', async () => {
    const navigate = vi.fn();
    window.__brisvonta_router = { navigate };
    target('page-title', { top: 80, left: 300, width: 200, height: 34 });
    guide.showWelcome();
    card().querySelector('.welcome-scene-card').click();
    const shown = card();
    start().click();
    expect(shown.classList.contains('hiding')).toBe(true);
    await vi.advanceTimersByTimeAsync(260);
    expect(shown.isConnected).toBe(false);
    await vi.advanceTimersByTimeAsync(39);
    expect(navigate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(navigate).toHaveBeenCalledWith('/setup');

    await i18n.setLocale('en');
    await vi.advanceTimersByTimeAsync(599);
    expect(tooltip()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    const tip = tooltip();
    expect(tip.querySelector('.spotlight-progress').textContent).toBe('1 / 2');
    expect(tip.querySelector('.spotlight-title').textContent).toBe('Environment Check First');
    expect(tip.dataset.arrow).toBe('top'); // below the setup page's title
    expect(tip.style.top).toBe(`${80 + 34 + 6 + 16}px`);

    expect([...tip.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Skip tour', 'Next']);
    press('Next');
    expect(tooltip().querySelector('.spotlight-title').textContent).toBe('Config Path: Setup → Models → Agent → Chat');
    expect([...tooltip().querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Skip tour', 'Back', 'Done']);
    press('Done');
    expect(localStorage.getItem('brisvonta_guide_completed_openclaw_onboarding')).toBe('1');
  });
});

describe('help button', () => {
  const fab = () => document.getElementById('help-fab');
  const fabButton = () => fab().querySelector('.help-fab-btn');
  const panel = () => document.querySelector('.help-fab-panel:not(.closing)');
  const key = (k, targetEl = document.body) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    targetEl.dispatchEvent(event);
    return event;
  };

  it('is created once per page load, labelled in the current language', () => {
    guide.initHelpButton();
    guide.initHelpButton();
    expect(document.querySelectorAll('#help-fab')).toHaveLength(1);
    expect(fabButton().getAttribute('aria-label')).toBe('帮助');
    expect(fabButton().title).toBe('帮助');
    expect(fab().querySelector('.help-fab-label').textContent).toBe('需要帮助？');
    expect(document.querySelectorAll('#help-fab-styles')).toHaveLength(1);
  });

  it('the button opens and closes the panel; the closing panel leaves after 200 ms', async () => {
    guide.initHelpButton();
    fabButton().click();
    expect(fabButton().classList.contains('open')).toBe(true);
    expect(panel().querySelector('.help-panel-title').textContent).toBe('需要帮助？');
    expect([...panel().querySelectorAll('.help-panel-shortcut kbd')].map((k) => k.textContent)).toEqual(['?', 'Esc']);
    fabButton().click();
    expect(fabButton().classList.contains('open')).toBe(false);
    const leaving = document.querySelector('.help-fab-panel.closing');
    expect(leaving).not.toBeNull();
    await vi.advanceTimersByTimeAsync(200);
    expect(leaving.isConnected).toBe(false);
  });

  it('"?" toggles the panel and Escape closes it, but not while typing in a field', () => {
    guide.initHelpButton();
    const field = document.createElement('input');
    document.body.appendChild(field);
    field.focus();
    const typed = key('?', field);
    expect(typed.defaultPrevented).toBe(false);
    expect(panel()).toBeNull();

    field.blur();
    expect(key('?').defaultPrevented).toBe(true);
    expect(panel()).not.toBeNull();
    field.focus();
    key('Escape', field);
    expect(panel()).not.toBeNull();
    field.blur();
    key('Escape');
    expect(panel()).toBeNull();
  });

  it.each([
    ['#/models', '📍 当前页面：模型配置'],
    ['#/setup', '📍 当前页面：环境体检'],
    ['#/models?tab=2', null],
    ['', null],
    ['#/overview', null],
  ])('on %s the page hint is %s', (hash, hint) => {
    window.location.hash = hash;
    guide.initHelpButton();
    fabButton().click();
    expect(panel().querySelector('.help-panel-hint-page')?.textContent ?? null).toBe(hint);
  });

  it.each([
    ['a click outside', () => document.body.click()],
    ['a hash change', () => window.dispatchEvent(new HashChangeEvent('hashchange'))],
  ])('%s closes the panel', (_, act) => {
    guide.initHelpButton();
    fabButton().click();
    panel().querySelector('.help-panel-title').click(); // a click inside keeps it open
    expect(panel()).not.toBeNull();
    act();
    expect(panel()).toBeNull();
    expect(fabButton().classList.contains('open')).toBe(false);
  });

  it('the welcome entry closes the panel and brings the plain welcome card 200 ms later', async () => {
    localStorage.setItem('brisvonta_welcomed', '1');
    guide.initHelpButton();
    fabButton().click();
    panel().querySelector('[data-help-action="welcome"]').click();
    expect(panel()).toBeNull();
    await vi.advanceTimersByTimeAsync(199);
    expect(document.querySelector('.welcome-overlay')).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    const title = document.querySelector('.welcome-overlay .welcome-title');
    expect(title.textContent).toBe('欢迎使用 Tavlin');
    expect(document.querySelector('.welcome-overlay .welcome-logo img')).toBeNull();
  });
});
