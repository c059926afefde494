// The lab's web server, on each address given, plain on port 80 and with TLS on 443 (the lab's
// certificate): /generate_204 answers 204 as a connectivity check does,
// /ip answers the caller's address as the server sees it, /file/N answers N bytes (/file/N/R
// at no more than R bytes a second, so a transfer lasts long enough to be watched),
// /hold answers its headers and then holds the response open until the caller goes away, and
// /check-delay/MS makes every later /generate_204 answer MS milliseconds late (a slow path),
// and a POST to /sink answers how many bytes its body had.
// Each request is written to standard output as one JSON line.
// Usage: node http-server.mjs CERT KEY ADDRESS...
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { writePaced } from './paced.mjs';

const [cert, key] = process.argv.slice(2, 4).map((p) => readFileSync(p));
const addresses = process.argv.slice(4);
let checkDelay = 0;

function handle(req, res) {
  const from = req.socket.remoteAddress?.replace(/^::ffff:/, '');
  const to = req.socket.localAddress?.replace(/^::ffff:/, '');
  process.stdout.write(JSON.stringify({ t: 'http', from, to, host: req.headers.host, path: req.url }) + '\n');
  if (req.url === '/generate_204') {
    setTimeout(() => res.writeHead(204).end(), checkDelay);
  } else if (req.url?.startsWith('/check-delay/')) {
    checkDelay = Number(req.url.slice(13)) || 0;
    res.writeHead(204).end();
  } else if (req.url === '/sink' && req.method === 'POST') {
    let received = 0;
    req.on('data', (c) => (received += c.length));
    req.on('end', () => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ received })));
  } else if (req.url === '/hold') {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.write('held\n');
  } else if (req.url === '/ip') {
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ from, to, host: req.headers.host }));
  } else if (req.url?.startsWith('/file/')) {
    const [size, rate = Infinity] = req.url.slice(6).split('/').map(Number);
    if (!Number.isSafeInteger(size) || size < 0 || !(rate > 0)) return void res.writeHead(400).end();
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': size });
    writePaced(res, size, rate);
  } else {
    res.writeHead(404).end();
  }
}

let ready = 0;
const up = () => ++ready === 2 * addresses.length && process.stdout.write(JSON.stringify({ t: 'ready' }) + '\n');
for (const a of addresses) {
  http.createServer(handle).listen(80, a, up);
  https.createServer({ cert, key }, handle).listen(443, a, up);
}
