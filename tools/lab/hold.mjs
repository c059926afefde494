// Long-lived connections from the client namespace, as an application holding a stream open:
// N requests to URL (a /hold path), each on a connection of its own. Prints
// {"t":"open","ports":[…]} (the local port of each) once every answer has begun, holds them
// until its input ends, then closes them and prints {"t":"closed"}.
// Usage: node hold.mjs URL N
import http from 'node:http';

const [url, countText] = process.argv.slice(2);
const n = Number(countText);
const requests = [];
const ports = await Promise.all(
  Array.from({ length: n }, () => new Promise((ok, fail) => {
    const req = http.get(url, { agent: false }, (res) => {
      res.once('data', () => ok(req.socket.localPort));
      res.on('error', () => {});
    });
    req.on('error', fail);
    requests.push(req);
  })),
).catch((e) => {
  process.stdout.write(JSON.stringify({ t: 'failed', error: String(e.message ?? e) }) + '\n');
  process.exit(1);
});
process.stdout.write(JSON.stringify({ t: 'open', ports }) + '\n');
process.stdin.resume();
process.stdin.on('end', () => {
  for (const r of requests) r.destroy();
  process.stdout.write(JSON.stringify({ t: 'closed' }) + '\n');
  process.exit(0);
});
