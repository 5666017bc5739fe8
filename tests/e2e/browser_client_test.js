'use strict';
// End-to-end run with a real browser as the client: the built service in a fresh working
// directory, a fake Dify workflow, and a static client page on another loopback origin, all
// driven from headless Chromium. Nothing may leave loopback.
//
//   node browser_client_test.js <path of the kesa binary> [artefact directory]
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startFakeDify } = require('./fake_dify');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.error('playwright-core is missing: run scripts/setup.sh');
  process.exit(1);
}

const SERVICE = 'http://127.0.0.1:9999';
const CHROMIUM = '/usr/bin/chromium';
const DIFY_TOKEN = 'Bearer e2e-dify-key';
const VIEWER_TITLE = 'KesaApi Swagger 标题';
const WHOLE_RUN_LIMIT_MS = 120000;

const binary = path.resolve(process.argv[2] || path.join(__dirname, '../../build/kesa'));
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesa-e2e-'));
const artefactDir = path.resolve(process.argv[3] || workDir);

// ---- loopback ------------------------------------------------------------------------------

function isLoopback(url) {
  let u;
  try {
    u = new URL(url);
  } catch (e) {
    return false;
  }
  if (u.protocol === 'data:' || u.protocol === 'blob:' || u.protocol === 'about:') return true;
  const host = u.hostname;
  return host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

function httpGet(url, timeoutMs) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { timeout: timeoutMs }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
  });
}

function portTaken(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

// ---- the pieces under test ----------------------------------------------------------------

let service = null;
let serviceExit = null;

async function startService(difyUrl) {
  if (!fs.existsSync(binary)) throw new Error(`no service binary at ${binary}`);
  if (await portTaken(9999)) throw new Error('port 9999 is already in use: stop the other service first');
  fs.writeFileSync(
    path.join(workDir, 'config.yml'),
    `difyurl: ${difyUrl}\ntoken: ${DIFY_TOKEN}\njobmatchplatform: dify\n`,
  );
  const out = fs.openSync(path.join(workDir, 'stdout.txt'), 'w');
  const err = fs.openSync(path.join(workDir, 'stderr.txt'), 'w');
  service = spawn(binary, [], { cwd: workDir, stdio: ['ignore', out, err] });
  fs.closeSync(out);
  fs.closeSync(err);
  serviceExit = new Promise((resolve) => service.once('exit', (code, signal) => resolve({ code, signal })));
  let exited = null;
  serviceExit.then((e) => (exited = e));

  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (exited) throw new Error(`the service ended during start-up (${JSON.stringify(exited)})`);
    try {
      if ((await httpGet(`${SERVICE}/swagger/doc.json`, 1000)) === 200) return;
    } catch (e) {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the service did not answer on port 9999 within 20 s');
}

function serviceOutput(name) {
  try {
    return fs.readFileSync(path.join(workDir, name), 'utf8');
  } catch (e) {
    return '';
  }
}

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

// Chromium sends everything that is not loopback to this proxy (loopback always goes direct),
// which refuses it and notes the target, so nothing leaves the machine: neither the pages'
// requests nor the browser's own background calls (account list, component updates), which no
// flag fully silences. Playwright's request routing cannot do this: while it is on, Playwright
// answers CORS preflights itself, and the service's cross-origin headers would go untested.
async function startGuardProxy() {
  const attempts = [];
  const server = http.createServer((req, res) => {
    attempts.push(req.url);
    res.writeHead(403, { 'Content-Type': 'text/plain' }).end('outside loopback');
  });
  server.on('connect', (req, socket) => {
    attempts.push(`CONNECT ${req.url}`);
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    address: `127.0.0.1:${server.address().port}`,
    attempts,
    close() {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

// ---- checks ----------------------------------------------------------------------------------

const failures = [];
let passed = 0;

function check(name, fn) {
  try {
    fn();
    passed++;
  } catch (e) {
    failures.push(`${name}: ${e.message}`);
  }
}

const ok = (data) => ({ code: 200, msg: '操作成功', data });

function checkClientRun(r, dify) {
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

async function main() {
  const started = Date.now();
  const dify = await startFakeDify();
  const pageSite = await startPageServer(dify);
  const guard = await startGuardProxy();
  let context = null;
  const outsideRequests = [];
  const cleanup = async () => {
    if (context) await Promise.race([context.close().catch(() => {}), new Promise((r) => setTimeout(r, 5000))]);
    if (service && service.exitCode === null && service.signalCode === null) {
      service.kill('SIGKILL');
      await serviceExit;
    }
    pageSite.server.closeAllConnections();
    await new Promise((r) => pageSite.server.close(r));
    await dify.close();
    await guard.close();
  };

  const watchdog = setTimeout(() => {
    console.error(`e2e: the whole run passed its limit of ${WHOLE_RUN_LIMIT_MS / 1000} s`);
    cleanup().finally(() => process.exit(1));
  }, WHOLE_RUN_LIMIT_MS);

  try {
    await startService(dify.url);

    context = await chromium.launchPersistentContext(path.join(workDir, 'chromium-profile'), {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
        `--proxy-server=http://${guard.address}`,
      ],
      viewport: { width: 1280, height: 900 },
      timeout: 30000,
    });
    context.setDefaultTimeout(15000);
    // A page that tries to leave loopback fails the run (the guard refuses the request).
    context.on('request', (req) => {
      if (!isLoopback(req.url())) outsideRequests.push(req.url());
    });

    // The client page on its own origin.
    const client = context.pages()[0] || (await context.newPage());
    const pageErrors = [];
    client.on('pageerror', (e) => pageErrors.push(String(e)));
    await client.goto(`${pageSite.origin}/index.html?api=${encodeURIComponent(SERVICE)}`);
    await client.waitForFunction(() => window.__results && window.__results.done, null, { timeout: 45000 });
    const results = await client.evaluate(() => window.__results);
    check('the client page ran to its end', () => assert.strictEqual(results.error, null));
    check('the client page raised no script error', () => assert.deepStrictEqual(pageErrors, []));
    if (results.error === null) checkClientRun(results, dify);

    const stdout = serviceOutput('stdout.txt');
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
    fs.mkdirSync(artefactDir, { recursive: true });
    const shot = path.join(artefactDir, 'swagger-viewer.png');
    await viewer.screenshot({ path: shot, fullPage: true });
    console.log(`e2e: viewer screenshot at ${shot}`);
    check('the viewer renders the document title', () => assert.ok(title.includes(VIEWER_TITLE), title));

    check('the pages asked for nothing outside loopback', () => assert.deepStrictEqual(outsideRequests, []));
    // Proves the guard is in force: a name that is not loopback reaches the guard, not the network.
    const probe = 'http://kesa-e2e-guard.invalid/probe';
    const probeFailed = await client.evaluate((u) => fetch(u).then(() => false, () => true), probe);
    check('a request outside loopback is stopped by the guard', () => {
      assert.strictEqual(probeFailed, true);
      assert.ok(guard.attempts.includes(probe), JSON.stringify(guard.attempts));
    });
    const background = guard.attempts.filter((a) => a !== probe).map((a) => a.replace(/^CONNECT /, 'https://'));
    const hosts = [...new Set(background.map((a) => new URL(a).host))];
    console.log(`e2e: the guard refused ${background.length} background call(s) of Chromium itself: ${hosts.join(' ') || 'none'}`);
    check('the service is still running', () => assert.strictEqual(service.exitCode, null));
  } catch (e) {
    failures.push(`run stopped: ${e.stack || e}`);
  } finally {
    clearTimeout(watchdog);
    await cleanup();
  }

  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  if (failures.length) {
    for (const f of failures) console.error(`FAILED ${f}`);
    const tail = (s) => s.split('\n').slice(-40).join('\n');
    console.error(`--- service stdout (tail) ---\n${tail(serviceOutput('stdout.txt'))}`);
    console.error(`--- service stderr (tail) ---\n${tail(serviceOutput('stderr.txt'))}`);
    console.error(`e2e: working directory kept at ${workDir}`);
    console.log(`e2e: ${passed} passed, ${failures.length} failed in ${seconds} s`);
    process.exit(1);
  }
  if (artefactDir === workDir) fs.rmSync(path.join(workDir, 'chromium-profile'), { recursive: true, force: true });
  else fs.rmSync(workDir, { recursive: true, force: true });
  console.log(`e2e: ${passed} passed, 0 failed in ${seconds} s`);
  process.exit(0);
}

for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    if (service && service.exitCode === null) service.kill('SIGKILL');
    process.exit(1);
  });
}

main();
