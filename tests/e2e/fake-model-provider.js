// A model provider on 127.0.0.1 for the wizard tests: the chat-completions, responses, messages
// and generateContent forms, with CORS (the page's origin is not the provider's). It tells the
// wizard's requests apart by their system prompt (analysis, draft, adjustment, generation) and
// answers each kind from a queue of scripted replies, else from its canned reply. Every request
// is recorded.
import { createServer } from 'node:http';

const KINDS = [
  ['设定分析器', 'analysis'],
  ['草案整理器', 'draft'],
  ['配置聊天助手', 'adjustment'],
  ['设定生成器', 'generation'],
];

function prompts(path, body) {
  if (path.endsWith('/chat/completions')) {
    const messages = Array.isArray(body.messages) ? body.messages : [];
    return { system: messages.find((m) => m.role === 'system')?.content ?? '', user: messages.find((m) => m.role === 'user')?.content ?? '' };
  }
  if (path.endsWith('/responses')) return { system: body.instructions ?? '', user: body.input?.[0]?.content ?? '' };
  if (path.endsWith('/messages')) return { system: body.system ?? '', user: body.messages?.[0]?.content ?? '' };
  return { system: body.systemInstruction?.parts?.[0]?.text ?? '', user: body.contents?.[0]?.parts?.[0]?.text ?? '' };
}

function wrap(path, text) {
  if (path.endsWith('/chat/completions')) return { choices: [{ message: { role: 'assistant', content: text } }] };
  if (path.endsWith('/responses')) return { output_text: text };
  if (path.endsWith('/messages')) return { content: [{ type: 'text', text }] };
  return { candidates: [{ content: { parts: [{ text }] }, finishReason: 'STOP' }], usageMetadata: { totalTokenCount: 1 } };
}

// `canned`: kind → reply text (or a function of the request giving it).
export async function startFakeModelProvider(canned = {}) {
  const requests = [];
  const queues = new Map();
  const server = createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': req.headers.origin ?? '*',
      'Access-Control-Allow-Methods': 'POST, OPTIONS',
      'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      let body = {};
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        body = {};
      }
      const path = req.url.split('?')[0];
      const { system, user } = prompts(path, body);
      const kind = KINDS.find(([mark]) => system.includes(mark))?.[1] ?? 'other';
      const record = { method: req.method, url: req.url, path, headers: req.headers, body, kind, system, user };
      requests.push(record);
      const queue = queues.get(kind) ?? [];
      const scripted = queue.shift();
      if (scripted && scripted.status && scripted.status !== 200) {
        res.writeHead(scripted.status, { ...cors, 'Content-Type': 'text/plain; charset=utf-8' });
        res.end(scripted.body ?? '');
        return;
      }
      let text = scripted ? scripted.text : canned[kind];
      if (typeof text === 'function') text = text(record);
      if (text !== undefined && typeof text !== 'string') text = JSON.stringify(text);
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify(wrap(path, text ?? '{}')));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    base: `http://127.0.0.1:${port}`,
    requests,
    // Queues replies for one kind: { status, body } for a failure, { text } for a reply.
    script(kind, ...replies) {
      queues.set(kind, [...(queues.get(kind) ?? []), ...replies]);
    },
    of(kind) {
      return requests.filter((r) => r.kind === kind);
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
