// Self-check ("体检"): whether this installation can do its work, finding by finding, and
// one test request to the AI service when the user asks for it (it costs tokens).
import { get, post } from './api.js';
import { h, toast } from './view.js';

const LEVELS = { ok: ['正常', 'yes'], warn: ['注意', 'queue'], fail: ['失败', 'no'] };

// The findings, shared with the header (version) and the Today panel (banner); callers at
// the same moment share one request.
let pending = null;
export function findings() {
  if (!pending) pending = get('/api/selfCheck/get').finally(() => (pending = null));
  return pending;
}

// The version in the page's header.
export function showVersion() {
  findings()
    .then((list) => {
      const v = list.find((e) => e.key === 'version');
      if (v) document.getElementById('version').textContent = v.detail;
    })
    .catch(() => {});
}

function row(e) {
  const [label, cls] = LEVELS[e.level] || [e.level, 'open'];
  return h(
    'li',
    { 'data-key': e.key, 'data-level': e.level },
    h(`span.badge.${cls}`, { text: label }),
    h('strong', { text: e.title }),
    ' ',
    h('span', { text: e.detail }),
    e.hint ? h('div.hint', { text: `→ ${e.hint}` }) : null,
  );
}

async function load() {
  const list = await findings();
  document.getElementById('selfcheck-list').replaceChildren(...list.map(row));
  const failed = list.filter((e) => e.level === 'fail').length;
  const warned = list.filter((e) => e.level === 'warn').length;
  document.getElementById('selfcheck-summary').textContent =
    failed ? `${failed} 项失败：Kesa 现在无法正常工作，请按提示改正。` : warned ? `没有失败的项目，${warned} 项需要注意。` : '一切正常。';
}

async function testAi() {
  const button = document.getElementById('selfcheck-test');
  const out = document.getElementById('selfcheck-ai');
  button.disabled = true;
  out.replaceChildren(h('li', { text: '正在向 AI 服务发送测试请求…' }));
  try {
    // The detail already names the time and the tokens.
    out.replaceChildren(row(await post('/api/selfCheck/testAi', {})));
  } catch (e) {
    out.replaceChildren();
    toast(e.message, 'error');
  } finally {
    button.disabled = false;
  }
}

export function init() {
  document.getElementById('selfcheck-test').addEventListener('click', testAi);
  document.getElementById('selfcheck-again').addEventListener('click', () => load().catch((e) => toast(e.message, 'error')));
}

export const show = load;
