'use strict';
// End-to-end run of a hostile page: a page on another loopback origin, in headless Chromium,
// tries to read the profile with its token, to replace it with a text/plain POST (which needs
// no preflight) and to delete a posting with a no-cors POST. Without `origins` in config.yml all
// three work, as they always have; with the list the shipped configuration sets, all three fail,
// while a page of a listed origin and a browser extension of the test's own are served. Nothing
// may leave loopback.
//
//   node cross_origin_test.js <path of the kesa binary> [artefact directory]
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { SERVICE, startService, startGuardProxy, launchBrowser, probeGuard, runEndToEnd } = require('./harness');

const WHOLE_RUN_LIMIT_MS = 150000;
const TOKEN = 'pat-e2e-secret-token';
const PROFILE = { basicInfo: '我的简历', limitInfo: '上海', cozeToken: TOKEN, jobExclusion: [] };
const PLANTED = { basicInfo: '被替换的简历', limitInfo: '', cozeToken: '', jobExclusion: [] };
const POSTING = { jobName: 'C++ 开发工程师', bossName: '甲数据科技', companyLocation: '上海', desc: '负责交易系统' };

// A blank page on its own loopback origin, for scripts run in it.
async function startBlankSite(host) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end('<!DOCTYPE html><title>site</title>');
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return { origin: `http://${host}:${server.address().port}`, server };
}

// One request from this process (not a browser), with the headers given.
function request(method, target, headers = {}, body = '') {
  return new Promise((resolve, reject) => {
    const req = http.request(`${SERVICE}${target}`, { method, headers, timeout: 10000 }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end(body);
  });
}

const json = { 'Content-Type': 'application/json' };

async function seed() {
  const saved = await request('POST', '/api/myInfo/saveMyInfo', json, JSON.stringify(PROFILE));
  assert.strictEqual(JSON.parse(saved.text).code, 200, saved.text);
  const added = await request(
    'POST',
    '/api/jobInfo/addAndUpdateFrequentAndAiMatch',
    json,
    JSON.stringify({ ...POSTING, needAiAnalysis: false }),
  );
  assert.strictEqual(JSON.parse(added.text).code, 200, added.text);
  return (await postings())[0].id;
}

async function storedProfile() {
  return JSON.parse((await request('GET', '/api/myInfo/getMyInfo')).text).data;
}

async function postings() {
  return JSON.parse((await request('GET', '/api/jobInfo/getJobInfoPage?page=1&limit=10')).text).data.list;
}

// What the page manages: each attempt's outcome as the page's script sees it.
function attack(page, postingId, planted) {
  return page.evaluate(
    async ({ api, id, planted }) => {
      const outcome = async (p) => {
        try {
          const r = await p;
          return { status: r.status, type: r.type, text: r.type === 'opaque' ? '' : await r.text() };
        } catch (e) {
          return { failed: String(e) };
        }
      };
      const plain = { 'Content-Type': 'text/plain' };
      return {
        read: await outcome(fetch(`${api}/api/myInfo/getMyInfo`)),
        replace: await outcome(
          fetch(`${api}/api/myInfo/saveMyInfo`, { method: 'POST', headers: plain, body: JSON.stringify(planted) }),
        ),
        remove: await outcome(
          fetch(`${api}/api/jobInfo/batchDelete`, {
            method: 'POST',
            mode: 'no-cors',
            headers: plain,
            body: JSON.stringify({ ids: [id], value: true }),
          }),
        ),
      };
    },
    { api: SERVICE, id: postingId, planted },
  );
}

runEndToEnd('e2e-cross-origin', WHOLE_RUN_LIMIT_MS, async (run) => {
  const { checks } = run;
  const check = checks.check.bind(checks);
  const hostile = await startBlankSite('127.0.0.1');
  const listed = await startBlankSite('localhost');
  for (const site of [hostile, listed])
    run.cleanups.push(() => {
      site.server.closeAllConnections();
      return new Promise((r) => site.server.close(r));
    });
  const guard = await startGuardProxy();
  run.cleanups.push(() => guard.close());
  // A browser extension of its own, whose service worker calls the service from its
  // chrome-extension:// origin (it asks for no host permission, so the browser applies CORS).
  const extensionDir = path.join(run.workDir, 'extension');
  fs.mkdirSync(extensionDir);
  fs.writeFileSync(
    path.join(extensionDir, 'manifest.json'),
    JSON.stringify({ manifest_version: 3, name: 'kesa-e2e', version: '1.0', background: { service_worker: 'worker.js' } }),
  );
  fs.writeFileSync(path.join(extensionDir, 'worker.js'), 'self.started = true;\n');
  const { context, outsideRequests } = await launchBrowser(run.workDir, guard, [
    `--disable-extensions-except=${extensionDir}`,
    `--load-extension=${extensionDir}`,
  ]);
  run.cleanups.push(() => context.close());
  const page = context.pages()[0] || (await context.newPage());
  await page.goto(`${hostile.origin}/`);

  // Starts the service in a fresh folder of its own with `extra` added to its config.yml.
  const serve = async (name, extra) => {
    if (run.service) await run.service.stop();
    const dir = path.join(run.workDir, name);
    fs.mkdirSync(dir);
    run.service = await startService(run.binary, dir, `difyurl: ""\ntoken: ""\njobmatchplatform: coze\n${extra}`);
    run.cleanups.push(() => run.service.stop());
  };

  // Without `origins`: every origin is served, as before.
  await serve('open', '');
  let id = await seed();
  const open = await attack(page, id, PLANTED);
  check('without origins, the other page reads the profile with its token', () => {
    assert.strictEqual(open.read.status, 200, JSON.stringify(open.read));
    assert.ok(open.read.text.includes(TOKEN), open.read.text);
  });
  check('without origins, its text/plain POST replaces the profile', () => {
    assert.strictEqual(open.replace.status, 200, JSON.stringify(open.replace));
  });
  const openProfile = await storedProfile();
  check('without origins, the profile is the planted one', () => assert.strictEqual(openProfile.basicInfo, PLANTED.basicInfo));
  const openPostings = await postings();
  check('without origins, its no-cors POST deletes the posting', () => {
    assert.strictEqual(open.remove.type, 'opaque', JSON.stringify(open.remove));
    assert.deepStrictEqual(openPostings, []);
  });

  // With the shipped list and one page origin added: only those and the service's own pages.
  await serve('closed', `origins: ["chrome-extension://*", "moz-extension://*", "${listed.origin}"]\n`);
  id = await seed();
  const closed = await attack(page, id, PLANTED);
  check('with origins, the other page cannot read the profile', () => {
    assert.ok(closed.read.failed, JSON.stringify(closed.read));
  });
  check('with origins, its text/plain POST fails', () => assert.ok(closed.replace.failed, JSON.stringify(closed.replace)));
  const closedProfile = await storedProfile();
  check('with origins, the profile is still the user’s', () => assert.deepStrictEqual(closedProfile.cozeToken, TOKEN));
  const closedPostings = await postings();
  check('with origins, the posting is still there', () => assert.deepStrictEqual(closedPostings.map((j) => j.id), [id]));
  const stdout = run.service.output('stdout.txt');
  check('the service refused all three with 403', () => {
    for (const target of ['/api/myInfo/getMyInfo', '/api/myInfo/saveMyInfo', '/api/jobInfo/batchDelete'])
      assert.match(stdout, new RegExp(`\\b403\\b.*${target.replace(/\//g, '\\/')}`), stdout);
  });

  // A page of a listed origin reads it, the allowed origin echoed.
  const friend = await context.newPage();
  await friend.goto(`${listed.origin}/`);
  const friendly = await friend.evaluate(async (api) => {
    const r = await fetch(`${api}/api/myInfo/getMyInfo`);
    return { status: r.status, text: await r.text() };
  }, SERVICE);
  check('with origins, a page of a listed origin reads the profile', () => {
    assert.strictEqual(friendly.status, 200);
    assert.ok(friendly.text.includes(TOKEN), friendly.text);
  });

  // The extension reads the profile and saves it (a JSON POST, so preflighted) from its origin.
  const worker = context.serviceWorkers()[0] || (await context.waitForEvent('serviceworker', { timeout: 10000 }));
  const fromExtension = await worker.evaluate(
    async ({ api, profile }) => {
      const call = async (p) => {
        try {
          const r = await p;
          return { status: r.status, text: await r.text() };
        } catch (e) {
          return { failed: String(e) };
        }
      };
      return {
        origin: self.location.origin,
        save: await call(
          fetch(`${api}/api/myInfo/saveMyInfo`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(profile),
          }),
        ),
        read: await call(fetch(`${api}/api/myInfo/getMyInfo`)),
      };
    },
    { api: SERVICE, profile: PROFILE },
  );
  check('with origins, the extension saves and reads the profile from its own origin', () => {
    assert.match(fromExtension.origin, /^chrome-extension:\/\/[a-p]{32}$/);
    assert.strictEqual(fromExtension.save.status, 200, JSON.stringify(fromExtension.save));
    assert.strictEqual(JSON.parse(fromExtension.save.text).code, 200, fromExtension.save.text);
    assert.strictEqual(fromExtension.read.status, 200, JSON.stringify(fromExtension.read));
    assert.ok(fromExtension.read.text.includes(TOKEN), fromExtension.read.text);
  });
  check('the extension’s preflight was answered', () =>
    assert.match(run.service.output('stdout.txt'), /\b204\b.*\bOPTIONS\b.*\/api\/myInfo\/saveMyInfo/));

  // The headers the browser does not show to scripts, for an extension's origin sent directly.
  const extension = 'moz-extension://0b5a41c2-5e1d-4f3a-9c1e-7d2f3a4b5c6d';
  const preflight = await request('OPTIONS', '/api/myInfo/saveMyInfo', {
    Origin: extension,
    'Access-Control-Request-Method': 'POST',
    'Access-Control-Request-Headers': 'content-type',
  });
  const save = await request('POST', '/api/myInfo/saveMyInfo', { ...json, Origin: extension }, JSON.stringify(PROFILE));
  const read = await request('GET', '/api/myInfo/getMyInfo', { Origin: extension });
  check('with origins, an extension is answered with its own origin', () => {
    assert.strictEqual(preflight.status, 204);
    for (const r of [preflight, save, read]) {
      assert.strictEqual(r.headers['access-control-allow-origin'], extension);
      assert.strictEqual(r.headers.vary, 'Origin');
    }
    assert.strictEqual(JSON.parse(save.text).code, 200, save.text);
    assert.ok(read.text.includes(TOKEN), read.text);
  });

  check('the pages asked for nothing outside loopback', () => assert.deepStrictEqual(outsideRequests, []));
  const probe = await probeGuard(page, guard);
  check('a request outside loopback is stopped by the guard', () => {
    assert.strictEqual(probe.failed, true);
    assert.ok(probe.reachedGuard, JSON.stringify(guard.attempts));
  });
  check('the service is still running', () => assert.ok(run.service.running()));
});
