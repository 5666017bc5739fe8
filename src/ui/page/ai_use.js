// AI use: calls, failures and tokens per day, and the newest calls. A service without the
// record of AI calls answers 404: the panel then says so calmly instead of failing.
import { get } from './api.js';
import { barChart, lastDays } from './chart.js';
import { h, number, showTime, pager, messageRow, toast } from './view.js';

const LIMIT = 20;
const SERVICES = { coze: 'Coze', dify: 'Dify', openai: 'OpenAI 兼容' };
const PURPOSES = { jobmatch: '职位匹配', company: '公司信息', selfcheck: '体检测试' };
let days = 7;
let page = 1;

function none(text) {
  const note = document.getElementById('ai-none');
  note.textContent = text;
  note.hidden = false;
  document.getElementById('ai-data').hidden = true;
}

function drawSummary(list) {
  const sum = (k) => list.reduce((a, d) => a + (d[k] || 0), 0);
  document.getElementById('ai-sums').replaceChildren(
    h('span', { text: `调用 ${number(sum('calls'))}` }),
    h('span', { text: `失败 ${number(sum('failures'))}` }),
    h('span', { text: `tokens ${number(sum('tokensTotal'))}` }),
  );
  // Days without calls are left out of the summary: they get empty bars.
  const labels = lastDays(days);
  const byDay = new Map(list.map((d) => [d.date.slice(5), d]));
  const values = (k) => labels.map((l) => (byDay.has(l) ? byDay.get(l)[k] : 0));
  barChart(document.getElementById('ai-chart'), {
    labels,
    series: [
      { name: '调用', cls: 'c1', values: values('calls') },
      { name: '失败', cls: 'c4', values: values('failures') },
    ],
    summary: `最近 ${days} 天 AI 调用 ${sum('calls')} 次，失败 ${sum('failures')} 次`,
  });
  document.getElementById('ai-days').replaceChildren(
    ...list.map((d) =>
      h('tr', {}, h('th', { scope: 'row', text: d.date }), ...[d.calls, d.failures, d.tokensIn, d.tokensOut, d.tokensTotal].map((v) => h('td.num', { text: number(v) })), h('td.num', { text: `${number(d.meanMs)} ms` })),
    ),
  );
}

function callRow(c) {
  const result = c.ok ? h('span.badge.yes', { text: '成功' }) : h('span', {}, h('span.badge.no', { text: '失败' }), ' ', h('span.small', { text: c.error }));
  const tokens = c.tokensTotal === null ? '—' : `${number(c.tokensTotal)}${c.tokensIn === null ? '' : `（入 ${number(c.tokensIn)} / 出 ${number(c.tokensOut)}）`}`;
  return h(
    'tr',
    {},
    h('td', { text: showTime(c.createdAt) }),
    h('td', { text: SERVICES[c.service] || c.service }),
    h('td', { text: PURPOSES[c.purpose] || c.purpose }),
    h('td', { text: c.jobId === null ? '—' : `#${c.jobId}` }),
    h('td.num', { text: `${number(c.durationMs)} ms` }),
    h('td', {}, result),
    h('td.num', { text: tokens }),
  );
}

async function loadCalls() {
  const data = await get('/api/aiCall/getPage', { page, limit: LIMIT });
  const tbody = document.getElementById('ai-calls');
  if (data.list.length) tbody.replaceChildren(...data.list.map(callRow));
  else messageRow(tbody, '没有调用记录');
  pager(document.getElementById('ai-pager'), page, LIMIT, data.total, (p) => {
    page = p;
    loadCalls().catch((e) => toast(e.message, 'error'));
  });
}

async function load() {
  let list;
  try {
    list = await get('/api/aiCall/getSummary', { days });
  } catch (e) {
    if (e.status === 404) return none('这个版本的 Kesa 不记录 AI 调用，暂无数据。');
    throw e;
  }
  const note = document.getElementById('ai-none');
  note.textContent = `最近 ${days} 天没有 AI 调用。`;
  note.hidden = list.length > 0;
  document.getElementById('ai-data').hidden = false;
  drawSummary(list);
  await loadCalls();
}

export function init() {
  for (const b of document.querySelectorAll('#panel-ai [data-days]'))
    b.addEventListener('click', () => {
      days = Number(b.dataset.days);
      for (const o of document.querySelectorAll('#panel-ai [data-days]')) o.setAttribute('aria-pressed', String(o === b));
      load().catch((e) => toast(e.message, 'error'));
    });
}

export const show = load;
