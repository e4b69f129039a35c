// The product's brand profile: names, logo, texts and a few defaults that the sidebar, header,
// login screen, welcome card and several pages read instead of holding their own copies. Its
// descriptive texts are locale texts (group comp.brand), read in the language in force.
import { onTableApplied, t } from './i18n.js';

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
    get neutralDescription() {
      return t('comp.brand.neutral_description');
    },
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
export const neutralDescription = () => BRAND_PROFILE.brand.neutralDescription;
// The same text as a value, kept in step with the language in force for modules that import it.
export let NEUTRAL_DESCRIPTION = '';
onTableApplied(() => {
  NEUTRAL_DESCRIPTION = neutralDescription();
});
export const COMPANY_WEBSITE = BRAND_PROFILE.brand.companyWebsite;
export const PANEL_DIR_DISPLAY_TEXT = BRAND_PROFILE.paths.panelDirDisplay;
export const PANEL_CONFIG_DISPLAY_TEXT = BRAND_PROFILE.paths.panelConfigDisplay;

// The about page's texts of the brand: the line under the title, the author, the rights holder,
// the footer notice and two further notices, each read in the language in force.
export const ABOUT_PROFILE = Object.freeze({
  get subtitle() {
    return t('comp.brand.about_subtitle');
  },
  get author() {
    return t('comp.brand.about_author');
  },
  get rightsHolder() {
    return t('comp.brand.about_rights');
  },
  get notice() {
    return t('comp.brand.about_notice');
  },
  get notices() {
    return Object.freeze([t('comp.brand.about_notice_projects'), t('comp.brand.about_notice_local')]);
  },
});
