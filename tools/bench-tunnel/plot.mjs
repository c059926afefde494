// Draws the throughput figures of a `./bench tunnel` run as an SVG bar chart: for each protocol
// and transfer, the direct path, the core as a plain local proxy, and the tunnel as the client
// sets it up, in MB/s on one scale.
//   node tools/bench-tunnel/plot.mjs [build/bench-results/tunnel.json] [docs/tunnel-throughput.svg]
import { readFileSync, writeFileSync } from 'node:fs';

const [input = 'build/bench-results/tunnel.json', output = 'docs/tunnel-throughput.svg'] = process.argv.slice(2);
const run = JSON.parse(readFileSync(input, 'utf8'));
const transfers = ['down1', 'down4', 'up1', 'up4'];
const modes = [
  ['direct', 'direct path', '#9aa5b1'],
  ['lean', 'core as a local proxy', '#4c7dd9'],
  ['product', 'the client’s tunnel', '#e0663a'],
];
const kinds = Object.values(run.kinds);
const top = Math.max(...kinds.flatMap((k) => transfers.flatMap((t) => modes.map(([m]) => k[t][m]))));
const scale = Math.pow(10, Math.floor(Math.log10(top)));
const max = Math.ceil(top / scale) * scale;

const bar = 12, gap = 10, groupGap = 34, left = 70, chartH = 260, topPad = 40;
const groupW = modes.length * bar + gap;
const width = left + kinds.length * (transfers.length * groupW + groupGap) + 20;
const height = topPad + chartH + 70;
const y = (v) => topPad + chartH - (v / max) * chartH;
const out = [];
out.push(`<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" font-family="sans-serif" font-size="11">`);
out.push(`<rect width="100%" height="100%" fill="white"/>`);
out.push(`<text x="${left}" y="18" font-size="13">Throughput, MB/s (medians of ${run.pairs} pairs, ${run.bulkMB} MB per transfer; load ${run.load})</text>`);
for (let i = 0; i <= 5; i++) {
  const v = (max / 5) * i;
  out.push(`<line x1="${left - 4}" x2="${width - 10}" y1="${y(v)}" y2="${y(v)}" stroke="#e4e7eb"/>`);
  out.push(`<text x="${left - 8}" y="${y(v) + 4}" text-anchor="end">${Math.round(v)}</text>`);
}
let x = left;
for (const k of kinds) {
  const start = x;
  for (const t of transfers) {
    modes.forEach(([m, , color], j) => {
      const v = k[t][m];
      out.push(`<rect x="${x + j * bar}" y="${y(v)}" width="${bar - 2}" height="${topPad + chartH - y(v)}" fill="${color}"><title>${k.name} ${t} ${m}: ${v.toFixed(0)} MB/s</title></rect>`);
    });
    out.push(`<text x="${x + (modes.length * bar) / 2}" y="${topPad + chartH + 14}" text-anchor="middle">${t}</text>`);
    x += groupW;
  }
  out.push(`<text x="${(start + x - gap) / 2}" y="${topPad + chartH + 32}" text-anchor="middle" font-weight="bold">${k.name}</text>`);
  x += groupGap;
}
modes.forEach(([, label, color], j) => {
  const lx = left + j * 190;
  out.push(`<rect x="${lx}" y="${height - 22}" width="10" height="10" fill="${color}"/><text x="${lx + 14}" y="${height - 13}">${label}</text>`);
});
out.push('</svg>');
writeFileSync(output, out.join('\n') + '\n');
console.log(`wrote ${output}`);
