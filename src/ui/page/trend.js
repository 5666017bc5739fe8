// Trend: the 7- and 30-day task counters, summed per day (a day can hold several tasks).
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

export function init() {}

export async function show() {
  await Promise.all([draw(7), draw(30)]);
}
