// Companies: the user's remarks and flags per company (list, add, edit, delete), and the
// company information kept from the AI agent.
import { get, post } from './api.js';
import { h, attempt, confirmStep, formDialog, showTime, pager, messageRow, toast, debounce, showPreview, PREVIEW_DAYS, ZERO_TIME } from './view.js';

const LIMIT = 10;
let page = 1;
let name = '';

function flags(c) {
  const out = [];
  if (c.isBigCompany) out.push(h('span.badge.big', { text: '大公司' }));
  if (c.block) out.push(h('span.badge.no', { text: '黑名单' }));
  return out.length ? out : ['—'];
}

function row(c) {
  return h(
    'tr',
    { 'data-id': c.id },
    h('th', { scope: 'row', text: c.companyName }),
    h('td', {}, ...flags(c)),
    h('td', { text: c.remark }),
    h('td.small', { text: c.info ? `已获取（${showTime(c.infoDate)}）` : '—' }),
    h(
      'td.actions',
      {},
      h('button', { type: 'button', onclick: () => edit(c), text: '编辑', 'aria-label': `编辑 ${c.companyName}` }),
      h('button', { type: 'button', onclick: () => info(c.companyName), text: '公司信息', 'aria-label': `${c.companyName} 的公司信息` }),
      h('button.danger', { type: 'button', onclick: () => remove(c), text: '删除', 'aria-label': `删除 ${c.companyName}` }),
    ),
  );
}

async function load() {
  const data = await get('/api/companyRemark/getCompanyRemarkByPage', { companyName: name, page, limit: LIMIT });
  const tbody = document.getElementById('company-rows');
  if (data.list && data.list.length) tbody.replaceChildren(...data.list.map(row));
  else messageRow(tbody, name ? '没有符合条件的公司' : '还没有公司备注');
  pager(document.getElementById('company-pager'), page, LIMIT, data.total, (p) => {
    page = p;
    load().catch((e) => toast(e.message, 'error'));
  });
}

// While the blacklist flag is on, what blacklisting the named company would screen among
// the postings collected lately; nothing is saved by it. The name is tried as it would be
// saved (the add form trims it, the edit dialog keeps it as typed): names compare exactly.
function blacklistPreview(form, box, trim) {
  return debounce(async () => {
    const typed = String(form.companyName.value);
    const companyName = trim ? typed.trim() : typed;
    if (!form.block.checked || !companyName) return showPreview(box, []);
    try {
      const data = await post('/api/screening/preview', { blacklist: [companyName], days: PREVIEW_DAYS });
      showPreview(box, data.companies.map((c) => ({ name: c.companyName, count: c.count, examples: c.examples })));
    } catch (e) {
      box.hidden = false;
      box.textContent = `无法试算：${e.message}`;
    }
  }, 300);
}

function watchBlacklist(form, box, trim) {
  const update = blacklistPreview(form, box, trim);
  form.companyName.addEventListener('input', update);
  form.block.addEventListener('change', update);
  return update;
}

const checkbox = (label, field, on) => h('label.check', {}, h('input', { type: 'checkbox', name: field, checked: on }), ` ${label}`);

async function edit(c) {
  const box = h('div.preview', { id: 'company-edit-preview', 'aria-live': 'polite', hidden: true });
  const pending = formDialog(`编辑：${c.companyName}`, [
    h('label', {}, '公司名称', h('input', { name: 'companyName', value: c.companyName, required: true })),
    h('label', {}, '备注', h('textarea', { name: 'remark', rows: 3, value: c.remark })),
    checkbox('大公司', 'isBigCompany', c.isBigCompany),
    checkbox('黑名单', 'block', c.block),
    box,
  ]);
  watchBlacklist(document.getElementById('form-dialog-form'), box, false)();
  const form = await pending;
  if (!form) return;
  // The update writes every column: send the whole record so that the stored company
  // information stays, leaving out times the service sets itself and a never-set info date.
  const record = { ...c, companyName: form.get('companyName'), remark: form.get('remark'), isBigCompany: !!form.get('isBigCompany'), block: !!form.get('block') };
  delete record.createdAt;
  delete record.updatedAt;
  if (record.infoDate === ZERO_TIME) delete record.infoDate;
  if (await attempt(() => post('/api/companyRemark/updateCompanyRemark', record), '已保存')) await load();
}

async function remove(c) {
  if (!(await confirmStep(`删除“${c.companyName}”的备注和标记？`, '删除'))) return;
  if (await attempt(() => post('/api/companyRemark/deleteCompanyRemark', { id: c.id }), '已删除')) await load();
}

function infoBody(c) {
  if (!c.info) return h('p.calm', { text: '还没有这家公司的信息。' });
  return h('div', {}, h('p.small', { text: `获取于 ${showTime(c.infoDate)}` }), h('p.info-text', { text: c.info }));
}

// Shows the stored information; "向 AI 查询" asks the agent afresh (this can take a while).
async function info(companyName) {
  const dialog = document.getElementById('form-dialog');
  const show = (c) => {
    const out = document.getElementById('company-info-out');
    if (out) out.replaceChildren(infoBody(c));
  };
  const ask = async () => {
    const button = document.getElementById('company-info-ask');
    const keywords = document.getElementById('company-info-keywords').value.trim();
    button.disabled = true;
    button.textContent = '查询中…';
    try {
      show(await get('/api/companyRemark/getCompanyInfoFromAgent', { companyName, keywords, forceQuery: true }));
      toast('公司信息已更新');
      await load();
    } catch (e) {
      toast(e.message, 'error');
    } finally {
      button.disabled = false;
      button.textContent = '向 AI 查询';
    }
  };
  const pending = formDialog(`公司信息：${companyName}`, [
    h('div', { id: 'company-info-out' }, h('p.calm', { text: '读取中…' })),
    h('label', {}, '补充关键词（可选）', h('input', { id: 'company-info-keywords', onkeydown: (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        ask();
      }
    } })),
    h('button', { type: 'button', id: 'company-info-ask', onclick: ask, text: '向 AI 查询' }),
  ], '关闭');
  try {
    show(await get('/api/companyRemark/getCompanyInfoFromAgent', { companyName }));
  } catch (e) {
    toast(e.message, 'error');
  }
  await pending;
  dialog.returnValue = '';
}

export function init() {
  const add = document.getElementById('company-add');
  const addPreview = watchBlacklist(add, document.getElementById('company-add-preview'), true);
  add.addEventListener('reset', () => setTimeout(addPreview));
  add.addEventListener('submit', async (e) => {
    e.preventDefault();
    const f = new FormData(e.target);
    const record = { companyName: String(f.get('companyName')).trim(), remark: f.get('remark'), isBigCompany: !!f.get('isBigCompany'), block: !!f.get('block') };
    if (await attempt(() => post('/api/companyRemark/addCompanyRemark', record), `已添加“${record.companyName}”`)) {
      e.target.reset();
      await load();
    }
  });
  document.getElementById('company-search').addEventListener('submit', (e) => {
    e.preventDefault();
    name = String(new FormData(e.target).get('companyName')).trim();
    page = 1;
    load().catch((err) => toast(err.message, 'error'));
  });
}

export const show = load;
