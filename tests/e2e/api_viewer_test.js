'use strict';
// End-to-end run of the API viewer with the complete document: the document the built service
// serves is valid OpenAPI 3.0 as swagger-parser reads it; in headless Chromium the viewer opens
// the specified doc.json first, its selector switches to the complete document, which lists
// every operation of it, and "Try it out" on one GET reaches the service and shows its reply.
// Nothing may leave loopback.
//
//   node api_viewer_test.js <path of the kesa binary> [artefact directory]
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { SERVICE, startService, startGuardProxy, launchBrowser, probeGuard, runEndToEnd } = require('./harness');

let SwaggerParser;
try {
  SwaggerParser = require('@apidevtools/swagger-parser');
} catch (e) {
  console.error('@apidevtools/swagger-parser is missing: run scripts/setup.sh');
  process.exit(1);
}

const WHOLE_RUN_LIMIT_MS = 120000;
const SPECIFIED_TITLE = 'KesaApi Swagger 标题';
const COMPLETE = 'Kesa API（完整）';
const TRIED = ['get', '/api/task/getRecentTask'];

// The operations a page of the viewer lists, as [method, path].
function listedOperations(page) {
  return page.locator('.swagger-ui .opblock').evaluateAll((blocks) =>
    blocks.map((b) => {
      const p = b.querySelector('.opblock-summary-path');
      return [
        b.querySelector('.opblock-summary-method').textContent.trim().toLowerCase(),
        p.getAttribute('data-path') || p.textContent.trim(),
      ];
    }),
  );
}

runEndToEnd('api-viewer', WHOLE_RUN_LIMIT_MS, async (run) => {
  const { checks } = run;
  // The origins a new user's configuration allows: the viewer is the service's own page.
  run.service = await startService(
    run.binary,
    run.workDir,
    'difyurl: ""\ntoken: ""\njobmatchplatform: coze\norigins: ["chrome-extension://*", "moz-extension://*"]\n',
  );
  run.cleanups.push(() => run.service.stop());

  const reply = await fetch(`${SERVICE}/swagger/openapi.json`);
  const doc = await reply.json();
  await checks.checkAsync('the complete document is valid OpenAPI 3.0', async () => {
    assert.match(doc.openapi, /^3\.0\.\d+$/);
    // The parser resolves references in place: it gets a copy.
    await SwaggerParser.validate(structuredClone(doc));
  });
  const documented = [];
  for (const [p, item] of Object.entries(doc.paths)) for (const m of Object.keys(item)) documented.push([m, p]);
  checks.check('the complete document describes the routes', () => assert.ok(documented.length >= 30, documented.length));

  const guard = await startGuardProxy();
  run.cleanups.push(() => guard.close());
  const { context, outsideRequests } = await launchBrowser(run.workDir, guard);
  run.cleanups.push(() => context.close());
  const page = context.pages()[0] || (await context.newPage());
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  // What the page's Content-Security-Policy stopped shows as a console error.
  const refusedByPolicy = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) refusedByPolicy.push(m.text());
  });
  await page.goto(`${SERVICE}/swagger/index.html`);

  const title = page.locator('.swagger-ui .info .title');
  await title.waitFor({ state: 'visible', timeout: 20000 });
  const firstTitle = await title.innerText();
  checks.check('the viewer opens the specified doc.json first', () => assert.ok(firstTitle.includes(SPECIFIED_TITLE), firstTitle));
  const firstCount = await page.locator('.swagger-ui .opblock').count();
  checks.check('doc.json lists no operation', () => assert.strictEqual(firstCount, 0));

  await page.locator('.topbar select').selectOption({ label: COMPLETE });
  await page.locator('.swagger-ui .info .title', { hasText: COMPLETE }).waitFor({ timeout: 20000 });
  await page.locator('.swagger-ui .opblock').first().waitFor();
  const listed = await listedOperations(page);
  const key = ([m, p]) => `${m} ${p}`;
  checks.check('the selector shows the complete document with every operation, each once', () =>
    assert.deepStrictEqual(listed.map(key).sort(), documented.map(key).sort()),
  );

  // "Try it out" on one GET: the viewer sends it to the service and shows the live reply.
  const block = page.locator(`.opblock-${TRIED[0]}`).filter({ has: page.locator(`[data-path="${TRIED[1]}"]`) });
  await block.locator('.opblock-summary').first().click();
  await block.locator('.try-out__btn').click();
  await block.locator('.btn.execute').click();
  const live = block.locator('.live-responses-table');
  await live.locator('tr.response .response-col_status').first().waitFor({ timeout: 15000 });
  const status = (await live.locator('tr.response .response-col_status').first().innerText()).trim();
  const body = await live.locator('tr.response .response-col_description').first().innerText();
  await checks.checkAsync('"Try it out" on a GET gets the service\'s reply', async () => {
    assert.strictEqual(status, '200');
    assert.match(body, /"code": 200/);
    assert.match(body, /"msg": "操作成功"/);
  });
  checks.check('the service received the request the viewer sent', () =>
    assert.match(run.service.output('stdout.txt'), new RegExp(`\\b200\\b.*\\bGET\\b.*${TRIED[1]}`)),
  );

  const shot = path.join(run.artefactDir, 'api-viewer-complete.png');
  fs.mkdirSync(run.artefactDir, { recursive: true });
  await page.screenshot({ path: shot, fullPage: true });
  console.log(`api-viewer: screenshot at ${shot}`);

  checks.check('the viewer raised no script error', () => assert.deepStrictEqual(pageErrors, []));
  checks.check('the page policy stopped nothing the viewer needs', () => assert.deepStrictEqual(refusedByPolicy, []));
  checks.check('the viewer asked for nothing outside loopback', () => assert.deepStrictEqual(outsideRequests, []));
  const probe = await probeGuard(page, guard);
  checks.check('a request outside loopback is stopped by the guard', () => {
    assert.strictEqual(probe.failed, true);
    assert.ok(probe.reachedGuard, JSON.stringify(guard.attempts));
  });
  checks.check('the service is still running', () => assert.ok(run.service.running()));
});
