'use strict';
// End-to-end run with a real browser as the client: the built service in a fresh working
// directory, a fake Dify workflow, and a static client page on another loopback origin, all
// driven from headless Chromium. Nothing may leave loopback.
//
//   node browser_client_test.js <path of the kesa binary> [artefact directory]
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { startFakeDify } = require('./fake_dify');
const { SERVICE, startService, startGuardProxy, launchBrowser, probeGuard, runEndToEnd } = require('./harness');

const DIFY_TOKEN = 'Bearer e2e-dify-key';
const VIEWER_TITLE = 'KesaApi Swagger 标题';
const WHOLE_RUN_LIMIT_MS = 120000;

// ---- the pieces under test ----------------------------------------------------------------

// Serves the client page from its own origin; POST /release-dify lets the page release the
// fake workflow's held reply.
async function startPageServer(dify) {
  const files = {
    '/index.html': ['text/html; charset=utf-8', path.join(__dirname, 'page/index.html')],
    '/client.js': ['application/javascript; charset=utf-8', path.join(__dirname, 'page/client.js')],
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && url.pathname === '/release-dify') {
      dify.release();
      res.writeHead(204).end();
      return;
    }
    const file = files[url.pathname];
    if (req.method !== 'GET' || !file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': file[0], 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(file[1]));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return { origin: `http://127.0.0.1:${server.address().port}`, server };
}

// ---- checks ----------------------------------------------------------------------------------

const ok = (data) => ({ code: 200, msg: '操作成功', data });

function checkClientRun(check, r, dify) {
  const jobs = (reply) => reply.body.data.list.map((j) => j.jobName).sort();
  const byName = (reply, name) => reply.body.data.list.find((j) => j.jobName === name);
  const { plain, blocked, analysed } = r.postings;

  const envelopes = [
    ['saveMyInfo', r.saveMyInfo, null],
    ['addCompanyRemark', r.addCompanyRemark, ''],
    ['intake of the plain posting', r.intake[0], ''],
    ['intake of the blacklisted posting', r.intake[1], ''],
    ['intake of the analysed posting', r.intake[2], ''],
    ['batchUpdateAutoApply', r.queue, ''],
    ['updateGreetingUrl', r.greetingUrl, ''],
    ['autoApplySuccess', r.applied, ''],
  ];
  for (const [name, reply, data] of envelopes) {
    check(`${name} answers success`, () => {
      assert.strictEqual(reply.status, 200);
      assert.match(reply.type, /^application\/json/);
      assert.deepStrictEqual(reply.body, ok(data));
    });
  }

  check('the saved profile reads back across origins', () => assert.deepStrictEqual(r.getMyInfo.body, ok(r.profile)));
  check('the event stream greets, then reports three saves and the analysis, in order', () =>
    assert.deepStrictEqual(r.events, ['hello', '保存一个职位', '保存一个职位', '保存一个职位', 'AI分析完成']));

  check('all three postings are listed', () => {
    assert.strictEqual(r.pageAll.body.data.total, 3);
    assert.deepStrictEqual(jobs(r.pageAll), [plain.jobName, blocked.jobName, analysed.jobName].sort());
  });
  check('delivered=false leaves out the blacklisted posting', () => {
    assert.strictEqual(r.pageUndelivered.body.data.total, 2);
    assert.deepStrictEqual(jobs(r.pageUndelivered), [plain.jobName, analysed.jobName].sort());
  });
  check('the blacklisted posting is stored screened and annotated', () => {
    assert.strictEqual(r.pageByCompany.body.data.total, 1);
    const j = byName(r.pageByCompany, blocked.jobName);
    assert.ok(j, 'not found by company name');
    assert.strictEqual(j.delivered, true);
    assert.strictEqual(j.remark, '面试爽约');
    assert.strictEqual(j.aiComplete, false);
  });
  check('the suggest filter finds only the analysed posting with the workflow verdict', () => {
    assert.strictEqual(r.pageSuggested.body.data.total, 1);
    const j = r.pageSuggested.body.data.list[0];
    assert.strictEqual(j.jobName, analysed.jobName);
    assert.strictEqual(j.suggest, dify.verdict.suggest);
    assert.strictEqual(j.suggestDesc, dify.verdict.suggestDesc);
    assert.strictEqual(j.suggestMatch, dify.verdict.suggestMatch);
    assert.strictEqual(j.aiComplete, true);
    assert.strictEqual(j.frequent, 1);
  });
  check('the plain posting was not analysed', () => {
    const j = byName(r.pageAll, plain.jobName);
    assert.strictEqual(j.aiComplete, false);
    assert.strictEqual(j.suggestDesc, '');
  });

  const analysedId = r.pageSuggested.body.data.list[0]?.id;
  check('the queued posting is the one auto-apply list entry', () => {
    assert.strictEqual(r.queueList.body.code, 200);
    assert.deepStrictEqual(
      r.queueList.body.data.map((j) => [j.id, j.autoApply, j.delivered]),
      [[analysedId, 1, false]],
    );
  });
  check('after its result is reported the posting leaves the queue', () =>
    assert.deepStrictEqual(r.queueListAfter.body, ok([])));
  check('the applied posting counts as delivered', () => {
    assert.deepStrictEqual(jobs(r.pageUndeliveredAfter), [plain.jobName]);
    const j = byName(r.pageAll, analysed.jobName);
    assert.strictEqual(j.id, analysedId);
  });

  check('the workflow was asked once, with the token, the profile and the posting', () => {
    assert.strictEqual(dify.requests.length, 1);
    const q = dify.requests[0];
    assert.strictEqual(q.method, 'POST');
    assert.strictEqual(q.headers.authorization, DIFY_TOKEN);
    assert.strictEqual(q.body.response_mode, 'blocking');
    assert.strictEqual(q.body.inputs.basicInfo, r.profile.basicInfo);
    assert.strictEqual(q.body.inputs.limitInfo, r.profile.limitInfo);
    assert.ok(q.body.inputs.jobInfo.includes(`职位名称：${analysed.jobName}`), q.body.inputs.jobInfo);
  });
}

// ---- the run ---------------------------------------------------------------------------------

runEndToEnd('e2e', WHOLE_RUN_LIMIT_MS, async (run) => {
  const check = run.checks.check.bind(run.checks);
  const dify = await startFakeDify();
  run.cleanups.push(() => dify.close());
  const pageSite = await startPageServer(dify);
  run.cleanups.push(() => {
    pageSite.server.closeAllConnections();
    return new Promise((r) => pageSite.server.close(r));
  });
  const guard = await startGuardProxy();
  run.cleanups.push(() => guard.close());

  run.service = await startService(run.binary, run.workDir, `difyurl: ${dify.url}\ntoken: ${DIFY_TOKEN}\njobmatchplatform: dify\n`);
  run.cleanups.push(() => run.service.stop());
  const { context, outsideRequests } = await launchBrowser(run.workDir, guard);
  run.cleanups.push(() => context.close());

  // The client page on its own origin.
  const client = context.pages()[0] || (await context.newPage());
  const pageErrors = [];
  client.on('pageerror', (e) => pageErrors.push(String(e)));
  await client.goto(`${pageSite.origin}/index.html?api=${encodeURIComponent(SERVICE)}`);
  await client.waitForFunction(() => window.__results && window.__results.done, null, { timeout: 45000 });
  const results = await client.evaluate(() => window.__results);
  check('the client page ran to its end', () => assert.strictEqual(results.error, null));
  check('the client page raised no script error', () => assert.deepStrictEqual(pageErrors, []));
  if (results.error === null) checkClientRun(check, results, dify);

  const stdout = run.service.output('stdout.txt');
  check('the JSON POST from the other origin was preflighted and the preflight answered 204', () =>
    assert.match(stdout, /\b204\b.*\bOPTIONS\b.*\/api\/myInfo\/saveMyInfo/));

  // The API viewer renders the document's title.
  const viewer = await context.newPage();
  await viewer.goto(`${SERVICE}/swagger/index.html`);
  let title = '';
  try {
    const heading = viewer.locator('.swagger-ui .info .title');
    await heading.waitFor({ state: 'visible', timeout: 20000 });
    title = await heading.innerText();
  } catch (e) {
    title = `(not rendered: ${e.message.split('\n')[0]})`;
  }
  fs.mkdirSync(run.artefactDir, { recursive: true });
  const shot = path.join(run.artefactDir, 'swagger-viewer.png');
  await viewer.screenshot({ path: shot, fullPage: true });
  console.log(`e2e: viewer screenshot at ${shot}`);
  check('the viewer renders the document title', () => assert.ok(title.includes(VIEWER_TITLE), title));

  check('the pages asked for nothing outside loopback', () => assert.deepStrictEqual(outsideRequests, []));
  const probe = await probeGuard(client, guard);
  check('a request outside loopback is stopped by the guard', () => {
    assert.strictEqual(probe.failed, true);
    assert.ok(probe.reachedGuard, JSON.stringify(guard.attempts));
  });
  const background = guard.attempts.filter((a) => a !== probe.probe).map((a) => a.replace(/^CONNECT /, 'https://'));
  const hosts = [...new Set(background.map((a) => new URL(a).host))];
  console.log(`e2e: the guard refused ${background.length} background call(s) of Chromium itself: ${hosts.join(' ') || 'none'}`);
  check('the service is still running', () => assert.ok(run.service.running()));
});
