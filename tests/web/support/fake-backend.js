// A stand-in for the desktop bridge: answers commands from a table and records every call. A
// command missing from the table fails as the dispatcher answers commands that are not built yet.
import { vi } from 'vitest';

export function installFakeBackend(answers = {}) {
  const calls = [];
  const table = { ...answers };
  const invoke = vi.fn(async (cmd, args) => {
    calls.push({ cmd, args });
    if (!Object.hasOwn(table, cmd)) throw `未实现的命令: ${cmd}`;
    const answer = table[cmd];
    return typeof answer === 'function' ? answer(args, calls) : structuredClone(answer);
  });
  const listeners = new Map();
  window.__TAVLIN__ = {
    invoke,
    listen: vi.fn(async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    }),
    convertFileSrc: (path) => path,
  };
  return {
    calls,
    invoke,
    set(cmd, answer) {
      table[cmd] = answer;
    },
    remove(cmd) {
      delete table[cmd];
    },
    count: (cmd) => calls.filter((call) => call.cmd === cmd).length,
    emit: (event, payload) => listeners.get(event)?.({ event, payload }),
  };
}


// The panel settings commands over a value the test keeps: `read` gives it, `write` replaces it.
export function panelSettingsAnswers(read, write) {
  return {
    read_panel_config: () => structuredClone(read()),
    write_panel_config: ({ config }) => {
      write(structuredClone(config));
      return null;
    },
  };
}
