// Starts our program behind its headless door (`--serve`) and resolves once it has printed its
// address line; shared by the end-to-end and the interop suites.
import { spawn } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export const programPath = resolve(process.env.TAVLIN_BIN ?? join(repo, 'build/tavlin-zazezedez'));

const READY_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 5_000;

// {base, token, call(command, args), stop(), stderr()}; `call` answers {ok, value} or
// {ok: false, status, error} as the door replies.
export async function startServeDoor({ env, args = [] }) {
  const child = spawn(programPath, ['--serve', ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
    if (stderr.length > 64_000) stderr = stderr.slice(-32_000);
  });

  const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  let stopping = false;
  const stop = async () => {
    stopping = true;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
    }
  };

  try {
    const { base, token } = await new Promise((done, fail) => {
      let stdout = '';
      const timer = setTimeout(
        () => fail(new Error(`no TAVLIN_SERVE line within ${READY_TIMEOUT_MS} ms; stderr:\n${stderr}`)),
        READY_TIMEOUT_MS,
      );
      child.once('error', (err) => {
        clearTimeout(timer);
        fail(new Error(`cannot start ${programPath}: ${err.message}`));
      });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        fail(new Error(`${programPath} --serve ended (${signal ?? code}) before it was ready; stderr:\n${stderr}`));
      });
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (chunk) => {
        stdout += chunk;
        const match = /^TAVLIN_SERVE (http:\/\/127\.0\.0\.1:\d+) (\S+)$/m.exec(stdout);
        if (match) {
          clearTimeout(timer);
          done({ base: match[1], token: match[2] });
        }
      });
    });
    // Keep draining standard output so the program never blocks on a full pipe.
    child.stdout.resume();
    // An end nobody asked for shows at once, with how it ended: the test then only sees refused
    // connections.
    exited.then(({ code, signal }) => {
      if (!stopping) console.error(`${programPath} --serve (pid ${child.pid}) ended by itself (${signal ?? code}); stderr:\n${stderr.slice(-4_000)}`);
    });
    const call = async (command, commandArgs = {}) => {
      const res = await fetch(`${base}/__api/${command}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Tavlin-Token': token },
        body: JSON.stringify(commandArgs),
        signal: AbortSignal.timeout(120_000),
      });
      const text = await res.text();
      let body;
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
      return res.ok ? { ok: true, value: body } : { ok: false, status: res.status, error: body };
    };
    return { base, token, call, stop, stderr: () => stderr };
  } catch (err) {
    await stop();
    throw err;
  }
}
