// The dashboard: one panel at a time, chosen by the address's #fragment (keys 1 to 8 too),
// each loaded afresh when shown; the event channel runs for the whole page.
import { connect } from './events.js';
import { toast } from './view.js';
import * as today from './today.js';
import * as trend from './trend.js';
import * as jobs from './jobs.js';
import * as batch from './batch.js';
import * as companies from './companies.js';
import * as aiUse from './ai_use.js';
import * as profile from './profile.js';
import * as selfcheck from './selfcheck.js';

const PANELS = { today, trend, jobs, batch, companies, ai: aiUse, profile, selfcheck };
const NAMES = Object.keys(PANELS);
let current = null;

function route() {
  const name = NAMES.includes(location.hash.slice(1)) ? location.hash.slice(1) : 'today';
  if (current && current !== name && PANELS[current].hide) PANELS[current].hide();
  current = name;
  for (const n of NAMES) document.getElementById(`panel-${n}`).hidden = n !== name;
  for (const a of document.querySelectorAll('nav.tabs a')) {
    if (a.getAttribute('href') === `#${name}`) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  document.body.dataset.panel = name;
  const panel = document.getElementById(`panel-${name}`);
  panel.dataset.loaded = 'false';
  PANELS[name]
    .show()
    .catch((e) => toast(e.message || String(e), 'error'))
    .finally(() => {
      panel.dataset.loaded = 'true';
    });
}

function typing(target) {
  return target.closest('input, textarea, select, [contenteditable], dialog');
}

document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || typing(e.target)) return;
  const n = Number(e.key);
  if (n >= 1 && n <= NAMES.length) {
    location.hash = NAMES[n - 1];
    document.getElementById('main').focus();
  } else if (e.key === '/' && current === 'jobs') {
    e.preventDefault();
    document.querySelector('#jobs-filters [name=jobName]').focus();
  }
});

for (const p of Object.values(PANELS)) p.init();
window.addEventListener('hashchange', route);
connect();
route();
selfcheck.showVersion();
