'use strict';
// A stand-in for the Coze chat API v3 as the company-information agent uses it: every chat is
// accepted, completes at the first poll and answers with a fixed description of the company.
// Records every request it got.
const http = require('node:http');

const ANSWER = '一家做招聘软件的公司，约 300 人，B 轮。';

async function startFakeCoze() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      let body = null;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8') || 'null');
      } catch (e) {
        // Recorded as null: the test then fails on the body check.
      }
      requests.push({ method: req.method, path: url.pathname, headers: req.headers, body });
      let reply;
      if (req.method === 'POST' && url.pathname === '/v3/chat') reply = { code: 0, data: { id: 'chat-e2e', conversation_id: 'conv-e2e', status: 'in_progress' } };
      else if (url.pathname === '/v3/chat/retrieve') reply = { code: 0, data: { id: 'chat-e2e', status: 'completed' } };
      else if (url.pathname === '/v3/chat/message/list') reply = { code: 0, data: [{ role: 'assistant', type: 'answer', content: ANSWER }] };
      else reply = { code: 4000, msg: `no such path ${url.pathname}` };
      const text = JSON.stringify(reply);
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    answer: ANSWER,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

module.exports = { startFakeCoze };
