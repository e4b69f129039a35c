// @vitest-environment jsdom
// The route map: the model built from the three lists (ids, labels, default agent, binding,
// default and sub-agent edges, storage keys mapped back), the geometry (width, height rule,
// centring of the shorter column), colours, hints and escaping; then the page over a fake
// backend: figures, the empty state, a failed agent list, and clicks that navigate.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AGENT_X,
  CHANNEL_X,
  NODE_H,
  NODE_W,
  WIDTH,
  buildRouteModel,
  channelColour,
  layoutRouteMap,
  routeMapSvg,
} from '../../web/pages/route-map/model.js';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

// A translation that shows the key, so the tests see which text went where.
const t = (key) => `«${key.replace('pages.route_map.', '')}»`;

const platform = (id, enabled = true) => ({ id, enabled, accounts: [] });
const binding = (agentId, channel, extra = {}) => ({ type: 'route', agentId, match: { channel, ...extra.match }, ...extra.top });

function svgOf(model) {
  const holder = document.createElement('div');
  holder.innerHTML = routeMapSvg(model, t);
  return holder.querySelector('svg');
}

// Edges as "channel→agent" with what marks them.
function edgesIn(svg) {
  return [...svg.querySelectorAll('.rm-edge')].map((g) => {
    const path = g.querySelector('path');
    return {
      edge: `${g.dataset.channel}→${g.dataset.agent}`,
      dashed: path.getAttribute('stroke-dasharray'),
      stroke: path.getAttribute('stroke'),
      opacity: g.getAttribute('opacity'),
      hint: g.querySelector('.rm-edge-hint')?.textContent ?? null,
    };
  });
}

describe('model and drawing', () => {
  it('draws a binding to its agent and a dashed default route for an unbound channel', () => {
    const model = buildRouteModel(
      {
        agents: [{ id: 'main', isDefault: true }, { id: 'ops' }],
        bindings: [binding('ops', 'qqbot')],
        platforms: [platform('qqbot'), platform('telegram')],
      },
      t,
    );
    expect(edgesIn(svgOf(model))).toEqual([
      { edge: 'qqbot→ops', dashed: null, stroke: '#22d3ee', opacity: '0.7', hint: null },
      { edge: 'telegram→main', dashed: '6 4', stroke: '#3b82f6', opacity: '0.7', hint: '«defaultAgent»' },
    ]);
  });

  it('maps storage keys back to the platform, greys disabled bindings and skips what has no node', () => {
    const model = buildRouteModel(
      {
        agents: [{ id: 'main' }, { id: 'ops' }],
        bindings: [
          binding('ops', 'dingtalk-connector'),
          binding('main', 'openclaw-weixin', { top: { enabled: false } }),
          binding('ghost', 'telegram'),
          binding('ops', 'slack'),
          { agent: 'ops', channel: 'discord' },
        ],
        platforms: [platform('dingtalk'), platform('weixin'), platform('telegram'), platform('signal', false), platform('discord')],
      },
      t,
    );
    expect(edgesIn(svgOf(model))).toEqual([
      { edge: 'dingtalk→ops', dashed: null, stroke: '#3b82f6', opacity: '0.7', hint: null },
      { edge: 'weixin→main', dashed: null, stroke: '#94a3b8', opacity: '0.25', hint: null },
      { edge: 'discord→ops', dashed: null, stroke: '#818cf8', opacity: '0.7', hint: null },
    ]);
    // The binding to a missing agent still "binds" telegram (no default route), the disabled
    // signal channel gets none, and every record counts.
    expect(model.stats).toEqual({ agents: 2, channels: 5, bindings: 5, subAgentRelations: 0 });
  });

  it('hints: the peer wins over the account', () => {
    const model = buildRouteModel(
      {
        agents: [{ id: 'a' }],
        bindings: [
          binding('a', 'feishu', { match: { peer: { kind: 'dm', id: 'u1' }, accountId: 'acc' } }),
          binding('a', 'slack', { match: { accountId: 'team<1>' } }),
        ],
        platforms: [platform('feishu'), platform('slack')],
      },
      t,
    );
    expect(model.edges.map((e) => e.hint)).toEqual(['«peer»', '«account»: team<1>']);
    expect(edgesIn(svgOf(model)).map((e) => e.hint)).toEqual(['«peer»', '«account»: team<1>']);
  });

  it('reads ids, labels, emoji and the default agent as the lists give them', () => {
    const model = buildRouteModel(
      {
        agents: [{ name: 'named' }, {}, { id: 'x', default: true, identity: { name: 'Ex', emoji: '🦞' } }],
        bindings: [],
        platforms: [{ platform: 'qq', label: 'QQ Bot' }, { channel: 'irc' }, { enabled: false }, { id: 'Matrix' }],
      },
      t,
    );
    expect(model.agents).toEqual([
      { id: 'named', label: 'named', emoji: '◆', isDefault: false },
      { id: 'agent-1', label: 'agent-1', emoji: '◆', isDefault: false },
      { id: 'x', label: 'Ex', emoji: '🦞', isDefault: true },
    ]);
    expect(model.channels.map((c) => [c.id, c.label, c.enabled, c.colour])).toEqual([
      ['qq', 'QQ Bot', true, '#22d3ee'],
      ['irc', 'irc', true, '#94a3b8'],
      ['ch-2', 'ch-2', false, '#94a3b8'],
      ['Matrix', 'Matrix', true, '#f472b6'],
    ]);
    expect(model.defaultAgentId).toBe('x');
    expect(buildRouteModel({ agents: [{ id: 'first' }, { id: 'second' }] }, t).defaultAgentId).toBe('first');
    expect(buildRouteModel({ platforms: [platform('slack')] }, t).defaultAgentId).toBe('main');
  });

  it('colours by the lower-case id', () => {
    const table = {
      qqbot: '#22d3ee', QQ: '#22d3ee', telegram: '#3b82f6', dingtalk: '#3b82f6', discord: '#818cf8', slack: '#f59e0b',
      feishu: '#6366f1', Teams: '#6366f1', weixin: '#22c55e', wechat: '#22c55e', whatsapp: '#22c55e', line: '#22c55e',
      webchat: '#a78bfa', signal: '#60a5fa', matrix: '#f472b6', irc: '#94a3b8', other: '#94a3b8', constructor: '#94a3b8',
    };
    for (const [id, colour] of Object.entries(table)) expect(channelColour(id), id).toBe(colour);
  });

  it('sub-agent curves: self and empty entries skipped, switched-off lists drawn not but counted', () => {
    const model = buildRouteModel(
      {
        agents: [
          { id: 'main', tools: { agentToAgent: { allow: ['main', 'ops', '', 'ghost'] } } },
          { id: 'ops', tools: { agentToAgent: { enabled: false, allow: ['main'] } } },
          { id: 'idle', tools: { agentToAgent: { allow: [] } } },
        ],
      },
      t,
    );
    expect(model.subEdges).toEqual([
      { from: 'main', to: 'ops' },
      { from: 'main', to: 'ghost' },
    ]);
    expect(model.stats.subAgentRelations).toBe(2);
    const svg = svgOf(model);
    expect([...svg.querySelectorAll('.rm-sub-edge')].map((g) => `${g.dataset.from}→${g.dataset.to}`)).toEqual(['main→ops']);
    const path = svg.querySelector('.rm-sub-edge path');
    expect(path.getAttribute('stroke')).toBe('#f59e0b');
    expect(path.getAttribute('stroke-dasharray')).toBe('4 3');
    // Bulging right beyond the agent column's right side, by 40 for the first curve.
    expect(path.getAttribute('d')).toBe(`M${AGENT_X + NODE_W},108 Q${AGENT_X + NODE_W + 40},144 ${AGENT_X + NODE_W},180`);
    expect([...svg.querySelectorAll('.rm-legend-text')].map((n) => n.textContent)).toEqual([
      '«legendBinding»',
      '«legendDefault»',
      '«subAgentCall»',
    ]);
  });

  it('geometry: width, height rule and the shorter column centred', () => {
    const five = buildRouteModel(
      { agents: [{ id: 'a' }, { id: 'b' }], platforms: ['qqbot', 'telegram', 'slack', 'line', 'irc'].map((p) => platform(p)) },
      t,
    );
    const layout = layoutRouteMap(five);
    expect(WIDTH).toBe(700);
    expect(layout.height).toBe(80 + 5 * 72 + 40 + 20);
    expect(layout.channelNodes.map((p) => [p.x, p.y])).toEqual([0, 1, 2, 3, 4].map((i) => [CHANNEL_X, 80 + i * 72]));
    // Two agents against five channels: moved down by half of three rows.
    expect(layout.agentNodes.map((p) => [p.x, p.y])).toEqual([
      [480, 80 + 108],
      [480, 80 + 108 + 72],
    ]);
    const mid = (p) => p.y + NODE_H / 2;
    const channelMid = (mid(layout.channelNodes[0]) + mid(layout.channelNodes[4])) / 2;
    expect((mid(layout.agentNodes[0]) + mid(layout.agentNodes[1])) / 2).toBe(channelMid);

    const svg = svgOf(five);
    expect(svg.getAttribute('width')).toBe('700');
    expect(svg.getAttribute('height')).toBe(String(80 + 5 * 72 + 60));
    // Nothing drawn: one row all the same; with a sub-agent curve 60 instead of 20 at the bottom.
    expect(layoutRouteMap(buildRouteModel({}, t)).height).toBe(80 + 72 + 60);
    const sub = buildRouteModel({ agents: [{ id: 'a', tools: { agentToAgent: { allow: ['b'] } } }, { id: 'b' }] }, t);
    expect(layoutRouteMap(sub).height).toBe(80 + 2 * 72 + 100);
  });

  it('the cubic curve runs from the channel card to the agent card, pulled 91 into the gap', () => {
    const model = buildRouteModel({ agents: [{ id: 'main' }], bindings: [binding('main', 'slack')], platforms: [platform('slack')] }, t);
    const d = svgOf(model).querySelector('.rm-edge path').getAttribute('d');
    expect(d).toBe('M220,108 C311,108 389,108 480,108');
  });

  it('escapes every label, emoji, id and hint from the lists', () => {
    const evil = '<img src=x onerror="alert(1)">&';
    const model = buildRouteModel(
      {
        agents: [{ id: `a${evil}`, identity: { name: evil, emoji: evil } }],
        bindings: [binding(`a${evil}`, evil, { match: { accountId: evil } })],
        platforms: [{ id: evil, label: evil }],
      },
      t,
    );
    const svg = svgOf(model);
    expect(svg.querySelector('img')).toBeNull();
    expect(svg.querySelectorAll('.rm-edge').length).toBe(1);
    expect(svg.querySelector('.rm-edge').dataset.channel).toBe(evil);
    expect(svg.querySelector('.rm-edge-hint').textContent).toBe(`«account»: ${evil}`);
    expect(svg.querySelector('.rm-agent title').textContent).toBe(evil);
    expect(svg.querySelector('.rm-agent .rm-emoji').textContent).toBe(evil);
  });
});

describe('the page', () => {
  let page;
  let backend;
  let routeMap;

  beforeEach(async () => {
    useChineseLocale();
    window.location.hash = '#/route-map';
    backend = installFakeBackend({
      list_agents: [{ id: 'main', isDefault: true }, { id: 'ops', tools: { agentToAgent: { allow: ['main'] } } }],
      list_all_bindings: { bindings: [binding('ops', 'qqbot')] },
      list_configured_platforms: [platform('qqbot'), platform('telegram')],
    });
    await freshI18n();
    routeMap = await import('../../web/pages/route-map.js');
  });

  afterEach(() => {
    routeMap.cleanup();
    document.body.innerHTML = '';
    delete window.__TAVLIN__;
  });

  async function show() {
    page = routeMap.render();
    document.body.appendChild(page);
    await vi.waitFor(() => expect(page.querySelector('.rm-loading')).toBeNull());
    return page;
  }
  const figures = () =>
    [...page.querySelectorAll('.route-map-stat')].map((s) => s.textContent);

  it('shows the figures and the picture, and a click on a node navigates', async () => {
    await show();
    expect(figures()).toEqual(['2Agent', '2渠道', '1绑定', '1子 Agent 关系']);
    expect(page.querySelectorAll('.rm-edge').length).toBe(2);
    page.querySelector('.rm-channel').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(window.location.hash).toBe('#/channels');
    page.querySelector('.rm-agent rect').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(window.location.hash).toBe('#/agents');
  });

  it('failed binding and platform lists count as empty; a failed agent list shows its text', async () => {
    backend.remove('list_all_bindings');
    backend.remove('list_configured_platforms');
    await show();
    expect(figures()).toEqual(['2Agent', '0渠道', '0绑定', '1子 Agent 关系']);
    expect(page.querySelectorAll('.rm-agent').length).toBe(2);
    expect(page.querySelectorAll('.rm-channel').length).toBe(0);

    routeMap.cleanup();
    document.body.innerHTML = '';
    backend.set('list_agents', () => {
      throw '获取 Agent 列表失败: <boom>';
    });
    await freshI18n();
    routeMap = await import('../../web/pages/route-map.js');
    await show();
    expect(page.querySelector('.rm-error').textContent).toBe('获取 Agent 列表失败: <boom>');
  });

  it('the refresh button is busy while the lists load and a click meanwhile starts nothing', async () => {
    let finish;
    backend.set('list_agents', () => new Promise((resolve) => (finish = () => resolve([{ id: 'main' }]))));
    page = routeMap.render();
    document.body.appendChild(page);
    const refresh = page.querySelector('.rm-refresh');
    await vi.waitFor(() => expect(backend.count('list_agents')).toBe(1));
    expect(refresh.disabled).toBe(true);
    expect(refresh.classList.contains('btn-loading')).toBe(true);
    refresh.click();
    expect(backend.count('list_agents')).toBe(1);
    finish();
    await vi.waitFor(() => expect(page.querySelector('.rm-loading')).toBeNull());
    expect(refresh.disabled).toBe(false);
  });

  it('no agent and no channel: the empty text and no figures', async () => {
    backend.set('list_agents', { agents: [] });
    backend.set('list_configured_platforms', []);
    await show();
    expect(page.querySelector('.rm-canvas').textContent).toBe('暂无渠道或 Agent 数据');
    expect(figures()).toEqual([]);
  });
});
