// Profile: the résumé summary, job conditions and settings that the AI judge and intake use.
// The Coze token stays masked until the user asks to see it.
import { get, post } from './api.js';
import { attempt, debounce, showPreview, PREVIEW_DAYS } from './view.js';

const TEXTS = ['basicInfo', 'limitInfo', 'greeting', 'bossUrl', 'cozeToken'];
let exclusionWasNull = true; // "no list" and an empty list are different stored values

function form() {
  return document.getElementById('profile-form');
}

function fill(p) {
  const f = form();
  for (const k of TEXTS) f[k].value = p[k] || '';
  f.autoAiAnalysis.checked = !!p.autoAiAnalysis;
  f.autoCollectWaitTime.value = p.autoCollectWaitTime ?? 0;
  exclusionWasNull = p.jobExclusion === null || p.jobExclusion === undefined;
  f.jobExclusion.value = (p.jobExclusion || []).join('\n');
}

function read() {
  const f = form();
  const p = {};
  for (const k of TEXTS) p[k] = f[k].value;
  p.autoAiAnalysis = f.autoAiAnalysis.checked;
  p.autoCollectWaitTime = Number.parseInt(f.autoCollectWaitTime.value || '0', 10) || 0;
  const words = f.jobExclusion.value.split('\n').map((w) => w.trim()).filter(Boolean);
  p.jobExclusion = words.length || !exclusionWasNull ? words : null;
  return p;
}

// The words as they would be saved, tried on the postings collected lately.
const preview = debounce(async () => {
  const words = read().jobExclusion || [];
  const box = document.getElementById('profile-preview');
  if (!words.length) return showPreview(box, []);
  try {
    const data = await post('/api/screening/preview', { jobExclusion: words, days: PREVIEW_DAYS });
    showPreview(box, data.words.map((w) => ({ name: w.word, count: w.count, examples: w.examples })), data.total);
  } catch (e) {
    box.hidden = false;
    box.textContent = `无法试算：${e.message}`;
  }
}, 300);

function mask(hidden) {
  const input = form().cozeToken;
  const button = document.getElementById('profile-reveal');
  input.type = hidden ? 'password' : 'text';
  button.textContent = hidden ? '显示' : '隐藏';
  button.setAttribute('aria-pressed', String(!hidden));
}

async function load() {
  mask(true);
  let profile;
  try {
    profile = await get('/api/myInfo/getMyInfo');
  } catch (e) {
    // A fresh database has no profile: the service answers the read error "EOF".
    if (e.message !== 'EOF') throw e;
    profile = {};
  }
  document.getElementById('profile-empty').hidden = Object.keys(profile).length > 0;
  fill(profile);
  preview();
}

export function init() {
  document.getElementById('profile-reveal').addEventListener('click', () => mask(form().cozeToken.type === 'text'));
  form().jobExclusion.addEventListener('input', preview);
  form().addEventListener('submit', async (e) => {
    e.preventDefault();
    const profile = read();
    if (await attempt(() => post('/api/myInfo/saveMyInfo', profile), '个人资料已保存')) {
      document.getElementById('profile-empty').hidden = true;
      exclusionWasNull = profile.jobExclusion === null;
      mask(true);
    }
  });
}

export const show = load;
