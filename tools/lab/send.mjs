// An upload from the client namespace: a POST of N bytes to URL at no more than R bytes a
// second. Prints {"ok":true,"status":…,"received":…} (what the server counted) or
// {"ok":false,"error":…}.
// Usage: node send.mjs URL N R
import http from 'node:http';

const [url, sizeText, rateText] = process.argv.slice(2);
const size = Number(sizeText);
const rate = Number(rateText);
const CHUNK = Buffer.alloc(64 * 1024, 0x62);

const req = http.request(url, { method: 'POST', headers: { 'content-type': 'application/octet-stream', 'content-length': size } }, (res) => {
  let text = '';
  res.on('data', (c) => (text += c));
  res.on('end', () => {
    let received;
    try {
      received = JSON.parse(text).received;
    } catch {}
    process.stdout.write(JSON.stringify({ ok: true, status: res.statusCode, received }) + '\n');
  });
});
req.on('error', (e) => process.stdout.write(JSON.stringify({ ok: false, error: String(e.message ?? e) }) + '\n'));

let left = size;
const started = performance.now();
const more = () => {
  while (left > 0) {
    // Ahead of the rate: wait until the time the bytes sent so far are due.
    const ahead = ((size - left) / rate) * 1000 - (performance.now() - started);
    if (ahead > 1) return void setTimeout(more, ahead);
    const n = Math.min(left, CHUNK.length);
    left -= n;
    if (!req.write(CHUNK.subarray(0, n))) return void req.once('drain', more);
  }
  req.end();
};
more();
