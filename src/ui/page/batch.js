// Batch analysis: start it for the selected postings or for a task's undelivered postings,
// and follow its progress texts on the event channel.
import { get, post } from './api.js';
import { onEvent } from './events.js';
import { selectedIds, onSelection } from './jobs.js';
import { h, toast, debounce } from './view.js';

function status(text) {
  document.getElementById('batch-status').textContent = text;
}

function log(text) {
  const list = document.getElementById('batch-log');
  list.prepend(h('li', {}, h('time', { text: new Date().toLocaleTimeString('zh-CN', { hour12: false }) }), ' ', text));
  while (list.children.length > 50) list.lastElementChild.remove();
}

// The first progress text can arrive before the reply to the request that started the batch,
// so the progress is reset before the request is sent.
async function start(what, request) {
  const bar = document.getElementById('batch-progress');
  bar.value = 0;
  bar.max = 1;
  status(`${what}：已开始，等待第一条结果…`);
  log(`${what}：开始`);
  try {
    await request();
  } catch (e) {
    status(`${what}：未能开始（${e.message}）`);
    log(`${what}：未能开始（${e.message}）`);
    toast(e.message, 'error');
  }
}

function onProgress(e) {
  const bar = document.getElementById('batch-progress');
  bar.max = Math.max(1, e.total);
  bar.value = e.done;
  const failed = e.failed ? `，${e.failed} 条未得到结论` : '';
  status(e.done >= e.total ? `已完成 ${e.done} / ${e.total}${failed}` : `分析中 ${e.done} / ${e.total}${failed}`);
  log(e.text);
}

const showTaskName = debounce(async () => {
  const input = document.querySelector('#batch-task [name=taskId]');
  const out = document.getElementById('batch-task-name');
  const id = Number(input.value);
  if (!Number.isInteger(id) || id <= 0) {
    out.textContent = '';
    return;
  }
  try {
    const task = await get('/api/task/getById', { id });
    out.textContent = task.id ? `任务“${task.name}”，共 ${task.totalNum} 个职位` : '没有这个任务';
  } catch (e) {
    out.textContent = e.message;
  }
}, 200);

export function init() {
  onSelection((n) => {
    document.getElementById('batch-selected-count').textContent = n ? `已选 ${n} 个职位` : '未选择职位（在“职位”面板中勾选）';
    document.querySelector('#batch-selected button').disabled = n === 0;
  });
  document.getElementById('batch-selected').addEventListener('submit', async (e) => {
    e.preventDefault();
    const ids = selectedIds();
    const forceMatch = e.target.force.checked;
    await start(`${ids.length} 个选中的职位`, () => post('/api/jobInfo/batchAiMatchJob', { ids, forceMatch }));
  });
  document.getElementById('batch-task').addEventListener('submit', async (e) => {
    e.preventDefault();
    const taskId = Number(e.target.taskId.value);
    await start(`任务 ${taskId}`, () => post('/api/jobInfo/batchAiMatchJobByTaskId', { taskId }));
  });
  document.querySelector('#batch-task [name=taskId]').addEventListener('input', showTaskName);
  onEvent((e) => {
    if (e.kind === 'progress') onProgress(e);
    else if (e.kind === 'batchError') {
      status('分析过程出错：任务队列已满，其余职位未提交');
      log(e.text);
    }
  });
}

export async function show() {
  const input = document.querySelector('#batch-task [name=taskId]');
  if (!input.value) {
    const task = await get('/api/task/getRecentTask');
    if (task.id) input.value = task.id;
  }
  showTaskName();
}
