// @vitest-environment jsdom
import { beforeAll, describe, expect, it } from 'vitest';
import * as brand from '../../web/shell/brand.js';
import { initI18n, setLocale } from '../../web/shell/i18n.js';
import { INLINE_ICONS, NAV_ICONS, navIcon, statusIcon, svgIcon } from '../../web/shell/icons.js';
import { escapeMarkup, truncateText } from '../../web/shared/escape.js';

function parse(markup) {
  const box = document.createElement('div');
  box.innerHTML = markup;
  return box.firstElementChild;
}

describe('brand profile', () => {
  beforeAll(async () => {
    localStorage.setItem('tavlin-community-locale', 'zh-CN');
    await initI18n();
  });

  it('holds the product texts and the defaults', () => {
    expect(brand.getBrandProfile()).toEqual({
      id: 'tavlin-community',
      productName: 'Tavlin Zazezedez',
      homeRoute: '/overview',
      assistantPreset: 'default',
      brand: {
        logoSrc: '/images/tavlin-mark.svg',
        logoAlt: 'Tavlin Zazezedez',
        subtitle: 'Open-source AI Agent Workbench',
        setupTagline: 'Tavlin Zazezedez',
        neutralDescription:
          '本地运行的 AI Agent 桌面工作台。集成 Dorvik、OpenClaw、Hermes 等能力。会话与配置保存在本机，模型调用从本地直连用户配置的 Provider。',
        companyWebsite: '',
      },
      paths: {
        panelDirDisplay: '~/.openclaw/tavlin-community',
        panelConfigDisplay: '~/.openclaw/tavlin-community/brisvonta.json',
      },
    });
  });

  it('offers each field by itself and never changes', () => {
    expect(brand.PRODUCT_NAME).toBe('Tavlin Zazezedez');
    expect(brand.HOME_ROUTE).toBe('/overview');
    expect(brand.PANEL_CONFIG_DISPLAY_TEXT).toBe('~/.openclaw/tavlin-community/brisvonta.json');
    expect(brand.getBrandProfile()).toBe(brand.BRAND_PROFILE);
    expect(() => {
      brand.BRAND_PROFILE.brand.subtitle = 'x';
    }).toThrow(TypeError);
  });

  it('reads its descriptive texts in the language in force', async () => {
    const about = () => [brand.ABOUT_PROFILE.subtitle, brand.ABOUT_PROFILE.author, brand.ABOUT_PROFILE.rightsHolder];
    expect(about()).toEqual(['开源 AI Agent 工作台 · OpenClaw 与 Hermes 的本地面板', 'Tavlin Zazezedez 社区', '© 2026 Tavlin Zazezedez 贡献者']);
    expect(brand.NEUTRAL_DESCRIPTION).toBe(brand.BRAND_PROFILE.brand.neutralDescription);

    await setLocale('en');
    try {
      expect(about()).toEqual([
        'Open-source AI Agent workbench · a local panel for OpenClaw and Hermes',
        'The Tavlin Zazezedez community',
        '© 2026 Tavlin Zazezedez contributors',
      ]);
      expect(brand.ABOUT_PROFILE.notices).toHaveLength(2);
      expect(brand.ABOUT_PROFILE.notice).toMatch(/^This software is provided as is/);
      // The imported value follows the switch, like the profile's own field.
      expect(brand.NEUTRAL_DESCRIPTION).toMatch(/^A desktop workbench for AI Agents/);
      expect(brand.neutralDescription()).toBe(brand.NEUTRAL_DESCRIPTION);
    } finally {
      await setLocale('zh-CN');
    }
  });
});

describe('icons', () => {
  it('draws an inline icon as a 24 × 24 line drawing in the current colour', () => {
    const svg = parse(svgIcon('copy'));
    expect(svg.tagName.toLowerCase()).toBe('svg');
    expect(svg.getAttribute('width')).toBe('16');
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('stroke-width')).toBe('2');
    expect(svg.getAttribute('stroke-linecap')).toBe('round');
    expect(svg.getAttribute('stroke-linejoin')).toBe('round');
    expect(svg.style.verticalAlign).toBe('-0.125em');
    expect(svg.style.flexShrink).toBe('0');
    expect(svg.hasAttribute('class')).toBe(false);
  });

  it('takes a size and a class name', () => {
    const svg = parse(svgIcon('folder', 32, 'workspace-glyph'));
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['32', '32']);
    expect(svg.getAttribute('class')).toBe('workspace-glyph');
  });

  it.each(['overview', 'nope', '', undefined, 'toString', '__proto__'])('returns "" for %j, outside the inline set', (name) => {
    expect(svgIcon(name)).toBe('');
  });

  it.each([
    ['ok', 'check-circle', 'var(--success)'],
    ['err', 'x-circle', 'var(--danger, var(--error))'],
    ['warn', 'alert-triangle', 'var(--warning)'],
    ['info', 'info', 'var(--info, var(--primary))'],
  ])('statusIcon(%s) draws %s stroked in %s', (kind, icon, colour) => {
    const svg = parse(statusIcon(kind, 20));
    expect(svg.getAttribute('stroke')).toBe(colour);
    expect(svg.getAttribute('width')).toBe('20');
    expect(svg.innerHTML).toBe(parse(svgIcon(icon)).innerHTML);
  });

  it.each(['error', 'success', '', undefined, 'constructor'])('statusIcon(%j) is empty', (kind) => {
    expect(statusIcon(kind)).toBe('');
  });

  it('has a drawing for every named icon of both sets', () => {
    const inline = 'check-circle x-circle alert-triangle info check x search zap target bar-chart paperclip copy clipboard file file-text file-plain package box trash terminal edit folder monitor plug wrench key lock clock send save download inbox radio lightbulb globe shield list scroll play pause alert-circle message-circle message-square stop refresh-cw rocket gear lobster-claw trending-up chevron-right git-branch user users smartphone bell hash link ban pause-circle';
    const nav = 'overview setup dashboard chat services logs models agents gateway memory mcp extensions about assistant security skills channels clock bar-chart settings debug dreaming route-map diagnose hermes openclaw magic-wand research';
    expect(Object.keys(INLINE_ICONS).sort()).toEqual(inline.split(' ').sort());
    expect(Object.keys(NAV_ICONS).sort()).toEqual(nav.split(' ').sort());
    for (const name of Object.keys(NAV_ICONS)) expect(parse(navIcon(name)).children.length, name).toBeGreaterThan(0);
    expect(navIcon('copy')).toBe('');
  });
});

describe('text helpers', () => {
  it.each([
    [`<a href="x">'&'</a>`, '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;'],
    [undefined, ''],
    [null, ''],
    [0, '0'],
    [false, 'false'],
  ])('escapeMarkup(%j) = %j', (value, expected) => {
    expect(escapeMarkup(value)).toBe(expected);
  });

  it.each([
    ['abcdef', 6, 'abcdef'],
    ['abcdefg', 6, 'abcdef…'],
    ['', 3, ''],
    ['工作区名称很长', 3, '工作区…'],
    ['😀😀😀', 2, '😀😀…'],
    [undefined, 2, ''],
  ])('truncateText(%j, %i) = %j', (value, max, expected) => {
    expect(truncateText(value, max)).toBe(expected);
  });
});
