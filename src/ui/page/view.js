// Small helpers shared by the panels: building elements, messages, dialogs, formats.

// h('tag.class', {attr: value, onclick: fn}, child, ...): children are nodes or texts (never HTML).
export function h(tagAndClasses, attrs = {}, ...children) {
  const [tag, ...classes] = tagAndClasses.split('.');
  const node = document.createElement(tag);
  if (classes.length) node.className = classes.join(' ');
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (k === 'text') node.textContent = v;
    else if (k === 'value') node.value = v;
    else if (k in node && typeof v !== 'string') node[k] = v;
    else node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    node.append(c instanceof Node ? c : String(c));
  }
  return node;
}

export function toast(message, kind = 'ok') {
  const box = document.getElementById('toasts');
  const t = h(`div.toast.${kind}`, { text: message });
  box.append(t);
  setTimeout(() => t.remove(), kind === 'error' ? 8000 : 4000);
}

// Runs an action, reports its failure as a message; returns whether it succeeded.
export async function attempt(action, success) {
  try {
    await action();
    if (success) toast(success);
    return true;
  } catch (e) {
    toast(e.message || String(e), 'error');
    return false;
  }
}

// Asks before a destructive step; resolves true only on an explicit yes.
export function confirmStep(text, okLabel = '确定') {
  const dialog = document.getElementById('confirm');
  document.getElementById('confirm-text').textContent = text;
  document.getElementById('confirm-ok').textContent = okLabel;
  dialog.returnValue = '';
  dialog.showModal();
  document.getElementById('confirm-ok').focus();
  return new Promise((resolve) => dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true }));
}

// A modal form. `fields` is a list of nodes holding named inputs; resolves to the form's
// FormData on save, or null when cancelled.
export function formDialog(title, fields, okLabel = '保存') {
  const dialog = document.getElementById('form-dialog');
  document.getElementById('form-dialog-title').textContent = title;
  document.getElementById('form-dialog-ok').textContent = okLabel;
  const body = document.getElementById('form-dialog-body');
  body.replaceChildren(...fields);
  dialog.returnValue = '';
  dialog.showModal();
  const first = body.querySelector('input, textarea, select');
  if (first) first.focus();
  return new Promise((resolve) =>
    dialog.addEventListener(
      'close',
      () => resolve(dialog.returnValue === 'ok' ? new FormData(document.getElementById('form-dialog-form')) : null),
      { once: true },
    ),
  );
}

// The service writes times as "2024-05-06 07:08:09"; the zero time means never.
export const ZERO_TIME = '0001-01-01 00:00:00';
export const showTime = (t) => (!t || t === ZERO_TIME ? '—' : t.slice(0, 16));

export const number = (n) => (n === null || n === undefined ? '—' : Number(n).toLocaleString('zh-CN'));

export function debounce(fn, ms) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), ms);
  };
}

// Page links: « 上一页  第 2 / 9 页  下一页 »
export function pager(nav, page, limit, total, go) {
  const pages = Math.max(1, Math.ceil(total / limit));
  nav.replaceChildren(
    h('button', { type: 'button', disabled: page <= 1, onclick: () => go(page - 1), text: '上一页' }),
    h('span', { text: `第 ${page} / ${pages} 页，共 ${number(total)} 条` }),
    h('button', { type: 'button', disabled: page >= pages, onclick: () => go(page + 1), text: '下一页' }),
  );
}

// A table row that spans every column with one calm message.
export function messageRow(tbody, text) {
  const cols = tbody.closest('table').querySelectorAll('thead th').length;
  tbody.replaceChildren(h('tr', {}, h('td.calm', { colSpan: cols, text })));
}

// Proposed exclusion words or blacklisted companies tried on the postings collected in the
// last 30 days, before they are saved: what each would screen, with a few examples.
export const PREVIEW_DAYS = 30;
export function showPreview(box, entries, total) {
  if (!entries.length) {
    box.replaceChildren();
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const examples = (e) => e.examples.map((x) => `${x.jobName}（${x.bossName}）`).join('、');
  box.replaceChildren(
    h('p.small', { text: `按最近 ${PREVIEW_DAYS} 天采集的职位试算（保存前，不改动数据）：` }),
    h(
      'ul.preview-list',
      {},
      ...entries.map((e) =>
        h('li', { 'data-name': e.name }, h('strong', { text: e.name }), ` 会屏蔽 ${number(e.count)} 个职位`, e.count ? h('span.small', { text: `，例如 ${examples(e)}` }) : ''),
      ),
    ),
    ...(total === undefined ? [] : [h('p.small.preview-total', { text: `合计 ${number(total)} 个职位（每个只计一次）` })]),
  );
}
