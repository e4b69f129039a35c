// The messaging platforms the channels page can connect, in the order of its platform grid:
// labels, form fields, plugin and pairing facts, setup steps and the addresses their links open.
import { escapeMarkup } from '../../shared/escape.js';
import { DISCORD_AUTO_THREAD_MIN_VERSION } from '../../shared/openclaw-feature-gates.js';
import { t } from '../../shell/i18n.js';

export const ct = (key, params) => t(`pages.channels.${key}`, params);

// Addresses the setup steps and dialogs open in the system browser.
export const LINKS = Object.freeze({
  qqOpenPlatform: 'https://q.qq.com/qqbot/openclaw/login.html',
  qqTutorial: 'https://q.qq.com/qqbot/openclaw/index.html',
  qqFaq: 'https://q.qq.com/qqbot/openclaw/faq.html',
  botFather: 'https://t.me/BotFather',
  userInfoBot: 'https://t.me/userinfobot',
  feishuOpen: 'https://open.feishu.cn/app',
  feishuPermissions: 'https://open.feishu.cn/document/server-docs/application-scope/scope-list',
  larkPluginGuide: 'https://www.npmjs.com/package/@larksuite/openclaw-lark',
  dingtalkDev: 'https://open-dev.dingtalk.com/',
  dingtalkStreamDocs: 'https://open.dingtalk.com/document/orgapp/robot-overview',
  dingtalkConnector: 'https://www.npmjs.com/package/@dingtalk-real-ai/dingtalk-connector',
  discordPortal: 'https://discord.com/developers/applications',
  weixinNpm: 'https://www.npmjs.com/package/@tencent-weixin/openclaw-weixin',
});

// The address used when a QQ diagnosis names no FAQ page of its own.
export const QQ_FAQ_URL = LINKS.qqFaq;

export const AUTO_THREAD_MIN_VERSION = DISCORD_AUTO_THREAD_MIN_VERSION;

// A field's label is a locale key, or { name } for a credential name that reads the same in
// every language.
const field = (key, label, extra = {}) => ({
  key,
  labelKey: typeof label === 'string' ? label : null,
  labelName: typeof label === 'string' ? null : label.name,
  required: false,
  kind: 'text',
  ...extra,
});

export const fieldLabelText = (f) => (f.labelKey ? ct(f.labelKey) : f.labelName);

// Placeholders are either a locale key (`placeholderKey`) or a sample that reads the same in every
// language (`placeholder`).
export const PLATFORMS = Object.freeze([
  {
    id: 'qqbot',
    icon: 'message-square',
    pluginRequired: '@tencent-connect/openclaw-qqbot@latest',
    pluginId: null,
    pairingChannel: null,
    pairingNotify: false,
    supportsAccounts: true,
    fields: [
      field('appId', { name: 'AppID' }, { required: true, placeholderKey: 'ph_qq_appid', placeholderParams: { sample: '5716028347' } }),
      field('clientSecret', { name: 'ClientSecret' }, {
        required: true,
        kind: 'secret',
        placeholderKey: 'ph_qq_secret',
        placeholderParams: { sample: 'mowtevrahkJuxFab' },
      }),
    ],
    steps: [
      ['step_qqbot_1', { qq_platform: ['link_qq_platform', 'qqOpenPlatform'] }],
      ['step_qqbot_2'],
      ['step_qqbot_3'],
      ['step_qqbot_4'],
      ['step_qqbot_5'],
    ],
    footer: ['footer_qqbot', { tutorial: ['link_qq_tutorial', 'qqTutorial'] }],
  },
  {
    id: 'telegram',
    icon: 'send',
    pluginRequired: null,
    pluginId: null,
    pairingChannel: null,
    pairingNotify: false,
    supportsAccounts: false,
    fields: [
      field('botToken', { name: 'Bot Token' }, { required: true, kind: 'secret', placeholder: '7391046825:AAHcQxZpLwNvTbRkYdEfMuJs...' }),
      field('allowedUsers', 'field_allowed_users', { required: true, placeholderKey: 'ph_allowed_users' }),
      field('apiEndpoint', 'field_api_endpoint', { placeholder: 'https://api.telegram.org' }),
    ],
    steps: [
      ['step_telegram_1', { botfather: ['@BotFather', 'botFather', true] }],
      ['step_telegram_2'],
      ['step_telegram_3', { userinfobot: ['@userinfobot', 'userInfoBot', true] }],
      ['step_telegram_4'],
    ],
    footer: null,
  },
  {
    id: 'feishu',
    icon: 'message-square',
    pluginRequired: '@larksuite/openclaw-lark@latest',
    pluginId: 'openclaw-lark',
    pairingChannel: 'feishu',
    pairingNotify: true,
    supportsAccounts: true,
    fields: [
      field('appId', { name: 'App ID' }, { required: true, placeholder: 'cli_xxxxxxxxxx' }),
      field('appSecret', { name: 'App Secret' }, { required: true, kind: 'secret', placeholderKey: 'ph_app_secret' }),
      field('domain', 'field_domain', { placeholderKey: 'ph_domain' }),
    ],
    steps: [
      ['step_feishu_1', { feishu_open: ['link_feishu_open', 'feishuOpen'] }],
      ['step_feishu_2'],
      ['step_feishu_3', { permissions: ['link_feishu_permissions', 'feishuPermissions'] }],
      ['step_feishu_4'],
      ['step_feishu_5'],
      ['step_feishu_6'],
    ],
    footer: ['footer_feishu', { guide: ['link_lark_guide', 'larkPluginGuide'] }],
  },
  {
    id: 'dingtalk',
    icon: 'message-square',
    pluginRequired: '@dingtalk-real-ai/dingtalk-connector',
    pluginId: 'dingtalk-connector',
    pairingChannel: 'dingtalk-connector',
    pairingNotify: false,
    supportsAccounts: false,
    fields: [
      field('clientId', { name: 'Client ID' }, { required: true, placeholder: 'dingxxxxxxxxxx' }),
      field('clientSecret', { name: 'Client Secret' }, { required: true, kind: 'secret', placeholderKey: 'ph_app_secret' }),
      field('gatewayToken', { name: 'Gateway Token' }, { placeholderKey: 'ph_gateway_token' }),
      field('gatewayPassword', { name: 'Gateway Password' }, { kind: 'secret', placeholderKey: 'ph_gateway_password' }),
    ],
    steps: [
      ['step_dingtalk_1', { dingtalk_dev: ['link_dingtalk_dev', 'dingtalkDev'] }],
      ['step_dingtalk_2'],
      ['step_dingtalk_3'],
      ['step_dingtalk_4'],
      ['step_dingtalk_5'],
      ['step_dingtalk_6'],
      ['step_dingtalk_7'],
      ['step_dingtalk_8'],
      ['step_dingtalk_9'],
    ],
    footer: [
      'footer_dingtalk',
      { stream_docs: ['link_dingtalk_stream', 'dingtalkStreamDocs'], connector_docs: ['link_dingtalk_connector', 'dingtalkConnector'] },
    ],
  },
  {
    id: 'discord',
    icon: 'message-circle',
    pluginRequired: null,
    pluginId: null,
    pairingChannel: null,
    pairingNotify: false,
    supportsAccounts: false,
    fields: [
      field('token', { name: 'Bot Token' }, { required: true, kind: 'secret', placeholder: 'MTA4NjE5MzQ1Nzg5...' }),
      field('guildId', 'field_guild_id', { placeholderKey: 'ph_guild_id' }),
      field('channelId', 'field_channel_id', { placeholderKey: 'ph_channel_id' }),
      field('autoThread', 'field_auto_thread', { kind: 'toggle', hintKey: 'hint_auto_thread', minVersion: AUTO_THREAD_MIN_VERSION }),
    ],
    steps: [
      ['step_discord_1', { portal: ['Discord Developer Portal', 'discordPortal', true] }],
      ['step_discord_2'],
      ['step_discord_3'],
      ['step_discord_4'],
      ['step_discord_5'],
    ],
    footer: null,
  },
  {
    id: 'weixin',
    icon: 'message-circle',
    pluginRequired: null,
    pluginId: null,
    pairingChannel: null,
    pairingNotify: false,
    supportsAccounts: false,
    panelSupport: 'action-only',
    fields: [],
    steps: [['step_weixin_1'], ['step_weixin_2'], ['step_weixin_3'], ['step_weixin_4'], ['step_weixin_5']],
    footer: ['footer_weixin', { npm: ['@tencent-weixin/openclaw-weixin', 'weixinNpm', true] }],
  },
]);

// The WeChat dialog's actions, in button order; each hint line names its action.
export const WEIXIN_ACTIONS = Object.freeze([
  { id: 'install', labelKey: 'weixin_action_install', hintKey: 'weixin_line_install' },
  { id: 'upgrade', labelKey: 'weixin_action_upgrade', hintKey: 'weixin_line_upgrade' },
  { id: 'login', labelKey: 'weixin_action_login', hintKey: 'weixin_line_login' },
]);

export const platformById = (id) => PLATFORMS.find((p) => p.id === id) ?? null;
// Names that read the same in every language are not in the tables.
const PLATFORM_NAMES = Object.freeze({ telegram: 'Telegram', discord: 'Discord' });
export const platformLabel = (p) => (Object.hasOwn(PLATFORM_NAMES, p.id) ? PLATFORM_NAMES[p.id] : ct(`platform_${p.id}`));
export const platformDesc = (p) => ct(`platform_${p.id}_desc`);

// The key of a platform's section under `channels` of openclaw.json.
const STORAGE_KEYS = Object.freeze({ dingtalk: 'dingtalk-connector', weixin: 'openclaw-weixin' });
export const storageKeyOf = (id) => (Object.hasOwn(STORAGE_KEYS, id) ? STORAGE_KEYS[id] : id);

// The registry entry whose section is stored under `channel`, or null.
export const platformOfChannel = (channel) => PLATFORMS.find((p) => storageKeyOf(p.id) === channel) ?? null;

// "@scope/name@latest" or "@scope/name@1.2.3" → "@scope/name".
export function npmNameOf(pkg) {
  return String(pkg ?? '').replace(/@(latest|[\d.]+)$/, '');
}

// The plugin status and install are asked for with the plugin id, else the platform id.
export const pluginKeyOf = (p) => p.pluginId || p.id;

// The label of a platform id: the registry label, else the id itself.
export function labelOfId(id) {
  const p = platformById(id);
  return p ? platformLabel(p) : String(id ?? '');
}

// The label of a binding channel: the registry label of its platform, else the channel itself.
export function labelOfChannel(channel) {
  const p = platformOfChannel(channel);
  return p ? platformLabel(p) : String(channel ?? '');
}

const anchor = (url, text) =>
  `<a href="${escapeMarkup(url)}" target="_blank" rel="noopener noreferrer" class="ch-link">${escapeMarkup(text)}</a>`;

// Markup of a setup step or footer: the table's own text (which may hold <b> and <code>) with its
// link placeholders filled by anchors. A link's text is a locale key or, when flagged, a name.
export function richText([key, links]) {
  const params = {};
  for (const [name, [text, linkName, literal]] of Object.entries(links ?? {})) {
    params[name] = anchor(LINKS[linkName], literal ? text : ct(text));
  }
  return ct(key, params);
}

// The setup steps as a collapsible block; `open` shows them unfolded.
export function guideMarkup(p, { open = false } = {}) {
  const steps = p.steps.map((step) => `<li>${richText(step)}</li>`).join('');
  const footer = p.footer ? `<div class="ch-guide-footer">${richText(p.footer)}</div>` : '';
  const hint = open ? '' : `<span class="ch-guide-hint">${escapeMarkup(ct('guide_expand_hint'))}</span>`;
  return (
    `<details class="ch-guide"${open ? ' open' : ''}><summary>${escapeMarkup(ct('guide_title'))}${hint}</summary>` +
    `<ol class="ch-guide-steps">${steps}</ol>${footer}</details>`
  );
}
