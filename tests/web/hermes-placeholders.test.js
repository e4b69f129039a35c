// @vitest-environment jsdom
// The Hermes pages still to come: each shows its own header and the coming-soon card, in the
// reader's language, and asks the backend nothing.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

afterEach(() => {
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

describe('coming-soon pages', () => {
  const PAGES = [
    ['services', '服务管理', 'Service Management'],
    ['config', '模型配置', 'Model Config'],
    ['channels', '消息渠道', 'Message Channels'],
  ];

  beforeEach(() => useChineseLocale());

  for (const [lang, card] of [['zh-CN', '即将上线 — Phase 2'], ['en', 'Coming soon — Phase 2']]) {
    it(`shows the header and the card (${lang})`, async () => {
      localStorage.setItem('tavlin-community-locale', lang);
      const backend = installFakeBackend({});
      await freshI18n();
      for (const [name, zh, en] of PAGES) {
        const mod = await import(`../../web/pages/hermes/${name}.js`);
        const el = await mod.render();
        document.body.appendChild(el);
        expect(el.querySelector('.page-title').textContent, name).toBe(lang === 'en' ? en : zh);
        expect(el.querySelector('.hcs-card').textContent).toBe(card);
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(backend.calls).toEqual([]);
    });
  }
});
