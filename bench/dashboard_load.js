'use strict';
// The browser half of bench_dashboard: opens the dashboard's postings panel in headless
// Chromium again and again and reports, for each load, the milliseconds from the start of
// the navigation to the postings list shown (the page's "jobs-shown" mark). Chromium reaches
// nothing beyond loopback (the end-to-end tests' guard).
//
//   node dashboard_load.js <page address> <loads>   ->  one JSON line on standard output
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startGuardProxy, launchBrowser } = require('../tests/e2e/harness');

async function main() {
  const [url, loads] = [process.argv[2], Number(process.argv[3] || 10)];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesa-bench-dashboard-'));
  const guard = await startGuardProxy();
  const { context, outsideRequests } = await launchBrowser(dir, guard);
  const out = { shown: [], rows: 0, pager: '', outside: 0 };
  try {
    const page = context.pages()[0] || (await context.newPage());
    for (let i = 0; i <= loads; i++) {
      // From a blank page, so that each load is a new document (the same address with a
      // #fragment would only scroll).
      await page.goto('about:blank');
      await page.goto(url);
      await page.waitForFunction(() => performance.getEntriesByName('jobs-shown').length > 0, null, { timeout: 30000 });
      const ms = await page.evaluate(() => performance.getEntriesByName('jobs-shown')[0].startTime);
      if (i > 0) out.shown.push(ms); // the first load warms the browser's own start-up
    }
    out.rows = await page.locator('#jobs-rows tr[data-id]').count();
    out.pager = await page.locator('#jobs-pager').innerText();
    out.outside = outsideRequests.length;
  } finally {
    await context.close();
    await guard.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  process.stdout.write(`${JSON.stringify(out)}\n`);
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
