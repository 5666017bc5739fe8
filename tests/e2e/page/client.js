'use strict';
// The browser client's half of the end-to-end run. Like the extension, it talks to the service
// on another origin with plain fetch and EventSource; what it saw goes to window.__results for
// the driving script to check.
(function () {
  const api = new URLSearchParams(location.search).get('api');
  const results = (window.__results = { done: false, error: null, events: [], streamErrors: 0 });
  const logEl = document.getElementById('log');
  const log = (line) => {
    logEl.textContent += line + '\n';
  };

  // Every reply is read as text first, so that a reply that is not JSON shows in the error.
  async function call(method, path, body) {
    const init = { method };
    if (body !== undefined) {
      init.headers = { 'Content-Type': 'application/json' };
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(api + path, init);
    } catch (e) {
      throw new Error(`${method} ${path} was refused by the browser: ${e.message}`);
    }
    const text = await res.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch (e) {
      throw new Error(`${method} ${path} answered ${res.status} with non-JSON text: ${text.slice(0, 200)}`);
    }
    log(`${method} ${path} -> ${res.status} ${text.slice(0, 120)}`);
    return { status: res.status, type: res.headers.get('Content-Type'), body: json };
  }

  const waiters = [];
  function waitForEvents(count, what) {
    if (results.events.length >= count) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        reject(new Error(`no ${what} on the event stream within 10 s; got ${JSON.stringify(results.events)}`));
      }, 10000);
      waiters.push({ count, resolve, timer });
    });
  }

  function openStream() {
    const source = new EventSource(api + '/api/task/getChanel');
    source.onmessage = (e) => {
      results.events.push(e.data);
      log(`event: ${e.data}`);
      for (let i = waiters.length - 1; i >= 0; i--) {
        if (results.events.length >= waiters[i].count) {
          clearTimeout(waiters[i].timer);
          waiters[i].resolve();
          waiters.splice(i, 1);
        }
      }
    };
    source.onerror = () => {
      results.streamErrors++;
    };
    return source;
  }

  const profile = {
    basicInfo: '五年 C++ 后端开发经验，熟悉 Linux 与网络编程',
    limitInfo: '上海，月薪 25K 以上，不考虑外包',
    greeting: '您好，我对这个职位很感兴趣',
    autoAiAnalysis: true,
    bossUrl: 'http://127.0.0.1/boss',
    autoCollectWaitTime: 3,
    cozeToken: '',
    jobExclusion: ['外包'],
  };
  const base = { companyLocation: '上海', jobAddressDesc: '浦东新区', bossActiveTime: '刚刚活跃' };
  const postings = {
    plain: { ...base, jobName: 'C++ 开发工程师', bossName: '甲数据科技', salary: '25-35K', desc: '负责交易系统' },
    blocked: { ...base, jobName: '后端开发工程师', bossName: '黑名单科技', salary: '20-30K', desc: '负责订单系统' },
    analysed: { ...base, jobName: '服务端开发工程师', bossName: '乙智能', salary: '30-40K', desc: '负责推荐服务' },
  };
  results.postings = postings;
  results.profile = profile;

  async function run() {
    results.saveMyInfo = await call('POST', '/api/myInfo/saveMyInfo', profile);
    results.getMyInfo = await call('GET', '/api/myInfo/getMyInfo');

    const source = openStream();
    await waitForEvents(1, 'greeting');

    results.addCompanyRemark = await call('POST', '/api/companyRemark/addCompanyRemark', {
      companyName: '黑名单科技',
      block: true,
      remark: '面试爽约',
    });

    const intake = '/api/jobInfo/addAndUpdateFrequentAndAiMatch';
    results.intake = [];
    results.intake.push(await call('POST', intake, { ...postings.plain, needAiAnalysis: false }));
    results.intake.push(await call('POST', intake, { ...postings.blocked, needAiAnalysis: false }));
    results.intake.push(await call('POST', intake, { ...postings.analysed, needAiAnalysis: true }));
    await waitForEvents(4, 'third save');
    // The workflow answers only now, so the analysis cannot finish before the save was seen.
    await fetch('/release-dify', { method: 'POST' });
    await waitForEvents(5, 'analysis result');

    const page = (query) => call('GET', '/api/jobInfo/getJobInfoPage?' + query);
    results.pageAll = await page('page=1&limit=10');
    results.pageUndelivered = await page('delivered=false&page=1&limit=10');
    results.pageSuggested = await page('suggest=true&aiComplete=true&suggestMatch=80&page=1&limit=10');
    results.pageByCompany = await page('bossName=' + encodeURIComponent('黑名单') + '&page=1&limit=10');

    const analysed = results.pageSuggested.body.data.list[0];
    results.queue = await call('POST', '/api/jobInfo/batchUpdateAutoApply', { ids: [analysed.id] });
    results.queueList = await call('GET', '/api/jobInfo/getAutoApplyList');
    results.greetingUrl = await call('POST', '/api/jobInfo/updateGreetingUrl', {
      id: analysed.id,
      greetingUrl: 'http://127.0.0.1/chat/1',
    });
    results.applied = await call('POST', '/api/jobInfo/autoApplySuccess', { id: analysed.id, autoApply: 1 });
    results.queueListAfter = await call('GET', '/api/jobInfo/getAutoApplyList');
    results.pageUndeliveredAfter = await page('delivered=false&page=1&limit=10');

    source.close();
  }

  run()
    .catch((e) => {
      results.error = String(e && e.message ? e.message : e);
      log('error: ' + results.error);
    })
    .finally(() => {
      results.done = true;
    });
})();
