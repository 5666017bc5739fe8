'use strict';
// End-to-end run of the dashboard at /ui/ in headless Chromium: the built service in a fresh
// working directory with seeded data, a fake Dify workflow and a fake Coze agent on loopback.
// Each panel must show the seeded data, each kind of action must reach the service and come
// back, the counters and the postings list must move live, the page must log no error, and
// nothing may leave loopback. A full-page screenshot of each panel goes to the artefact folder.
//
//   node dashboard_test.js <path of the kesa binary> [artefact directory]
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { startFakeDify } = require('./fake_dify');
const { startFakeCoze } = require('./fake_coze');
const { SERVICE, startService, startGuardProxy, launchBrowser, probeGuard, runEndToEnd } = require('./harness');

const WHOLE_RUN_LIMIT_MS = 150000;
const PANELS = ['today', 'trend', 'jobs', 'batch', 'companies', 'ai', 'profile'];

// ---- the API, as the test's own client ------------------------------------------------------

async function api(method, pathAndQuery, body) {
  const init = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const res = await fetch(SERVICE + pathAndQuery, init);
  const text = await res.text();
  if (res.status === 404) return { status: 404 };
  const reply = JSON.parse(text);
  if (reply.code !== 200) throw new Error(`${method} ${pathAndQuery}: ${reply.msg}`);
  return reply.data;
}

const localDate = (daysAgo) => {
  const d = new Date();
  d.setDate(d.getDate() - daysAgo);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

async function until(what, fn, ms = 10000) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} did not happen within ${ms / 1000} s`);
}

// ---- seeded data ----------------------------------------------------------------------------

const PROFILE = {
  basicInfo: '五年 C++ 后端经验，熟悉网络编程与数据库',
  limitInfo: '上海，25k 以上，不接受外包',
  greeting: '您好，我对这个职位很感兴趣',
  autoAiAnalysis: true,
  bossUrl: 'http://127.0.0.1/site',
  autoCollectWaitTime: 30,
  cozeToken: 'e2e-coze-secret-token',
  jobExclusion: ['外包'],
};

const COMPANIES = [
  { companyName: '大厂科技', remark: '流程长', isBigCompany: true, block: false },
  { companyName: '黑名单公司', remark: '面试爽约', isBigCompany: false, block: true },
  { companyName: '小而美工作室', remark: '氛围好', isBigCompany: false, block: false },
];

// Tasks of earlier days (the trend), with counters set afterwards since a new task starts at 0.
const EARLIER_TASKS = [
  { daysAgo: 2, totalNum: 12, newNum: 7, suggestNum: 3 },
  { daysAgo: 5, totalNum: 15, newNum: 9, suggestNum: 4 },
  { daysAgo: 20, totalNum: 30, newNum: 20, suggestNum: 6 },
];

const posting = (jobName, bossName, extra = {}) => ({
  jobName,
  bossName,
  salary: '20-30K',
  companyLocation: '上海',
  jobAddressDesc: '浦东新区',
  desc: `${jobName}的职位描述`,
  bossActiveTime: '刚刚活跃',
  jobHref: `http://127.0.0.1/jobs/${encodeURIComponent(jobName)}`,
  ...extra,
});

const PLAIN = Array.from({ length: 25 }, (_, i) =>
  posting(`后端工程师${String(i + 1).padStart(2, '0')}`, ['大厂科技', '小而美工作室', '普通公司'][i % 3]),
);
const BLOCKED = posting('C++ 开发（黑名单）', '黑名单公司');
const ANALYSED = posting('AI 分析岗', '小而美工作室');
// Screened by three rules at once: a stale recruiter, an anonymous company, an exclusion word.
const SCREENED = posting('外包后端开发', '某科技公司', { bossActiveTime: '3月内活跃' });

async function seed() {
  await api('POST', '/api/myInfo/saveMyInfo', PROFILE);
  for (const c of COMPANIES) await api('POST', '/api/companyRemark/addCompanyRemark', c);
  for (const t of EARLIER_TASKS) {
    const name = localDate(t.daysAgo);
    const task = await api('POST', '/api/task/addTask', { name, createdAt: `${name} 10:00:00` });
    await api('POST', '/api/task/updateProperty', { id: task.id, totalNum: t.totalNum, newNum: t.newNum, suggestNum: t.suggestNum });
  }
  for (const p of [...PLAIN, BLOCKED, SCREENED]) await api('POST', '/api/jobInfo/addAndUpdateFrequentAndAiMatch', { ...p, needAiAnalysis: false });
  await api('POST', '/api/jobInfo/addAndUpdateFrequentAndAiMatch', { ...ANALYSED, needAiAnalysis: true });
  await until('the analysis of the seeded posting', async () => (await api('GET', '/api/jobInfo/getJobInfoPage?suggest=true&aiComplete=true&limit=5')).total === 1);
}

// ---- the page -------------------------------------------------------------------------------

async function openPanel(page, name) {
  // The keys 1 to 7 choose the panels, as a keyboard user would.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press(String(PANELS.indexOf(name) + 1));
  await page.waitForSelector(`#panel-${name}:not([hidden])[data-loaded="true"]`);
}

const text = (page, selector) => page.locator(selector).innerText();

async function shot(page, run, name) {
  fs.mkdirSync(run.artefactDir, { recursive: true });
  // The messages of earlier steps would cover the panel for a reviewer.
  await page.evaluate(() => document.getElementById('toasts').replaceChildren());
  const file = path.join(run.artefactDir, `dashboard-${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

async function toastSays(page, words) {
  await page.waitForFunction((w) => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent.includes(w)), words);
}

async function jobsOfTask(taskId) {
  return api('GET', `/api/jobInfo/getListByTaskId?taskId=${taskId}`);
}

async function select(page, id) {
  const box = page.locator(`#jobs-rows tr[data-id="${id}"] input[type=checkbox]`);
  await box.focus();
  await page.keyboard.press('Space');
  assert.ok(await box.isChecked(), `posting ${id} not selected by the space bar`);
}

async function clearSelection(page) {
  for (const box of await page.locator('#jobs-rows input[type=checkbox]:checked').all()) await box.uncheck();
  assert.strictEqual(await text(page, '#jobs-selected'), '未选择职位');
}

// ---- the run --------------------------------------------------------------------------------

runEndToEnd('e2e.dashboard', WHOLE_RUN_LIMIT_MS, async (run) => {
  const { checks } = run;
  const dify = await startFakeDify();
  dify.release(); // every analysis is answered at once
  run.cleanups.push(() => dify.close());
  const coze = await startFakeCoze();
  run.cleanups.push(() => coze.close());
  const guard = await startGuardProxy();
  run.cleanups.push(() => guard.close());
  run.service = await startService(
    run.binary,
    run.workDir,
    // The origins a new user's configuration allows: the dashboard is the service's own page.
    `difyurl: ${dify.url}\ntoken: Bearer e2e-dify-key\njobmatchplatform: dify\ncozeurl: ${coze.url}\n` +
      'origins: ["chrome-extension://*", "moz-extension://*"]\n',
  );
  run.cleanups.push(() => run.service.stop());
  await seed();
  const todayTask = await api('GET', '/api/task/getRecentTask');
  const aiEndpoints = (await api('GET', '/api/aiCall/getSummary?days=7')).status !== 404;
  console.log(`e2e.dashboard: the AI-call endpoints are ${aiEndpoints ? 'there' : 'absent (404)'}`);

  const { context, outsideRequests } = await launchBrowser(run.workDir, guard);
  run.cleanups.push(() => context.close());
  const page = context.pages()[0] || (await context.newPage());
  const consoleErrors = [];
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    // A service without the AI-call record answers those two paths 404; the panel expects it.
    if (!aiEndpoints && /\/api\/aiCall\//.test(m.location().url || '')) return;
    consoleErrors.push(`${m.text()} (${m.location().url})`);
  });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));

  await checks.checkAsync('/ui redirects to /ui/, which serves the page', async () => {
    const res = await page.goto(`${SERVICE}/ui`);
    assert.strictEqual(page.url(), `${SERVICE}/ui/`);
    assert.strictEqual(res.status(), 200);
    assert.strictEqual(await page.title(), 'Kesa 求职助手');
  });
  await page.waitForSelector('#panel-today:not([hidden])[data-loaded="true"]');

  // 1. Today
  await checks.checkAsync('today shows the newest task counters and an open event channel', async () => {
    await page.waitForFunction(() => document.getElementById('conn-text').textContent.includes('已连接'));
    for (const key of ['totalNum', 'newNum', 'suggestNum', 'currentSuggestNum'])
      assert.strictEqual(await text(page, `[data-counter=${key}] .figure`), String(todayTask[key]), key);
    assert.ok((await text(page, '#today-task')).includes(todayTask.name));
  });
  await checks.checkAsync('the counters move live when a posting is taken in', async () => {
    await page.evaluate(() => (window.__sameDocument = true));
    await api('POST', '/api/jobInfo/addAndUpdateFrequentAndAiMatch', { ...posting('实时岗位一', '普通公司'), needAiAnalysis: false });
    const expected = String(todayTask.totalNum + 1);
    await page.waitForFunction((n) => document.querySelector('[data-counter=totalNum] .figure').textContent === n, expected);
    assert.ok(await page.evaluate(() => window.__sameDocument === true), 'the page was reloaded');
    assert.ok((await text(page, '#today-events')).includes('保存一个职位'));
  });
  await shot(page, run, 'today');

  // 2. Trend
  await checks.checkAsync('trend draws 7 and 30 days from the trend endpoint', async () => {
    await openPanel(page, 'trend');
    for (const days of [7, 30]) {
      const data = await api('GET', `/api/task/getTrendData?days=${days}`);
      const sums = await text(page, `#trend-${days}-sums`);
      assert.ok(sums.includes(`采集 ${data.summary.totalSum}`), sums);
      assert.ok(sums.includes(`AI 建议 ${data.summary.suggestSum}`), sums);
      assert.strictEqual(await page.locator(`#trend-${days} svg rect`).count(), days * 3);
    }
    const titles = await page.locator('#trend-7 svg rect title').allTextContents();
    const five = localDate(5).slice(5);
    assert.ok(titles.includes(`${five} 采集：15`), titles.filter((t) => t.startsWith(five)).join());
    const titles30 = await page.locator('#trend-30 svg rect title').allTextContents();
    assert.ok(titles30.includes(`${localDate(20).slice(5)} 新职位：20`));
  });
  await checks.checkAsync('trend draws the screening reasons of 30 days per rule', async () => {
    assert.strictEqual(await page.locator('#trend-screening svg rect').count(), 30 * 5);
    const titles = await page.locator('#trend-screening svg rect title').allTextContents();
    const today = localDate(0).slice(5);
    for (const t of ['黑名单：1', '招聘者不活跃：1', '匿名公司：1', '排除词：1', '沿用屏蔽：0']) assert.ok(titles.includes(`${today} ${t}`), `${today} ${t}`);
    assert.ok((await text(page, '#trend-screening-sums')).includes('黑名单 1'));
  });
  await shot(page, run, 'trend');

  // 3. Postings
  let all = await jobsOfTask(todayTask.id);
  const byName = (name) => all.find((j) => j.jobName === name);
  await checks.checkAsync('postings lists the seeded postings with verdicts and remarks', async () => {
    await openPanel(page, 'jobs');
    assert.strictEqual(await page.locator('#jobs-rows tr').count(), 20);
    assert.ok((await text(page, '#jobs-pager')).includes(`共 ${all.length} 条`));
    const analysed = byName(ANALYSED.jobName);
    const row = await text(page, `#jobs-rows tr[data-id="${analysed.id}"]`);
    for (const part of ['建议', `匹配 ${dify.verdict.suggestMatch}`, dify.verdict.suggestDesc, '氛围好']) assert.ok(row.includes(part), `${part} not in ${row}`);
  });
  await checks.checkAsync('a screened posting says 已屏蔽 with its reasons instead of 已投递', async () => {
    const cases = [
      [BLOCKED.jobName, ['已屏蔽', '公司在黑名单中']],
      [SCREENED.jobName, ['已屏蔽', '招聘者 3月内活跃', '公司名含“某”', '职位名含“外包”']],
    ];
    for (const [name, chips] of cases) {
      const j = byName(name);
      assert.ok(j.delivered, name);
      const state = page.locator(`#jobs-rows tr[data-id="${j.id}"] td.state`);
      await page.waitForFunction((id) => document.querySelector(`#jobs-rows tr[data-id="${id}"] .chip`), j.id);
      const shown = await state.locator('.badge, .chip').allTextContents();
      assert.deepStrictEqual(shown, chips, name);
    }
    // A posting the user applied for is still 已投递, without chips.
    const j = byName(PLAIN[18].jobName);
    await api('POST', '/api/jobInfo/batchUpdateDelivered', { ids: [j.id], value: true });
    await page.locator('#jobs-filters [name=jobName]').press('Enter');
    await page.waitForFunction((id) => document.querySelector(`#jobs-rows tr[data-id="${id}"] td.state`).textContent.includes('已投递'), j.id);
    assert.strictEqual(await page.locator(`#jobs-rows tr[data-id="${j.id}"] .chip`).count(), 0);
    await api('POST', '/api/jobInfo/batchUpdateDelivered', { ids: [j.id], value: false });
  });
  await checks.checkAsync('只看被屏蔽 lists exactly the screened postings', async () => {
    const expected = await api('GET', '/api/screening/getScreenedPage?page=1&limit=20');
    assert.strictEqual(expected.total, 2);
    await page.locator('#jobs-filters [name=screened]').check();
    await page.waitForFunction(() => document.getElementById('jobs-pager').textContent.includes('共 2 条'));
    const ids = await page.locator('#jobs-rows tr[data-id]').evaluateAll((rows) => rows.map((r) => Number(r.dataset.id)));
    assert.deepStrictEqual(ids, expected.list.map((j) => j.id));
    assert.ok(await page.locator('#jobs-filters [name=jobName]').isDisabled(), 'the other filters do not apply');
    assert.strictEqual(await page.locator('#jobs-rows .badge', { hasText: '已屏蔽' }).count(), 2);
    await shot(page, run, 'jobs-screened');
    await page.locator('#jobs-filters [name=screened]').uncheck();
    await page.waitForFunction((n) => document.getElementById('jobs-pager').textContent.includes(`共 ${n} 条`), all.length);
    assert.ok(await page.locator('#jobs-filters [name=jobName]').isEnabled());
  });
  await checks.checkAsync('the filters narrow the list as the search does', async () => {
    const cases = [
      [{ jobName: '黑名单' }, '?jobName=黑名单'],
      [{ isBigCompany: true }, '?isBigCompany=true'],
      [{ delivered: 'true' }, '?delivered=true'],
      [{ suggest: 'true', suggestMatch: '80' }, '?suggest=true&suggestMatch=80'],
    ];
    for (const [fields, query] of cases) {
      await page.locator('#jobs-filters button[type=reset]').click();
      await page.waitForFunction(() => !document.querySelector('#jobs-filters [name=jobName]').value);
      for (const [k, v] of Object.entries(fields)) {
        const input = page.locator(`#jobs-filters [name=${k}]`);
        if (v === true) await input.check();
        else if ((await input.evaluate((e) => e.tagName)) === 'SELECT') await input.selectOption(v);
        else await input.fill(v);
      }
      await page.locator('#jobs-filters [name=jobName]').press('Enter');
      const expected = await api('GET', `/api/jobInfo/getJobInfoPage${query}&page=1&limit=20`);
      await page.waitForFunction((n) => document.getElementById('jobs-pager').textContent.includes(`共 ${n} 条`), expected.total);
      const ids = await page.locator('#jobs-rows tr[data-id]').evaluateAll((rows) => rows.map((r) => Number(r.dataset.id)).sort());
      assert.deepStrictEqual(ids, expected.list.map((j) => j.id).sort(), query);
      assert.ok(expected.total > 0, `${query} finds nothing: the case proves nothing`);
    }
    await page.locator('#jobs-filters button[type=reset]').click();
    await page.waitForFunction((n) => document.getElementById('jobs-pager').textContent.includes(`共 ${n} 条`), all.length);
  });
  await checks.checkAsync('a new posting appears in the list live', async () => {
    await api('POST', '/api/jobInfo/addAndUpdateFrequentAndAiMatch', { ...posting('实时岗位二', '普通公司'), needAiAnalysis: false });
    await page.waitForFunction(() => document.getElementById('jobs-rows').textContent.includes('实时岗位二'));
    all = await jobsOfTask(todayTask.id);
  });
  const pick = (i) => byName(PLAIN[i].jobName);
  await checks.checkAsync('mark delivered and back round-trips', async () => {
    const j = pick(24);
    await select(page, j.id);
    await page.locator('[data-action=deliver]').click();
    await toastSays(page, '已标记为已投递');
    await until('delivered stored', async () => (await jobsOfTask(todayTask.id)).find((x) => x.id === j.id).delivered === true);
    await page.locator('[data-action=undeliver]').click();
    await toastSays(page, '已标记为未投递');
    await until('undelivered stored', async () => (await jobsOfTask(todayTask.id)).find((x) => x.id === j.id).delivered === false);
    await clearSelection(page);
  });
  await checks.checkAsync('queue for auto-apply round-trips', async () => {
    const j = pick(23);
    await select(page, j.id);
    await page.locator('[data-action=autoApply]').click();
    await toastSays(page, '已加入自动投递队列');
    const queue = await api('GET', '/api/jobInfo/getAutoApplyList');
    assert.deepStrictEqual(queue.map((x) => x.id), [j.id]);
    await page.waitForFunction((id) => document.querySelector(`#jobs-rows tr[data-id="${id}"]`).textContent.includes('自动投递排队中'), j.id);
    await clearSelection(page);
  });
  await checks.checkAsync('editing a remark round-trips', async () => {
    const j = pick(22);
    await page.locator(`#jobs-rows tr[data-id="${j.id}"] .remark button`).click();
    await page.locator('#form-dialog textarea[name=remark]').fill('已约二面');
    await page.locator('#form-dialog-ok').click();
    await toastSays(page, '备注已保存');
    await until('remark stored', async () => (await jobsOfTask(todayTask.id)).find((x) => x.id === j.id).remark === '已约二面');
    // The list reloads after the toast (the page, then the screening reasons of its postings).
    await page.waitForFunction((id) => document.querySelector(`#jobs-rows tr[data-id="${id}"]`).textContent.includes('已约二面'), j.id);
  });
  await checks.checkAsync('analyse again asks first and then re-judges the posting', async () => {
    const j = pick(21);
    const asked = dify.requests.length;
    await select(page, j.id);
    await page.locator('[data-action=reanalyse]').click();
    await page.waitForSelector('#confirm[open]');
    await page.keyboard.press('Enter');
    await toastSays(page, '已开始分析');
    await until('the workflow asked again', async () => dify.requests.length === asked + 1);
    await until('the new verdict stored', async () => (await jobsOfTask(todayTask.id)).find((x) => x.id === j.id).aiComplete === true);
    await page.waitForFunction((id) => document.querySelector(`#jobs-rows tr[data-id="${id}"] .verdict`), j.id);
    await clearSelection(page);
  });
  await checks.checkAsync('delete asks first: Escape keeps the posting, yes removes it', async () => {
    const j = pick(20);
    await select(page, j.id);
    await page.locator('[data-action=delete]').click();
    await page.waitForSelector('#confirm[open]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#confirm', { state: 'hidden' });
    assert.ok((await jobsOfTask(todayTask.id)).some((x) => x.id === j.id), 'deleted although the user declined');
    await page.locator('[data-action=delete]').click();
    await page.waitForSelector('#confirm[open]');
    await page.locator('#confirm-ok').click();
    await toastSays(page, '已删除');
    await until('the posting removed', async () => !(await jobsOfTask(todayTask.id)).some((x) => x.id === j.id));
    await page.waitForFunction((id) => !document.querySelector(`#jobs-rows tr[data-id="${id}"]`), j.id);
    assert.strictEqual(await text(page, '#jobs-selected'), '未选择职位');
  });
  await shot(page, run, 'jobs');

  // 4. Batch analysis
  await checks.checkAsync('batch analysis of a task shows its progress to the end', async () => {
    await openPanel(page, 'batch');
    assert.strictEqual(await page.locator('#batch-task [name=taskId]').inputValue(), String((await api('GET', '/api/task/getRecentTask')).id));
    const undelivered = (await jobsOfTask(todayTask.id)).filter((j) => !j.delivered).length;
    await page.locator('#batch-task button[type=submit]').click();
    await page.waitForFunction((n) => document.getElementById('batch-status').textContent.startsWith(`已完成 ${n} / ${n}`), undelivered, { timeout: 30000 });
    assert.strictEqual(await page.locator('#batch-progress').evaluate((p) => [p.value, p.max].join('/')), `${undelivered}/${undelivered}`);
  });
  await checks.checkAsync('batch analysis of the selected postings', async () => {
    await openPanel(page, 'jobs');
    const j = pick(19);
    await select(page, j.id);
    await openPanel(page, 'batch');
    assert.strictEqual(await text(page, '#batch-selected-count'), '已选 1 个职位');
    const asked = dify.requests.length;
    // The reply is held until the job has been judged, so that its progress text reaches the
    // page first, as it can when the workflow answers at once.
    let replied;
    const held = new Promise((resolve) => (replied = resolve));
    await page.route('**/api/jobInfo/batchAiMatchJob', async (route) => {
      try {
        const reply = await route.fetch();
        await until('the workflow asked', async () => dify.requests.length === asked + 1);
        await page.waitForFunction(() => document.getElementById('batch-log').textContent.includes('进度：1/1'));
        await route.fulfill({ response: reply });
      } finally {
        replied();
      }
    });
    await page.locator('#batch-selected [name=force]').check();
    await page.locator('#batch-selected button[type=submit]').click();
    await held;
    await page.unroute('**/api/jobInfo/batchAiMatchJob');
    await page.waitForFunction(() => document.getElementById('batch-status').textContent.startsWith('已完成 1 / 1'), null, { timeout: 3000 });
    assert.strictEqual(dify.requests.length, asked + 1);
  });
  await shot(page, run, 'batch');

  // 5. Companies
  const company = (name) => api('GET', `/api/companyRemark/getCompanyByName?companyName=${encodeURIComponent(name)}`);
  await checks.checkAsync('companies lists the remarks', async () => {
    await openPanel(page, 'companies');
    const names = await page.locator('#company-rows th').allTextContents();
    assert.deepStrictEqual(names.sort(), COMPANIES.map((c) => c.companyName).sort());
    assert.ok((await text(page, '#company-rows')).includes('黑名单'));
  });
  await checks.checkAsync('adding a company remark round-trips', async () => {
    await page.locator('#company-add [name=companyName]').fill('新公司甲');
    await page.locator('#company-add [name=remark]').fill('朋友内推');
    await page.locator('#company-add [name=isBigCompany]').check();
    await page.locator('#company-add [name=remark]').press('Enter');
    await toastSays(page, '已添加');
    const c = await company('新公司甲');
    assert.deepStrictEqual([c.remark, c.isBigCompany, c.block, c.visible], ['朋友内推', true, false, true]);
    await page.waitForFunction(() => document.getElementById('company-rows').textContent.includes('新公司甲'));
  });
  await checks.checkAsync('company information comes from the agent and is kept', async () => {
    await page.locator('#company-rows tr', { hasText: '小而美工作室' }).locator('button', { hasText: '公司信息' }).click();
    await page.waitForFunction(() => document.getElementById('company-info-out').textContent.includes('还没有'));
    await page.locator('#company-info-ask').click();
    await page.waitForFunction((a) => document.getElementById('company-info-out').textContent.includes(a), coze.answer, { timeout: 20000 });
    await page.locator('#form-dialog-ok').click();
    const c = await company('小而美工作室');
    assert.strictEqual(c.info, coze.answer);
    const chat = coze.requests.find((r) => r.path === '/v3/chat');
    assert.strictEqual(chat.body.additional_messages[0].content, '小而美工作室');
    assert.strictEqual(chat.headers.authorization, `Bearer ${PROFILE.cozeToken}`);
  });
  await checks.checkAsync('editing a company keeps its information', async () => {
    await page.locator('#company-rows tr', { hasText: '小而美工作室' }).locator('button', { hasText: '编辑' }).click();
    await page.locator('#form-dialog [name=remark]').fill('氛围好，加班少');
    await page.locator('#form-dialog [name=block]').check();
    // Before saving, the dialog tells what the flag would screen.
    const tried = await api('POST', '/api/screening/preview', { blacklist: ['小而美工作室'], days: 30 });
    assert.ok(tried.companies[0].count > 0);
    await page.waitForFunction((n) => document.getElementById('company-edit-preview').textContent.includes(`小而美工作室 会屏蔽 ${n} 个职位`), tried.companies[0].count);
    await page.locator('#form-dialog [name=companyName]').press('Enter');
    await toastSays(page, '已保存');
    const c = await company('小而美工作室');
    assert.deepStrictEqual([c.remark, c.block, c.visible, c.info], ['氛围好，加班少', true, true, coze.answer]);
  });
  await checks.checkAsync('deleting a company asks first', async () => {
    await page.locator('#company-rows tr', { hasText: '新公司甲' }).locator('button', { hasText: '删除' }).click();
    await page.waitForSelector('#confirm[open]');
    await page.keyboard.press('Enter');
    await toastSays(page, '已删除');
    assert.strictEqual((await company('新公司甲')).id, 0);
    await page.waitForFunction(() => !document.getElementById('company-rows').textContent.includes('新公司甲'));
  });
  await checks.checkAsync('the blacklist flag previews what it would screen before saving', async () => {
    const add = '#company-add';
    const box = page.locator('#company-add-preview');
    await page.locator(`${add} [name=companyName]`).fill('普通公司');
    assert.ok(await box.isHidden(), 'no preview without the flag');
    await page.locator(`${add} [name=block]`).check();
    const tried = await api('POST', '/api/screening/preview', { blacklist: ['普通公司'], days: 30 });
    const n = tried.companies[0].count;
    assert.ok(n > 5, 'a company with more postings than examples');
    await page.waitForFunction((k) => document.getElementById('company-add-preview').textContent.includes(`普通公司 会屏蔽 ${k} 个职位`), n);
    assert.strictEqual((await text(page, '#company-add-preview')).match(/（普通公司）/g).length, 5);
    await shot(page, run, 'companies-preview');
    assert.strictEqual((await company('普通公司')).id, 0, 'the preview saved nothing');
    await page.locator(`${add} [name=block]`).uncheck();
    await page.waitForFunction(() => document.getElementById('company-add-preview').hidden);
    await page.locator(`${add} [name=companyName]`).fill('');
  });
  await shot(page, run, 'companies');

  // 6. AI use
  await checks.checkAsync(aiEndpoints ? 'AI use shows the recorded calls' : 'AI use shows the calm no-data state', async () => {
    await openPanel(page, 'ai');
    if (!aiEndpoints) {
      assert.ok(await page.locator('#ai-none').isVisible());
      assert.ok(await page.locator('#ai-data').isHidden());
      return;
    }
    const days = await api('GET', '/api/aiCall/getSummary?days=7');
    const sum = (k) => days.reduce((a, d) => a + d[k], 0);
    assert.ok(sum('calls') > 0, 'the analyses made no recorded call');
    const sums = await text(page, '#ai-sums');
    for (const part of [`调用 ${sum('calls')}`, `失败 ${sum('failures')}`, `tokens ${sum('tokensTotal').toLocaleString('zh-CN')}`]) assert.ok(sums.includes(part), `${part} not in ${sums}`);
    assert.strictEqual(await page.locator('#ai-days tr').count(), days.length);
    const newest = await api('GET', '/api/aiCall/getPage?page=1&limit=20');
    const rows = await page.locator('#ai-calls tr').allInnerTexts();
    assert.strictEqual(rows.length, newest.list.length);
    // The workflow judged postings; the agent described a company.
    assert.ok(rows.some((r) => r.includes('Dify') && r.includes('职位匹配')), rows.join('\n'));
    assert.ok(rows.some((r) => r.includes('Coze') && r.includes('公司信息')), rows.join('\n'));
  });
  await shot(page, run, 'ai');

  // 7. Profile
  await checks.checkAsync('profile shows the saved profile with the token masked until asked', async () => {
    await openPanel(page, 'profile');
    const form = '#profile-form';
    assert.strictEqual(await page.locator(`${form} [name=basicInfo]`).inputValue(), PROFILE.basicInfo);
    assert.strictEqual(await page.locator(`${form} [name=jobExclusion]`).inputValue(), '外包');
    const token = page.locator(`${form} [name=cozeToken]`);
    assert.strictEqual(await token.getAttribute('type'), 'password');
    await page.locator('#profile-reveal').click();
    assert.strictEqual(await token.getAttribute('type'), 'text');
    assert.strictEqual(await token.inputValue(), PROFILE.cozeToken);
    await page.locator('#profile-reveal').click();
    assert.strictEqual(await token.getAttribute('type'), 'password');
  });
  await checks.checkAsync('saving the profile round-trips the whole record', async () => {
    await page.locator('#profile-form [name=greeting]').fill('您好，期待与您沟通');
    await page.locator('#profile-form button[type=submit]').click();
    await toastSays(page, '个人资料已保存');
    assert.deepStrictEqual(await api('GET', '/api/myInfo/getMyInfo'), { ...PROFILE, greeting: '您好，期待与您沟通' });
  });
  await checks.checkAsync('exclusion words preview what they would screen before saving', async () => {
    const words = page.locator('#profile-form [name=jobExclusion]');
    await words.fill('外包\n后端工程师0\n不存在的词');
    const tried = await api('POST', '/api/screening/preview', { jobExclusion: ['外包', '后端工程师0', '不存在的词'], days: 30 });
    assert.deepStrictEqual(tried.words.map((w) => w.count), [1, 9, 0]);
    for (const w of tried.words)
      await page.waitForFunction((t) => document.getElementById('profile-preview').textContent.includes(t), `${w.word} 会屏蔽 ${w.count} 个职位`);
    assert.ok((await text(page, '#profile-preview')).includes(`合计 ${tried.total} 个职位`));
    assert.ok((await text(page, '#profile-preview')).includes(`${SCREENED.jobName}（${SCREENED.bossName}）`));
    await shot(page, run, 'profile-preview');
    assert.deepStrictEqual((await api('GET', '/api/myInfo/getMyInfo')).jobExclusion, PROFILE.jobExclusion, 'the preview saved nothing');
    await words.fill('外包');
  });
  await shot(page, run, 'profile');

  // The panel's own answer to a service without the AI-call record, whatever this one has.
  await checks.checkAsync('AI use stays calm when the service answers 404', async () => {
    const other = await context.newPage();
    const errors = [];
    other.on('pageerror', (e) => errors.push(String(e)));
    await other.route('**/api/aiCall/**', (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found' }));
    await other.goto(`${SERVICE}/ui/#ai`);
    await other.waitForSelector('#panel-ai:not([hidden])[data-loaded="true"]');
    assert.ok(await other.locator('#ai-none').isVisible());
    assert.ok((await other.locator('#ai-none').innerText()).includes('暂无数据'));
    assert.ok(await other.locator('#ai-data').isHidden());
    assert.strictEqual(await other.locator('#toasts .toast.error').count(), 0);
    assert.deepStrictEqual(errors, []);
    await other.close();
  });

  // 8. Self-check (体检): its own block, reached by key 8; the header's version and the Today
  // panel's banner come from the same findings.
  await checks.checkAsync('self-check shows the findings, tests the AI service, and Today links to it', async () => {
    const findings = await api('GET', '/api/selfCheck/get');
    const version = findings.find((e) => e.key === 'version').detail;
    assert.match(version, /^\d+\.\d+\.\d+$/);
    await page.waitForFunction((v) => document.getElementById('version').textContent === v, version);
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('8');
    await page.waitForSelector('#panel-selfcheck:not([hidden])[data-loaded="true"]');
    const shown = await page.locator('#selfcheck-list li').evaluateAll((rows) => rows.map((r) => [r.dataset.key, r.dataset.level]));
    assert.deepStrictEqual(shown, findings.map((e) => [e.key, e.level]));
    assert.ok(shown.some(([k, l]) => k === 'profile' && l === 'ok'), 'the seeded profile is not seen');
    assert.ok((await text(page, '#selfcheck-list')).includes(findings.find((e) => e.key === 'listen').detail));

    const asked = dify.requests.length;
    await page.locator('#selfcheck-test').click();
    await page.waitForSelector('#selfcheck-ai li[data-key="aiTest"]');
    assert.strictEqual(await page.locator('#selfcheck-ai li').getAttribute('data-level'), 'ok', await text(page, '#selfcheck-ai'));
    assert.strictEqual(dify.requests.length, asked + 1);
    const calls = await api('GET', '/api/aiCall/getPage?page=1&limit=1');
    assert.deepStrictEqual([calls.list[0].purpose, calls.list[0].jobId], ['selfcheck', null]);
    await shot(page, run, 'selfcheck');

    // Nothing has failed here: no banner. A failed finding puts one over Today, linking here.
    await page.keyboard.press('1');
    await page.waitForSelector('#panel-today:not([hidden])[data-loaded="true"]');
    assert.ok(await page.locator('#today-banner').isHidden());
    const other = await context.newPage();
    await other.route('**/api/selfCheck/get', async (route) => {
      const reply = await (await route.fetch()).json();
      reply.data = reply.data.map((e) => (e.key === 'profile' ? { ...e, level: 'fail' } : e));
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
    });
    await other.goto(`${SERVICE}/ui/`);
    await other.waitForSelector('#today-banner:not([hidden])');
    assert.ok((await other.locator('#today-banner').innerText()).includes('个人资料'));
    await other.locator('#today-banner a').click();
    await other.waitForSelector('#panel-selfcheck:not([hidden])[data-loaded="true"]');
    assert.strictEqual(await other.locator('#selfcheck-list li[data-key="profile"]').getAttribute('data-level'), 'fail');
    await other.close();
  });

  checks.check('the page logged no error', () => assert.deepStrictEqual(consoleErrors, []));
  checks.check('the pages asked for nothing outside loopback', () => assert.deepStrictEqual(outsideRequests, []));
  const probe = await probeGuard(page, guard);
  checks.check('a request outside loopback is stopped by the guard', () => {
    assert.strictEqual(probe.failed, true);
    assert.ok(probe.reachedGuard, JSON.stringify(guard.attempts));
  });
  checks.check('the service is still running', () => assert.ok(run.service.running()));
  console.log(`e2e.dashboard: panel screenshots in ${run.artefactDir}`);
});
