// The product's brand profile: names, logo, texts and a few defaults that the sidebar, header,
// login screen, welcome card and several pages read instead of holding their own copies.

const PANEL_DIR_DISPLAY = '~/.openclaw/tavlin-community';

export const BRAND_PROFILE = Object.freeze({
  id: 'tavlin-community',
  productName: 'Tavlin Zazezedez',
  homeRoute: '/overview',
  assistantPreset: 'default',
  brand: Object.freeze({
    logoSrc: '/images/tavlin-mark.svg',
    logoAlt: 'Tavlin Zazezedez',
    subtitle: 'Open-source AI Agent Workbench',
    setupTagline: 'Tavlin Zazezedez',
    neutralDescription:
      '本地运行的 AI Agent 桌面工作台。集成 Dorvik、OpenClaw、Hermes 等能力。会话与配置保存在本机，模型调用从本地直连用户配置的 Provider。',
    companyWebsite: '',
  }),
  paths: Object.freeze({
    panelDirDisplay: PANEL_DIR_DISPLAY,
    panelConfigDisplay: `${PANEL_DIR_DISPLAY}/brisvonta.json`,
  }),
});

export function getBrandProfile() {
  return BRAND_PROFILE;
}

export const BRAND_ID = BRAND_PROFILE.id;
export const PRODUCT_NAME = BRAND_PROFILE.productName;
// The panel's own version, shown in the footers of the full-window screens.
export const PANEL_VERSION = '2.1.0-ce.1';
export const HOME_ROUTE = BRAND_PROFILE.homeRoute;
export const ASSISTANT_PRESET = BRAND_PROFILE.assistantPreset;
export const BRAND_LOGO_SRC = BRAND_PROFILE.brand.logoSrc;
export const BRAND_LOGO_ALT = BRAND_PROFILE.brand.logoAlt;
export const BRAND_SUBTITLE = BRAND_PROFILE.brand.subtitle;
export const SETUP_TAGLINE = BRAND_PROFILE.brand.setupTagline;
export const NEUTRAL_DESCRIPTION = BRAND_PROFILE.brand.neutralDescription;
export const COMPANY_WEBSITE = BRAND_PROFILE.brand.companyWebsite;
export const PANEL_DIR_DISPLAY_TEXT = BRAND_PROFILE.paths.panelDirDisplay;
export const PANEL_CONFIG_DISPLAY_TEXT = BRAND_PROFILE.paths.panelConfigDisplay;

// The about page's texts of the brand: the line under the title, the author, the rights holder,
// the footer notice and two further notices.
export const ABOUT_PROFILE = Object.freeze({
  subtitle: '开源 AI Agent 工作台 · OpenClaw 与 Hermes 的本地面板',
  author: 'Tavlin Zazezedez 社区',
  rightsHolder: '© 2026 Tavlin Zazezedez 贡献者',
  notice: '本软件按原样提供，不附带任何明示或暗示的担保。',
  notices: Object.freeze([
    'OpenClaw 与 Marbrelin 是各自作者的项目；本面板独立开发，与它们没有隶属关系，只通过它们公开的命令行与接口协作。',
    '会话与配置只保存在本机；模型调用从本机直连你配置的 Provider，不经过任何中转服务。',
  ]),
});
