// The service's event channel: one EventSource for the whole page. Panels subscribe to the
// texts it pushes; the header shows whether the channel is open. The browser reconnects by
// itself after a break, and texts sent meanwhile are lost, so subscribers reload what they show.

const STATES = {
  connecting: ['事件通道：连接中…', 'wait'],
  open: ['事件通道：已连接', 'ok'],
  reconnecting: ['事件通道：已断开，正在重连…', 'wait'],
  closed: ['事件通道：已断开', 'bad'],
};

const listeners = new Set();
const stateListeners = new Set();
let state = 'connecting';

// Sorts a pushed text into what happened.
export function classify(text) {
  if (text === 'hello') return { kind: 'hello' };
  if (text === '保存一个职位') return { kind: 'saved' };
  if (text.startsWith('AI分析完成')) return { kind: 'analysed', reused: text !== 'AI分析完成' };
  const m = /^ai完成一条数据的分析，进度：(\d+)\/(\d+)，失败数量：(\d+)$/.exec(text);
  if (m) return { kind: 'progress', done: Number(m[1]), total: Number(m[2]), failed: Number(m[3]) };
  if (text === 'ai分析过程出错') return { kind: 'batchError' };
  return { kind: 'other' };
}

export function onEvent(fn) {
  listeners.add(fn);
}

export function onState(fn) {
  stateListeners.add(fn);
  fn(state);
}

export function connectionState() {
  return state;
}

function setState(s) {
  state = s;
  const [text, cls] = STATES[s];
  document.getElementById('conn-text').textContent = text;
  document.getElementById('conn-dot').className = `dot ${cls}`;
  for (const fn of stateListeners) fn(s);
}

export function connect() {
  const source = new EventSource('/api/task/getChanel');
  source.onopen = () => setState('open');
  source.onerror = () => setState(source.readyState === EventSource.CLOSED ? 'closed' : 'reconnecting');
  source.onmessage = (e) => {
    const event = { text: e.data, at: new Date(), ...classify(e.data) };
    for (const fn of listeners) fn(event);
  };
}
