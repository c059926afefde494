// A download that goes on until it is ended, as a user's would while they look at the speed
// figure: GET /file/N from the lab's web server again and again, paced to RATE bytes a second.
// A request that stalls for 3 s (a tunnel switched or lost under it) is dropped and made anew.
// Usage: node download.mjs URL [RATE]; prints {"t":"progress","bytes":…} about once a second.
import http from 'node:http';

const [url, rateText] = process.argv.slice(2);
const rate = Number(rateText ?? 4 * 1024 * 1024);
const STALL_MS = 3000;
let total = 0;

function once() {
  return new Promise((done) => {
    const started = Date.now();
    let got = 0;
    const req = http.get(url, { timeout: STALL_MS }, (res) => {
      res.on('data', (chunk) => {
        got += chunk.length;
        total += chunk.length;
        // Ahead of the pace: wait until the clock catches up with what has arrived.
        const ahead = (got / rate) * 1000 - (Date.now() - started);
        if (ahead > 20) {
          res.pause();
          setTimeout(() => res.resume(), ahead);
        }
      });
      res.on('end', done);
      res.on('error', done);
    });
    req.on('timeout', () => req.destroy(new Error('stalled')));
    req.on('error', done);
  });
}

setInterval(() => process.stdout.write(JSON.stringify({ t: 'progress', bytes: total }) + '\n'), 1000);
for (;;) {
  await once();
  await new Promise((r) => setTimeout(r, 200));
}
