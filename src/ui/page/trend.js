// Trend: the 7- and 30-day task counters, summed per day (a day can hold several tasks), and
// the screening reasons of the last 30 days per rule.
import { get } from './api.js';
import { barChart, lastDays } from './chart.js';
import { h, number } from './view.js';

const SERIES = [
  ['totalNum', '采集', 'c1'],
  ['newNum', '新职位', 'c2'],
  ['suggestNum', 'AI 建议', 'c3'],
];

async function draw(days) {
  const data = await get('/api/task/getTrendData', { days });
  const labels = lastDays(days);
  const index = new Map(labels.map((d, i) => [d, i]));
  const series = SERIES.map(([key, name, cls]) => ({ name, cls, values: labels.map(() => 0), key }));
  for (const item of data.list) {
    const i = index.get(item.date);
    if (i === undefined) continue;
    for (const s of series) s.values[i] += item[s.key];
  }
  const { totalSum, newSum, suggestSum } = data.summary;
  document.getElementById(`trend-${days}-sums`).replaceChildren(
    h('span', { text: `采集 ${number(totalSum)}` }),
    h('span', { text: `新职位 ${number(newSum)}` }),
    h('span', { text: `AI 建议 ${number(suggestSum)}` }),
  );
  barChart(document.getElementById(`trend-${days}`), {
    labels,
    series,
    summary: `最近 ${days} 天：采集 ${totalSum}，新职位 ${newSum}，AI 建议 ${suggestSum}`,
  });
}

// The screening reasons of the last 30 days, one series per rule.
const RULES = [
  ['blacklist', '黑名单', 'c4'],
  ['activity', '招聘者不活跃', 'c3'],
  ['anonymous', '匿名公司', 'c5'],
  ['exclusion', '排除词', 'c1'],
  ['inherited', '沿用屏蔽', 'c2'],
];

async function drawScreening(days) {
  const data = await get('/api/screening/getSummary', { days });
  const labels = lastDays(days);
  const index = new Map(labels.map((d, i) => [d, i]));
  const series = RULES.map(([rule, name, cls]) => ({ rule, name, cls, values: labels.map(() => 0) }));
  for (const item of data) {
    const i = index.get(item.date.slice(5));
    const s = series.find((x) => x.rule === item.rule);
    if (i !== undefined && s) s.values[i] += item.count;
  }
  const sums = series.map((s) => [s.name, s.values.reduce((a, b) => a + b, 0)]);
  document.getElementById('trend-screening-sums').replaceChildren(...sums.map(([name, n]) => h('span', { text: `${name} ${number(n)}` })));
  barChart(document.getElementById('trend-screening'), {
    labels,
    series,
    summary: `最近 ${days} 天的屏蔽原因：${sums.map(([name, n]) => `${name} ${n}`).join('，')}`,
  });
}

export function init() {}

export async function show() {
  await Promise.all([draw(7), draw(30), drawScreening(30)]);
}
