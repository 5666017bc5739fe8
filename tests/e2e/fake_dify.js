'use strict';
// A stand-in for the Dify workflow-run endpoint: answers the blocking reply with a fixed verdict
// and records every request it got. Replies wait for release(), so that a test decides when the
// analysis may finish.
const http = require('node:http');

const VERDICT = { suggest: true, suggestDesc: '匹配', suggestMatch: 88 };

function blockingReply() {
  return {
    workflow_run_id: 'run-e2e-1',
    task_id: 'task-e2e-1',
    data: {
      id: 'run-e2e-1',
      workflow_id: 'wf-e2e',
      status: 'succeeded',
      outputs: { text: VERDICT },
      error: null,
      elapsed_time: 0.5,
      total_tokens: 10,
      total_steps: 2,
      created_at: 1705407629,
      finished_at: 1705407630,
    },
  };
}

async function startFakeDify() {
  const requests = [];
  const held = [];
  let released = false;

  const answer = (res) => {
    const body = JSON.stringify(blockingReply());
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let json = null;
      try {
        json = JSON.parse(text);
      } catch (e) {
        // Recorded as null: the test then fails on the body check.
      }
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: json });
      if (released) answer(res);
      else held.push(res);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });

  return {
    url: `http://127.0.0.1:${server.address().port}/v1/workflows/run`,
    requests,
    verdict: VERDICT,
    release() {
      released = true;
      for (const res of held.splice(0)) answer(res);
    },
    close() {
      released = true;
      for (const res of held.splice(0)) res.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

module.exports = { startFakeDify };
