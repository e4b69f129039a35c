// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { appendInSlices, stopSlices } from '../../web/shared/slices.js';

afterEach(() => {
  document.body.innerHTML = '';
});

function hosts(...ids) {
  document.body.innerHTML = ids.map((id) => `<div id="${id}"></div>`).join('');
  return ids.map((id) => document.getElementById(id));
}

const texts = (host) => [...host.children].map((el) => el.textContent);

describe('appending a list in slices', () => {
  it('appends every part in order to its own host, a slice per task, making each markup only when due', async () => {
    const [a, b] = hosts('a', 'b');
    const made = [];
    const part = (host, n) => [host, () => (made.push(n), `<i>${n}</i>`)];
    const parts = [part(a, 1), part(a, 2), part(b, 3), part(a, 4), part(b, 5)];
    const slices = [];
    const done = appendInSlices({}, parts, { size: 2, onSlice: () => slices.push([texts(a), texts(b)]) });
    expect(made).toEqual([]);
    expect(await done).toBe(true);
    expect(slices).toEqual([
      [['1', '2'], []],
      [['1', '2', '4'], ['3']],
      [['1', '2', '4'], ['3', '5']],
    ]);
  });

  it.each([
    ['a newer run for the same owner', (owner) => appendInSlices(owner, [])],
    ['a stop', (owner) => stopSlices(owner)],
    ['the host leaving the document', () => document.body.replaceChildren()],
  ])('ends at %s', async (_, end) => {
    vi.useFakeTimers();
    const [a] = hosts('a');
    const owner = {};
    const done = appendInSlices(owner, Array.from({ length: 6 }, (_, n) => [a, `<i>${n}</i>`]), { size: 2 });
    await vi.advanceTimersByTimeAsync(0);
    expect(texts(a)).toEqual(['0', '1']);
    end(owner);
    await vi.advanceTimersByTimeAsync(10);
    expect(await done).toBe(false);
    expect(a.children.length).toBeLessThanOrEqual(2);
    vi.useRealTimers();
  });
});
