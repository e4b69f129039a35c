// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../web/shell/i18n.js', () => ({
  t: (key) => (key === 'main.page_loading' ? '<加载中>' : key),
}));

let router;
let content;
let windowListeners;

// Sets the hash and waits for its hashchange event, so that no late event reaches the router.
async function goTo(hash) {
  if (window.location.hash === hash) return;
  const changed = new Promise((resolve) => window.addEventListener('hashchange', resolve, { once: true }));
  window.location.hash = hash;
  await changed;
}

beforeEach(async () => {
  await goTo('');
  document.body.innerHTML = '<main id="content"></main>';
  content = document.getElementById('content');
  // Each test loads its own router; the window listeners it installs are taken away afterwards.
  windowListeners = [];
  const add = window.addEventListener.bind(window);
  vi.spyOn(window, 'addEventListener').mockImplementation((type, fn, opts) => {
    windowListeners.push([type, fn]);
    add(type, fn, opts);
  });
  vi.resetModules();
  router = await import('../../web/shell/router.js');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  for (const [type, fn] of windowListeners) window.removeEventListener(type, fn);
});

const page = (html, extra = {}) => ({ render: vi.fn(() => html), ...extra });
const hashChanged = () => new Promise((resolve) => window.addEventListener('hashchange', resolve, { once: true }));
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('route object', () => {
  it('splits #/chat/abc?x=1 into the registered path, suffix, segments and query', () => {
    router.registerRoute('/chat', async () => page(''));
    window.location.hash = '#/chat/abc?x=1';
    expect(router.currentRoute()).toEqual({
      raw: '/chat/abc?x=1',
      path: '/chat',
      pathname: '/chat/abc',
      suffix: '/abc',
      segments: ['abc'],
      query: { x: '1' },
      search: '?x=1',
    });
  });

  it('uses the default route for an empty hash and keeps the last of repeated query names', () => {
    router.setDefaultRoute('/overview');
    expect(router.currentRoute()).toMatchObject({ raw: '/overview', path: '/overview', suffix: '', segments: [] });
    window.location.hash = '#/logs?tab=a&tab=b';
    expect(router.currentRoute()).toMatchObject({ path: '/logs', query: { tab: 'b' }, search: '?tab=a&tab=b' });
  });

  it.each([
    ['/chat-debug/x', '/chat-debug'],
    ['/chat/x', '/chat'],
    ['/chat', '/chat'],
    ['/chatter', '/chatter'],
    ['/foo/x', '/foo/x'],
    ['/h/chat/s1', '/h/chat'],
  ])('matchRoutePath(%s) = %s', (pathname, expected) => {
    for (const path of ['/chat', '/chat-debug', '/h', '/h/chat']) router.registerRoute(path, async () => ({}));
    expect(router.matchRoutePath(pathname)).toBe(expected);
  });
});

describe('hash building', () => {
  it.each([
    [['/chat?a=1', { a: null, b: 2 }], '/chat?b=2'],
    [['#/models', {}], '/models'],
    [['/logs', { q: '', n: 0 }], '/logs?n=0'],
    [['/a?b=1?c=2'], '/a?b=1'],
    [['/a?b=1', { b: undefined }], '/a'],
    [[''], '/dashboard'],
    [[null, { tab: 'x' }], '/dashboard?tab=x'],
  ])('buildRouteHash(%j) = %s', (args, expected) => {
    expect(router.buildRouteHash(...args)).toBe(expected);
  });

  it.each([
    ['#/chat?x=1', undefined, '/chat'],
    ['', '/fallback', '/fallback'],
    ['#?x=1', '/fallback', '/fallback'],
    ['/setup', undefined, '/setup'],
  ])('routePathOf(%s, %s) = %s', (hash, fallback, expected) => {
    expect(router.routePathOf(hash, fallback)).toBe(expected);
  });

  it('reads the current hash by default', () => {
    window.location.hash = '#/about?x=1';
    expect(router.routePathOf()).toBe('/about');
  });
});

describe('rendering', () => {
  it('renders a text result, an element result and remembers the page clean-up', async () => {
    const cleanup = vi.fn();
    router.registerRoute('/a', async () => page('<p id="a">A</p>', { cleanup }));
    const element = document.createElement('section');
    element.id = 'b';
    router.registerRoute('/b', async () => ({ default: () => element }));

    await goTo('#/a');
    await router.initRouter(content);
    expect(content.querySelector('#a').textContent).toBe('A');

    let cleanedBeforeLoad;
    router.registerRoute('/c', async () => {
      cleanedBeforeLoad = cleanup.mock.calls.length;
      return page('<p>C</p>');
    });
    window.location.hash = '#/b';
    await hashChanged();
    await vi.waitFor(() => expect(content.firstElementChild).toBe(element));
    expect(cleanup).toHaveBeenCalledOnce();

    window.location.hash = '#/c';
    await vi.waitFor(() => expect(content.textContent).toBe('C'));
    expect(cleanedBeforeLoad).toBe(1);
  });

  it('shows the page loader with the escaped loading text while the module loads', async () => {
    let deliver;
    router.registerRoute('/slow', () => new Promise((resolve) => (deliver = resolve)));
    await goTo('#/slow');
    const done = router.initRouter(content);
    await settle();
    expect(content.querySelector('.page-loader .page-loader-kicker').textContent).toBe('Tavlin');
    expect(content.querySelector('.page-loader-text').innerHTML).toBe('&lt;加载中&gt;');
    deliver(page('ok'));
    await done;
    expect(content.textContent).toBe('ok');
  });

  it('loads a module once and keeps it', async () => {
    const loader = vi.fn(async () => page('x'));
    router.registerRoute('/x', loader);
    await goTo('#/x');
    await router.initRouter(content);
    await router.renderCurrentRoute();
    expect(loader).toHaveBeenCalledOnce();
  });

  it('leaves the content alone for a route without a loader', async () => {
    content.innerHTML = '<p>before</p>';
    await goTo('#/unknown');
    await router.initRouter(content);
    expect(content.innerHTML).toBe('<p>before</p>');
  });

  it('renders again when navigating to the current hash', async () => {
    const mod = page('same');
    router.registerRoute('/same', async () => mod);
    await goTo('#/same');
    await router.initRouter(content);
    const hashchange = vi.fn();
    window.addEventListener('hashchange', hashchange);

    await router.navigate('/same');
    expect(mod.render).toHaveBeenCalledTimes(2);
    await settle();
    expect(hashchange).not.toHaveBeenCalled();
  });

  it('navigates by setting the hash, from a path and query or an object', async () => {
    router.registerRoute('/logs', async () => page('logs'));
    await router.initRouter(content);
    router.navigate('/logs', { tab: 'guardian' });
    expect(window.location.hash).toBe('#/logs?tab=guardian');
    router.navigate({ path: '/logs', query: { tab: 'gateway' } });
    expect(window.location.hash).toBe('#/logs?tab=gateway');
    await vi.waitFor(() => expect(content.textContent).toBe('logs'));
  });

  it('lets only the newest render touch the content', async () => {
    let deliverOld;
    router.registerRoute('/old', () => new Promise((resolve) => (deliverOld = resolve)));
    router.registerRoute('/new', async () => page('new'));
    await goTo('#/old');
    const older = router.initRouter(content);
    await settle();
    window.location.hash = '#/new';
    await vi.waitFor(() => expect(content.textContent).toBe('new'));
    deliverOld(page('old'));
    await older;
    expect(content.textContent).toBe('new');
  });

  it('reports the first route once per page life', async () => {
    const reports = [];
    window.addEventListener('app:first-route-ready', (e) => reports.push(e.detail));
    router.registerRoute('/one', async () => page('1'));
    router.registerRoute('/two', async () => page('2'));
    await goTo('#/one');
    await router.initRouter(content);
    window.location.hash = '#/two';
    await vi.waitFor(() => expect(content.textContent).toBe('2'));
    expect(reports).toEqual([{ path: '/one', status: 'ready' }]);
  });
});

describe('failures', () => {
  it('shows the error page when a render takes longer than 15 s and loads the module again next time', async () => {
    await goTo('#/hang');
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const reports = [];
    window.addEventListener('app:first-route-ready', (e) => reports.push(e.detail));
    const loader = vi.fn(async () => ({ render: () => new Promise(() => {}) }));
    router.registerRoute('/hang', loader);

    const done = router.initRouter(content);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(content.textContent).not.toContain('comp.router.load_failed');
    await vi.advanceTimersByTimeAsync(1);
    await done;

    expect(content.textContent).toContain('comp.router.load_failed');
    expect(content.textContent).toContain('comp.router.render_timeout');
    expect(content.querySelector('button').textContent).toBe('comp.router.reload');
    expect(reports).toEqual([{ path: '/hang', status: 'error' }]);
    expect(console.error).toHaveBeenCalledWith('[router] 页面渲染失败:', '/hang', expect.any(Error));

    router.renderCurrentRoute();
    await vi.advanceTimersByTimeAsync(0);
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it('retries a module that fails with a network error and renders it after about 1.5 s', async () => {
    await goTo('#/flaky');
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let attempts = 0;
    router.registerRoute('/flaky', async () => {
      attempts += 1;
      if (attempts < 4) throw new TypeError('Failed to fetch dynamically imported module');
      return page('<p>finally</p>');
    });

    const done = router.initRouter(content);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(attempts).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    await done;

    expect(content.textContent).toBe('finally');
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      '[router] 模块加载失败，500ms 后重试 (1/3)...',
      '[router] 模块加载失败，500ms 后重试 (2/3)...',
      '[router] 模块加载失败，500ms 后重试 (3/3)...',
    ]);
  });

  it.each([
    ['a fourth network failure', () => new Error('net::ERR_CONNECTION_RESET'), 4],
    ['a failure that is not the network', () => new SyntaxError('Unexpected token <'), 1],
  ])('shows the error page after %s', async (_, failure, expectedAttempts) => {
    await goTo('#/broken');
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const loader = vi.fn(async () => {
      throw failure();
    });
    router.registerRoute('/broken', loader);

    const done = router.initRouter(content);
    await vi.advanceTimersByTimeAsync(2_000);
    await done;
    expect(loader).toHaveBeenCalledTimes(expectedAttempts);
    expect(content.textContent).toContain('comp.router.load_failed');
    expect(content.textContent).toContain(failure().message);
  });

  it('escapes the failure text on the error page', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    router.registerRoute('/x', async () => ({
      render: () => {
        throw new Error('<img src=x onerror=alert(1)>');
      },
    }));
    await goTo('#/x');
    await router.initRouter(content);
    expect(content.querySelector('img')).toBeNull();
    expect(content.textContent).toContain('<img src=x onerror=alert(1)>');
  });

  it('takes a module with neither render nor default as its own result and shows nothing', async () => {
    router.registerRoute('/plain', async () => ({ title: 'x' }));
    await goTo('#/plain');
    await router.initRouter(content);
    expect(content.innerHTML).toBe('');
  });
});

describe('route guard', () => {
  beforeEach(() => {
    router.registerRoute('/setup', async () => page('setup'));
    router.registerRoute('/chat', async () => page('chat'));
  });

  it('redirects to the path and query it names', async () => {
    router.setRouteGuard(async (route) =>
      route.path === '/chat' ? { redirectTo: { path: '/setup', query: { from: 'chat' } } } : undefined,
    );
    await goTo('#/chat');
    await router.initRouter(content);
    expect(window.location.hash).toBe('#/setup?from=chat');
    await vi.waitFor(() => expect(content.textContent).toBe('setup'));
  });

  it('renders the route state it gives instead of the current route', async () => {
    router.setRouteGuard(async () => ({ routeState: { path: '/setup', raw: '/setup', query: {} } }));
    await goTo('#/chat');
    await router.initRouter(content);
    expect(window.location.hash).toBe('#/chat');
    expect(content.textContent).toBe('setup');
  });

  it('renders unguarded when the guard throws', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    router.setRouteGuard(async () => {
      throw new Error('engine not ready');
    });
    await goTo('#/chat');
    await router.initRouter(content);
    expect(content.textContent).toBe('chat');
    expect(warn).toHaveBeenCalledWith('[router] 路由守卫执行失败:', expect.any(Error));
  });

  it('receives the current route object', async () => {
    const guard = vi.fn(async () => undefined);
    router.setRouteGuard(guard);
    await goTo('#/chat/s1?k=v');
    await router.initRouter(content);
    expect(guard).toHaveBeenCalledWith(expect.objectContaining({ path: '/chat', segments: ['s1'], query: { k: 'v' } }));
  });
});

describe('updateNavActive', () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <nav class="nav-zone-primary" style="position:relative">
        <div class="nav-active-indicator"></div>
        <div class="flyout-zone" id="zone-chat"><div class="flyout-zone-row"></div>
          <a class="nav-item" data-route="/chat" data-nav-default="1" id="chat"></a>
          <a class="nav-item" data-route="/chat" data-nav-hash="/chat?mode=debug" id="chat-debug"></a>
        </div>
        <div class="flyout-zone" id="zone-logs"><div class="flyout-zone-row"></div>
          <a class="nav-item" data-route="/logs" id="logs"></a>
        </div>
      </nav>`;
  });

  const active = () => [...document.querySelectorAll('.nav-item.active')].map((el) => el.id);

  it.each([
    ['/chat', ['chat']],
    [{ path: '/chat', query: { mode: 'debug' } }, ['chat-debug']],
    [{ path: '/chat', query: { other: '1' } }, []],
    [{ path: '/logs', query: {} }, ['logs']],
  ])('marks the items of %j', (route, expected) => {
    router.updateNavActive(route);
    expect(active()).toEqual(expected);
  });

  it('marks the zone holding the active item and moves the indicator in the next frame', async () => {
    router.updateNavActive('/logs');
    expect(document.getElementById('zone-logs').classList.contains('zone-active')).toBe(true);
    expect(document.querySelector('#zone-logs .flyout-zone-row').classList.contains('active')).toBe(true);
    expect(document.getElementById('zone-chat').classList.contains('zone-active')).toBe(false);

    const indicator = document.querySelector('.nav-active-indicator');
    await vi.waitFor(() => expect(indicator.style.opacity).toBe('1'));
    expect(indicator.style.top).toMatch(/px$/);

    router.updateNavActive('/nowhere');
    await vi.waitFor(() => expect(indicator.style.opacity).toBe('0'));
    expect(indicator.style.top).toBe('');
  });
});
