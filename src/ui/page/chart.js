// Grouped bar charts drawn as SVG: no chart library to ship, and the page stays offline.
const NS = 'http://www.w3.org/2000/svg';

function svg(tag, attrs = {}, text) {
  const node = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  if (text !== undefined) node.textContent = text;
  return node;
}

// A "nice" upper bound for the axis: 1, 2 or 5 times a power of ten.
function axisMax(max) {
  if (max <= 0) return 1;
  const p = 10 ** Math.floor(Math.log10(max));
  for (const m of [1, 2, 5, 10]) if (m * p >= max) return m * p;
  return 10 * p;
}

// labels: one per group (x axis); series: [{name, cls, values}] with one value per label.
// Each bar carries a <title> with its figure, and the chart a text summary for screen readers.
export function barChart(container, { labels, series, summary }) {
  const width = Math.max(360, labels.length * (series.length * 9 + 8) + 60);
  const height = 220;
  const left = 44;
  const bottom = 28;
  const top = 10;
  const plotH = height - bottom - top;
  const plotW = width - left - 8;
  const max = axisMax(Math.max(0, ...series.flatMap((s) => s.values)));
  const y = (v) => top + plotH - (v / max) * plotH;

  const root = svg('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': summary, class: 'bars' });
  for (let i = 0; i <= 4; i++) {
    const v = (max / 4) * i;
    root.append(svg('line', { x1: left, x2: width - 8, y1: y(v), y2: y(v), class: 'grid' }));
    root.append(svg('text', { x: left - 6, y: y(v) + 4, 'text-anchor': 'end', class: 'axis' }, Number.isInteger(v) ? v : v.toFixed(1)));
  }
  const group = plotW / Math.max(1, labels.length);
  const barW = Math.max(2, Math.min(18, (group - 4) / series.length));
  const every = Math.ceil(labels.length / 15); // keeps the day labels from overlapping
  labels.forEach((label, i) => {
    const x0 = left + i * group + (group - barW * series.length) / 2;
    series.forEach((s, k) => {
      const v = s.values[i] || 0;
      const bar = svg('rect', { x: x0 + k * barW, y: y(v), width: Math.max(1, barW - 1), height: top + plotH - y(v), class: s.cls });
      bar.append(svg('title', {}, `${label} ${s.name}：${v}`));
      root.append(bar);
    });
    if (i % every === 0)
      root.append(svg('text', { x: left + i * group + group / 2, y: height - 10, 'text-anchor': 'middle', class: 'axis' }, label));
  });

  const legend = document.createElement('p');
  legend.className = 'legend';
  for (const s of series) {
    const key = document.createElement('span');
    key.className = `key ${s.cls}`;
    legend.append(key, ` ${s.name}  `);
  }
  container.replaceChildren(root, legend);
}

// The last `days` calendar days up to today as "MM-DD", oldest first, in local time.
export function lastDays(days, today = new Date()) {
  const out = [];
  for (let i = days - 1; i >= 0; i--) {
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - i);
    out.push(`${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`);
  }
  return out;
}
