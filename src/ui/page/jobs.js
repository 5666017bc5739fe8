// Postings: the search with its filters and paging, each posting's verdict and remark, and
// the actions on the selected postings. New postings and verdicts show up live.
import { get, post } from './api.js';
import { onEvent } from './events.js';
import { h, attempt, confirmStep, formDialog, showTime, pager, messageRow, debounce, toast } from './view.js';

const LIMIT = 20;
const QUEUE_HOURS = 2; // a queued posting leaves the auto-apply queue after this long

let page = 1;
let filters = {};
let shown = false;
let rows = [];
let reasons = {}; // posting id -> its screening reasons, for the postings shown
const selected = new Map(); // id -> posting, kept across pages and reloads
const selectionListeners = new Set();

export function selectedIds() {
  return [...selected.keys()];
}

export function onSelection(fn) {
  selectionListeners.add(fn);
}

function selectionChanged() {
  const n = selected.size;
  document.getElementById('jobs-selected').textContent = n ? `已选 ${n} 个职位` : '未选择职位';
  for (const b of document.querySelectorAll('#panel-jobs [data-action]')) b.disabled = n === 0;
  const all = document.getElementById('jobs-all');
  const onPage = rows.filter((j) => selected.has(j.id)).length;
  all.checked = rows.length > 0 && onPage === rows.length;
  all.indeterminate = onPage > 0 && onPage < rows.length;
  for (const fn of selectionListeners) fn(n);
}

function readFilters() {
  const form = new FormData(document.getElementById('jobs-filters'));
  const f = {};
  for (const key of ['jobName', 'bossName', 'delivered', 'suggest', 'suggestMatch']) f[key] = String(form.get(key) || '').trim();
  f.isBigCompany = form.get('isBigCompany') ? 'true' : '';
  f.screened = !!form.get('screened');
  return f;
}

function parseTime(t) {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(t || '');
  return m ? new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : null;
}

function verdictCell(j) {
  if (!j.aiComplete && !j.suggestDesc) return h('td', {}, h('span.badge.none', { text: '未分析' }));
  return h(
    'td.verdict',
    {},
    h(j.suggest ? 'span.badge.yes' : 'span.badge.no', { text: j.suggest ? '建议' : '不建议' }),
    h('span.match', { text: `匹配 ${j.suggestMatch}` }),
    h('p.reason', { text: j.suggestDesc || '（AI 未给出理由）' }),
  );
}

// What the user reads for a stored reason.
function reasonText(r) {
  switch (r.rule) {
    case 'blacklist':
      return '公司在黑名单中';
    case 'activity':
      return `招聘者 ${r.detail}`;
    case 'anonymous':
      return '公司名含“某”';
    case 'exclusion':
      return `职位名含“${r.detail}”`;
    case 'inherited':
      return `沿用职位 #${r.detail} 的屏蔽`;
    default:
      return `${r.rule}：${r.detail}`;
  }
}

function stateCell(j) {
  const why = reasons[j.id] || [];
  // A screened posting carries the delivered mark, but it was never sent: say why instead.
  const badge = j.delivered && why.length ? h('span.badge.screened', { text: '已屏蔽' }) : h(j.delivered ? 'span.badge.done' : 'span.badge.open', { text: j.delivered ? '已投递' : '未投递' });
  const marks = [badge, ...why.map((r) => h('span.chip', { text: reasonText(r), title: `记录于 ${showTime(r.createdAt)}` }))];
  const queuedAt = parseTime(j.autoApplyDate);
  if (j.autoApply === 1 && !j.delivered && queuedAt && Date.now() - queuedAt < QUEUE_HOURS * 3600e3)
    marks.push(h('span.badge.queue', { text: '自动投递排队中' }));
  else if (j.autoApply > 1) marks.push(h('span.badge.done', { text: `自动投递结果 ${j.autoApply}` }));
  if (j.frequent > 1) marks.push(h('span.small', { text: `第 ${j.frequent} 次采集` }));
  return h('td.state', {}, ...marks);
}

function row(j) {
  const check = h('input', { type: 'checkbox', checked: selected.has(j.id), 'aria-label': `选择 ${j.jobName}` });
  check.addEventListener('change', () => {
    if (check.checked) selected.set(j.id, j);
    else selected.delete(j.id);
    selectionChanged();
  });
  const link = /^https?:\/\//.test(j.jobHref || '') ? h('a', { href: j.jobHref, target: '_blank', rel: 'noopener noreferrer', text: j.jobName }) : j.jobName;
  return h(
    'tr',
    { 'data-id': j.id },
    h('td', {}, check),
    h('td.job', {}, h('strong', {}, link), h('div.small', { text: [j.salary, j.jobAddressDesc].filter(Boolean).join(' · ') }), h('div.small', { text: `采集于 ${showTime(j.createdAt)}` })),
    h('td', {}, j.bossName, h('div.small', { text: j.companyLocation || '' })),
    verdictCell(j),
    h('td.remark', {}, h('span', { text: j.remark || '' }), ' ', h('button.link', { type: 'button', onclick: () => editRemark(j), text: '编辑备注', 'aria-label': `编辑 ${j.jobName} 的备注` })),
    stateCell(j),
  );
}

async function load() {
  const tbody = document.getElementById('jobs-rows');
  const { screened, ...search } = filters;
  const data = screened
    ? await get('/api/screening/getScreenedPage', { page, limit: LIMIT })
    : await get('/api/jobInfo/getJobInfoPage', { ...search, page, limit: LIMIT });
  rows = data.list || [];
  reasons = rows.length ? await get('/api/screening/getByJobIds', { ids: rows.map((j) => j.id).join(',') }) : {};
  for (const j of rows) if (selected.has(j.id)) selected.set(j.id, j);
  if (rows.length) tbody.replaceChildren(...rows.map(row));
  else messageRow(tbody, data.total ? '这一页没有职位' : screened ? '没有被屏蔽的职位' : '没有符合条件的职位');
  pager(document.getElementById('jobs-pager'), page, LIMIT, data.total, (p) => {
    page = p;
    load().catch((e) => toast(e.message, 'error'));
  });
  document.getElementById('jobs-new').hidden = true;
  selectionChanged();
  performance.mark('jobs-shown');
}

async function editRemark(j) {
  const form = await formDialog(`备注：${j.jobName}`, [h('label', {}, '备注', h('textarea', { name: 'remark', rows: 4, value: j.remark || '' }))]);
  if (!form) return;
  if (await attempt(() => post('/api/jobInfo/updateRemark', { id: j.id, remark: form.get('remark') }), '备注已保存')) await load();
}

const ACTIONS = {
  deliver: { run: (ids) => post('/api/jobInfo/batchUpdateDelivered', { ids, value: true }), done: '已标记为已投递' },
  undeliver: { run: (ids) => post('/api/jobInfo/batchUpdateDelivered', { ids, value: false }), done: '已标记为未投递' },
  autoApply: { run: (ids) => post('/api/jobInfo/batchUpdateAutoApply', { ids }), done: '已加入自动投递队列' },
  reanalyse: {
    ask: (n) => [`重新分析这 ${n} 个职位？已有的 AI 结论会被新结论替换。`, '重新分析'],
    run: (ids) => post('/api/jobInfo/batchAiMatchJob', { ids, forceMatch: true }),
    done: '已开始分析，进度见“批量分析”',
  },
  delete: {
    ask: (n) => [`删除这 ${n} 个职位？删除后无法恢复。`, '删除'],
    run: (ids) => post('/api/jobInfo/batchDelete', { ids, value: true }),
    done: '已删除',
    after: (ids) => ids.forEach((id) => selected.delete(id)),
  },
};

async function act(name) {
  const a = ACTIONS[name];
  const ids = selectedIds();
  if (!ids.length) return;
  if (a.ask && !(await confirmStep(...a.ask(ids.length)))) return;
  if (await attempt(() => a.run(ids), a.done)) {
    if (a.after) a.after(ids);
    await load();
  }
}

const liveReload = debounce(() => {
  // A reload under an open dialog would pull the list away from the user: offer it instead.
  if (page === 1 && !document.querySelector('dialog[open]')) load().catch(() => {});
  else document.getElementById('jobs-new').hidden = false;
}, 300);

export function init() {
  const form = document.getElementById('jobs-filters');
  // The screened postings are listed on their own: the other filters do not apply to them.
  const screenedOnly = () => {
    for (const field of form.querySelectorAll('[data-search]')) field.disabled = form.screened.checked;
  };
  form.screened.addEventListener('change', () => {
    screenedOnly();
    filters = readFilters();
    page = 1;
    load().catch((err) => toast(err.message, 'error'));
  });
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    filters = readFilters();
    page = 1;
    load().catch((err) => toast(err.message, 'error'));
  });
  form.addEventListener('reset', () =>
    setTimeout(() => {
      screenedOnly();
      filters = readFilters();
      page = 1;
      load().catch((err) => toast(err.message, 'error'));
    }),
  );
  document.getElementById('jobs-all').addEventListener('change', (e) => {
    for (const j of rows) {
      if (e.target.checked) selected.set(j.id, j);
      else selected.delete(j.id);
    }
    for (const box of document.querySelectorAll('#jobs-rows input[type=checkbox]')) box.checked = e.target.checked;
    selectionChanged();
  });
  for (const b of document.querySelectorAll('#panel-jobs [data-action]')) b.addEventListener('click', () => act(b.dataset.action));
  document.getElementById('jobs-new-show').addEventListener('click', () => {
    page = 1;
    load().catch((err) => toast(err.message, 'error'));
  });
  onEvent((event) => {
    if (shown && ['saved', 'analysed', 'progress'].includes(event.kind)) liveReload();
  });
  selectionChanged();
}

export async function show() {
  shown = true;
  filters = readFilters();
  await load();
}

export function hide() {
  shown = false;
}
