// The route map's model and drawing, free of the page and the shell: channel and agent nodes,
// binding, default and sub-agent edges from the three lists, and the one SVG picture they make.
// `t` is the translation function, passed in so the drawing can be measured on its own.
import { escapeMarkup, truncateText } from '../../shared/escape.js';

export const NODE_W = 180;
export const NODE_H = 56;
export const NODE_RADIUS = 10;
export const ROW = NODE_H + 16;
export const COLUMN_GAP = 260;
export const MARGIN_X = 40;
export const TOP = 80;
export const CHANNEL_X = MARGIN_X;
export const AGENT_X = MARGIN_X + NODE_W + COLUMN_GAP;
export const WIDTH = MARGIN_X + NODE_W + COLUMN_GAP + NODE_W + MARGIN_X;
export const PULL = Math.round(COLUMN_GAP * 0.35);
export const DISABLED_COLOUR = '#94a3b8';
export const SUB_AGENT_COLOUR = '#f59e0b';
// Characters of a label that fit a card beside its disc or emoji; the whole label is its tooltip.
const LABEL_CHARS = 15;

const COLOURS = {
  qqbot: '#22d3ee',
  qq: '#22d3ee',
  telegram: '#3b82f6',
  dingtalk: '#3b82f6',
  discord: '#818cf8',
  slack: '#f59e0b',
  feishu: '#6366f1',
  teams: '#6366f1',
  weixin: '#22c55e',
  wechat: '#22c55e',
  whatsapp: '#22c55e',
  line: '#22c55e',
  webchat: '#a78bfa',
  signal: '#60a5fa',
  matrix: '#f472b6',
};

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const present = (value) => value !== undefined && value !== null && value !== '';
const firstPresent = (...values) => values.find(present);

export function channelColour(id) {
  const key = String(id ?? '').toLowerCase();
  return Object.hasOwn(COLOURS, key) ? COLOURS[key] : DISABLED_COLOUR;
}

// The key of a platform's section under `channels`.
export function storageKey(platform) {
  if (platform === 'dingtalk') return 'dingtalk-connector';
  if (platform === 'weixin') return 'openclaw-weixin';
  return platform;
}

const agentIdOf = (agent, index) => String(firstPresent(agent?.id, agent?.name) ?? `agent-${index}`);
const marksDefault = (agent) => agent?.default === true || agent?.isDefault === true;

export function defaultAgentId(agents) {
  const index = agents.findIndex(marksDefault);
  if (index >= 0) return agentIdOf(agents[index], index);
  if (agents.length) return agentIdOf(agents[0], 0);
  return 'main';
}

// The allow list of an agent's agent-to-agent tool, when it is an array.
function allowList(agent) {
  const a2a = agent?.tools?.agentToAgent;
  return isObject(a2a) && Array.isArray(a2a.allow) ? a2a : null;
}

// The three lists as the page received them (already reduced to arrays) → nodes, edges, figures.
export function buildRouteModel({ agents = [], bindings = [], platforms = [] }, t) {
  const channels = platforms.map((p, i) => {
    const id = String(firstPresent(p?.platform, p?.id, p?.channel) ?? `ch-${i}`);
    return {
      id,
      label: String(firstPresent(p?.label, p?.platform) ?? id),
      enabled: p?.enabled !== false,
      colour: channelColour(id),
    };
  });
  const defaultId = defaultAgentId(agents);
  const agentNodes = agents.map((a, i) => {
    const id = agentIdOf(a, i);
    const identity = isObject(a?.identity) ? a.identity : {};
    return {
      id,
      label: String(firstPresent(identity.name) ?? id),
      emoji: String(firstPresent(identity.emoji) ?? '◆'),
      isDefault: marksDefault(a) || id === defaultId,
    };
  });

  const edges = [];
  const boundChannels = new Set();
  for (const record of bindings) {
    const match = isObject(record?.match) ? record.match : {};
    const agentId = String(firstPresent(record?.agentId, record?.agent) ?? '');
    const key = String(firstPresent(match.channel, record?.channel) ?? '');
    let hint = null;
    if (match.peer !== undefined && match.peer !== null) hint = t('pages.route_map.peer');
    else if (present(match.accountId)) hint = `${t('pages.route_map.account')}: ${match.accountId}`;
    const channel = channels.find((c) => storageKey(c.id) === key);
    if (channel) boundChannels.add(channel);
    edges.push({ channelId: channel?.id ?? null, agentId, enabled: record?.enabled !== false, hint, dashed: false });
  }
  for (const channel of channels) {
    if (!channel.enabled || boundChannels.has(channel)) continue;
    edges.push({
      channelId: channel.id,
      agentId: defaultId,
      enabled: true,
      hint: t('pages.route_map.defaultAgent'),
      dashed: true,
    });
  }

  const subEdges = [];
  let subAgentRelations = 0;
  agents.forEach((agent, i) => {
    const a2a = allowList(agent);
    if (!a2a) return;
    if (a2a.allow.length) subAgentRelations++;
    if (a2a.enabled === false) return;
    const from = agentIdOf(agent, i);
    for (const target of a2a.allow) {
      if (!present(target) || String(target) === from) continue;
      subEdges.push({ from, to: String(target) });
    }
  });

  return {
    channels,
    agents: agentNodes,
    defaultAgentId: defaultId,
    edges,
    subEdges,
    stats: { agents: agentNodes.length, channels: channels.length, bindings: bindings.length, subAgentRelations },
  };
}

// Node positions and the picture's size. The shorter column moves down by half its missing rows.
export function layoutRouteMap(model) {
  const rows = Math.max(model.channels.length, model.agents.length, 1);
  const channelShift = ((rows - model.channels.length) * ROW) / 2;
  const agentShift = ((rows - model.agents.length) * ROW) / 2;
  const channelNodes = model.channels.map((c, i) => ({ x: CHANNEL_X, y: TOP + i * ROW + channelShift, node: c }));
  const agentNodes = model.agents.map((a, i) => ({ x: AGENT_X, y: TOP + i * ROW + agentShift, node: a }));
  // Edges end at the first node of an id.
  const channelPos = new Map();
  for (const pos of channelNodes) if (!channelPos.has(pos.node.id)) channelPos.set(pos.node.id, pos);
  const agentPos = new Map();
  for (const pos of agentNodes) if (!agentPos.has(pos.node.id)) agentPos.set(pos.node.id, pos);
  const drawnSubEdges = model.subEdges.filter((e) => agentPos.has(e.from) && agentPos.has(e.to));
  const hasSub = drawnSubEdges.length > 0;
  const height = TOP + rows * ROW + 40 + (hasSub ? 60 : 20);
  return { width: WIDTH, height, rows, channelNodes, agentNodes, channelPos, agentPos, drawnSubEdges, hasSub };
}

const fmt = (n) => String(Math.round(n * 100) / 100);

// The cubic curve of a binding or default edge between two node positions.
export function edgePath(from, to) {
  const x1 = from.x + NODE_W;
  const y1 = from.y + NODE_H / 2;
  const x2 = to.x;
  const y2 = to.y + NODE_H / 2;
  return `M${fmt(x1)},${fmt(y1)} C${fmt(x1 + PULL)},${fmt(y1)} ${fmt(x2 - PULL)},${fmt(y2)} ${fmt(x2)},${fmt(y2)}`;
}

function text(x, y, content, attrs = '') {
  return `<text x="${fmt(x)}" y="${fmt(y)}"${attrs}>${escapeMarkup(content)}</text>`;
}

function drawEdge(edge, from, to) {
  const colour = edge.enabled ? from.node.colour : DISABLED_COLOUR;
  const opacity = edge.enabled ? 0.7 : 0.25;
  const dash = edge.dashed ? ' stroke-dasharray="6 4"' : '';
  const kind = edge.dashed ? 'rm-edge-default' : 'rm-edge-binding';
  let out =
    `<g class="rm-edge ${kind}" data-channel="${escapeMarkup(from.node.id)}" data-agent="${escapeMarkup(to.node.id)}" opacity="${opacity}">` +
    `<path d="${edgePath(from, to)}" fill="none" stroke="${colour}" stroke-width="2"${dash}/>` +
    `<circle cx="${fmt(to.x - 4)}" cy="${fmt(to.y + NODE_H / 2)}" r="3" fill="${colour}"/>`;
  if (edge.hint) {
    const mx = (from.x + NODE_W + to.x) / 2;
    const my = (from.y + to.y + NODE_H) / 2;
    out += text(mx, my - 6, edge.hint, ` class="rm-edge-hint" text-anchor="middle" fill="${colour}"`);
  }
  return `${out}</g>`;
}

function drawChannel(pos, t) {
  const c = pos.node;
  const status = t(c.enabled ? 'pages.route_map.enabled' : 'pages.route_map.disabled');
  return (
    `<g class="rm-node rm-channel${c.enabled ? '' : ' rm-disabled'}" data-nav="/channels" data-id="${escapeMarkup(c.id)}"` +
    `${c.enabled ? '' : ' opacity="0.45"'} role="link" tabindex="0">` +
    `<rect class="rm-card" x="${pos.x}" y="${fmt(pos.y)}" width="${NODE_W}" height="${NODE_H}" rx="${NODE_RADIUS}" stroke="${c.colour}"/>` +
    `<circle cx="${pos.x + 22}" cy="${fmt(pos.y + NODE_H / 2)}" r="12" fill="${c.colour}" fill-opacity="0.16"/>` +
    text(pos.x + 22, pos.y + NODE_H / 2 + 4, c.enabled ? '●' : '○', ` class="rm-disc" text-anchor="middle" fill="${c.colour}"`) +
    `<title>${escapeMarkup(c.label)}</title>` +
    text(pos.x + 42, pos.y + 24, truncateText(c.label, LABEL_CHARS), ' class="rm-label"') +
    text(pos.x + 42, pos.y + 42, status, ' class="rm-sub"') +
    '</g>'
  );
}

function drawAgent(pos, t) {
  const a = pos.node;
  const sub = a.isDefault ? `★ ${t('pages.route_map.defaultAgent')}` : a.id;
  return (
    `<g class="rm-node rm-agent${a.isDefault ? ' rm-default' : ''}" data-nav="/agents" data-id="${escapeMarkup(a.id)}" role="link" tabindex="0">` +
    `<rect class="rm-card" x="${pos.x}" y="${fmt(pos.y)}" width="${NODE_W}" height="${NODE_H}" rx="${NODE_RADIUS}"/>` +
    text(pos.x + 22, pos.y + NODE_H / 2 + 6, a.emoji, ' class="rm-emoji" text-anchor="middle"') +
    `<title>${escapeMarkup(a.label)}</title>` +
    text(pos.x + 42, pos.y + 24, truncateText(a.label, LABEL_CHARS), ' class="rm-label"') +
    text(pos.x + 42, pos.y + 42, truncateText(sub, LABEL_CHARS + 4), ' class="rm-sub"') +
    '</g>'
  );
}

function drawSubEdge(edge, index, from, to, t) {
  const x = AGENT_X + NODE_W;
  const y1 = from.y + NODE_H / 2;
  const y2 = to.y + NODE_H / 2;
  const bulge = x + 40 + 12 * index;
  const my = (y1 + y2) / 2;
  return (
    `<g class="rm-sub-edge" data-from="${escapeMarkup(edge.from)}" data-to="${escapeMarkup(edge.to)}" opacity="0.7">` +
    `<path d="M${x},${fmt(y1)} Q${bulge},${fmt(my)} ${x},${fmt(y2)}" fill="none" stroke="${SUB_AGENT_COLOUR}" stroke-width="1.5" stroke-dasharray="4 3"/>` +
    `<circle cx="${x + 2.5}" cy="${fmt(y2)}" r="2.5" fill="${SUB_AGENT_COLOUR}"/>` +
    text((x + bulge) / 2 - 4, my + 4, t('pages.route_map.subAgentCall'), ` class="rm-sub-hint" text-anchor="end" fill="${SUB_AGENT_COLOUR}"`) +
    '</g>'
  );
}

function drawLegend(layout, t) {
  const y = TOP + layout.rows * ROW + 24 + (layout.hasSub ? 10 : 0);
  const items = [
    ['', 'var(--rm-legend-line, #64748b)', t('pages.route_map.legendBinding')],
    [' stroke-dasharray="6 4"', DISABLED_COLOUR, t('pages.route_map.legendDefault')],
  ];
  if (layout.hasSub) items.push([' stroke-dasharray="4 3"', SUB_AGENT_COLOUR, t('pages.route_map.subAgentCall')]);
  return (
    '<g class="rm-legend">' +
    items
      .map(([dash, colour, label], i) => {
        const x = MARGIN_X + i * 110;
        return (
          `<line x1="${x}" y1="${y}" x2="${x + 18}" y2="${y}" stroke="${colour}" stroke-width="2"${dash}/>` +
          text(x + 22, y + 4, label, ' class="rm-legend-text"')
        );
      })
      .join('') +
    '</g>'
  );
}

// The whole picture as SVG markup; every text from the lists is escaped.
export function routeMapSvg(model, t) {
  const layout = layoutRouteMap(model);
  const parts = [
    `<svg class="route-map-svg" xmlns="http://www.w3.org/2000/svg" width="${layout.width}" height="${layout.height}" viewBox="0 0 ${layout.width} ${layout.height}">`,
    text(CHANNEL_X + NODE_W / 2, 30, t('pages.route_map.channels'), ' class="rm-col-title" text-anchor="middle"'),
    text(AGENT_X + NODE_W / 2, 30, t('pages.route_map.agents'), ' class="rm-col-title" text-anchor="middle"'),
    text((CHANNEL_X + NODE_W + AGENT_X) / 2, 30, t('pages.route_map.bindings'), ' class="rm-gap-title" text-anchor="middle"'),
  ];
  for (const edge of model.edges) {
    const from = edge.channelId === null ? undefined : layout.channelPos.get(edge.channelId);
    const to = layout.agentPos.get(edge.agentId);
    if (from && to) parts.push(drawEdge(edge, from, to));
  }
  for (const pos of layout.channelNodes) parts.push(drawChannel(pos, t));
  for (const pos of layout.agentNodes) parts.push(drawAgent(pos, t));
  layout.drawnSubEdges.forEach((edge, i) => {
    parts.push(drawSubEdge(edge, i, layout.agentPos.get(edge.from), layout.agentPos.get(edge.to), t));
  });
  parts.push(drawLegend(layout, t), '</svg>');
  return parts.join('');
}
