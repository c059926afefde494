// An upload from the client namespace: a POST of N bytes to URL at no more than R bytes a
// second. Prints {"ok":true,"status":…,"received":…} (what the server counted) or
// {"ok":false,"error":…}.
// Usage: node send.mjs URL N R
import http from 'node:http';
import { writePaced } from './paced.mjs';

const [url, sizeText, rateText] = process.argv.slice(2);
const size = Number(sizeText);
const rate = Number(rateText);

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

writePaced(req, size, rate);
