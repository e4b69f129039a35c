// Loopback stand-ins for model providers (OpenAI chat completions and responses, Anthropic
// messages, Gemini): a Node `http` server on 127.0.0.1 whose answers a test scripts per request.
// Every request is recorded with its method, path, query, headers and parsed body. Preflights are
// answered with open CORS headers, as a browser (Chromium) asks for them.
import http from 'node:http';

// A route answers with {status, headers, body} (body: object → JSON, string as is), with
// {stream: [...events], done} for server-sent events (each event an object, sent as one "data:"
// line, or a raw string sent as it is), or with {hang: true} to send nothing at all.
export async function startModelFake(route) {
  const requests = [];
  const sockets = new Set();
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString('utf8');
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
        'Access-Control-Allow-Headers': '*',
      });
      res.end();
      return;
    }
    let body = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      body = text;
    }
    const request = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body,
    };
    requests.push(request);
    const answer = (await route(request, requests.length - 1)) ?? { status: 404, body: { error: { message: 'no route' } } };
    const cors = { 'Access-Control-Allow-Origin': '*' };
    if (answer.hang) return;
    if (answer.stream) {
      res.writeHead(answer.status ?? 200, { ...cors, 'Content-Type': answer.contentType ?? 'text/event-stream' });
      for (const event of answer.stream) {
        if (typeof event === 'string') res.write(event);
        else res.write(`data: ${JSON.stringify(event)}\n\n`);
        if (answer.gapMs) await new Promise((r) => setTimeout(r, answer.gapMs));
      }
      if (answer.done !== false) res.write('data: [DONE]\n\n');
      if (answer.keepOpen) return;
      res.end();
      return;
    }
    const isText = typeof answer.body === 'string';
    res.writeHead(answer.status ?? 200, {
      ...cors,
      'Content-Type': answer.contentType ?? (isText ? 'text/plain' : 'application/json'),
      ...(answer.headers ?? {}),
    });
    res.end(isText ? answer.body : JSON.stringify(answer.body ?? {}));
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    base: `http://127.0.0.1:${port}`,
    requests,
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Common reply bodies.
export const openaiMessage = (message) => ({ id: 'c1', model: 'm', object: 'chat.completion', choices: [{ message: { role: 'assistant', ...message } }] });
export const openaiDelta = (delta) => ({ choices: [{ delta }] });
