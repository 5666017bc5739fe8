// Today: the newest task's counters, refreshed whenever the event channel reports a change.
import { get } from './api.js';
import { onEvent, onState } from './events.js';
import { h, number, debounce } from './view.js';
import { findings } from './selfcheck.js';

const COUNTERS = [
  ['totalNum', '采集职位', '本任务保存的职位数'],
  ['newNum', '新职位', '首次出现并请求了 AI 分析'],
  ['suggestNum', 'AI 建议', '建议投递的结论次数'],
  ['currentSuggestNum', '当前建议', '建议投递、未投递的职位'],
];

function localDate(d = new Date()) {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

// A banner over the counters while the self-check finds something that stops Kesa working.
// Read when the panel is shown, not on every event: the check reads the whole database.
async function banner() {
  const list = await findings().catch(() => []);
  const failed = list.filter((e) => e.level === 'fail');
  const box = document.getElementById('today-banner');
  box.hidden = !failed.length;
  if (failed.length)
    box.replaceChildren(`体检发现 ${failed.length} 项失败（${failed.map((e) => e.title).join('、')}）：Kesa 现在无法正常工作。`, h('a', { href: '#selfcheck', text: '去体检面板查看' }));
}

async function load() {
  const task = await get('/api/task/getRecentTask');
  const note = document.getElementById('today-task');
  if (!task.id) note.textContent = '今天还没有任务：第一个职位到达时会自动创建。';
  else if (!task.name.startsWith(localDate())) note.textContent = `今天还没有新任务，下面是最近的任务“${task.name}”（编号 ${task.id}）。`;
  else note.textContent = `任务“${task.name}”（编号 ${task.id}）`;
  document.getElementById('today-cards').replaceChildren(
    ...COUNTERS.map(([key, label, help]) =>
      h('div.card', { 'data-counter': key }, h('div.figure', { text: number(task[key]) }), h('div.label', { text: label }), h('div.help', { text: help })),
    ),
  );
}

function logEvent(event) {
  if (event.kind === 'hello') return;
  const list = document.getElementById('today-events');
  list.prepend(h('li', {}, h('time', { text: event.at.toLocaleTimeString('zh-CN', { hour12: false }) }), ' ', event.text));
  while (list.children.length > 20) list.lastElementChild.remove();
}

const reload = debounce(() => load().catch(() => {}), 150);

export function init() {
  onEvent((event) => {
    logEvent(event);
    if (event.kind !== 'hello' && event.kind !== 'other') reload();
  });
  // After a break the texts sent meanwhile are lost: read the counters again.
  onState((s) => {
    if (s === 'open') reload();
  });
}

export const show = () => Promise.all([load(), banner()]);
