// A request as an application in the client namespace makes it: the name resolved by a UDP
// query to the system's resolver address (which the tunnel takes over), then an HTTP GET to
// the address with the name in the Host header. Prints one JSON line:
// {"ok":true,"address":…,"status":…,"body":…,"ms":…} or {"ok":false,"error":…}; `ms` is the
// HTTP exchange's own time, from the connection's start to the answer's end.
// Usage: node probe.mjs URL RESOLVER [TIMEOUT_MS]
import dgram from 'node:dgram';
import http from 'node:http';
import { isIP } from 'node:net';

const [url, resolver, timeoutText] = process.argv.slice(2);
const timeout = Number(timeoutText ?? 5000);

function resolve(name) {
  return new Promise((ok, fail) => {
    const sock = dgram.createSocket('udp4');
    const id = Math.floor(Math.random() * 0xffff);
    const labels = name.split('.').map((l) => Buffer.concat([Buffer.from([l.length]), Buffer.from(l, 'latin1')]));
    const header = Buffer.alloc(12);
    header.writeUInt16BE(id, 0);
    header.writeUInt16BE(0x0100, 2);
    header.writeUInt16BE(1, 4);
    const query = Buffer.concat([header, ...labels, Buffer.from([0, 0, 1, 0, 1])]);
    const timer = setTimeout(() => {
      sock.close();
      fail(new Error(`no DNS answer for ${name} from ${resolver}`));
    }, timeout);
    sock.on('message', (msg) => {
      if (msg.readUInt16BE(0) !== id) return;
      clearTimeout(timer);
      sock.close();
      const rcode = msg.readUInt16BE(2) & 0xf;
      if (rcode !== 0 || msg.readUInt16BE(6) === 0) return fail(new Error(`DNS answered rcode ${rcode} for ${name}`));
      // Past the question, the first A record among the answers.
      const skipName = (at) => {
        while (msg[at] !== 0) {
          if ((msg[at] & 0xc0) === 0xc0) return at + 2;
          at += 1 + msg[at];
        }
        return at + 1;
      };
      let at = skipName(12) + 4;
      for (let i = 0; i < msg.readUInt16BE(6); i++) {
        at = skipName(at);
        const type = msg.readUInt16BE(at);
        const len = msg.readUInt16BE(at + 8);
        if (type === 1 && len === 4) return ok([...msg.subarray(at + 10, at + 14)].join('.'));
        at += 10 + len;
      }
      fail(new Error(`DNS answered no address for ${name}`));
    });
    sock.send(query, 53, resolver);
  });
}

try {
  const u = new URL(url);
  // An IPv6 literal comes bracketed, as URLs write it.
  const literal = u.hostname.replace(/^\[(.*)\]$/, '$1');
  const address = isIP(literal) ? literal : await resolve(u.hostname);
  const started = performance.now();
  const body = await new Promise((ok, fail) => {
    const req = http.get({ host: address, port: u.port || 80, path: u.pathname, headers: { host: u.host }, timeout }, (res) => {
      let size = 0;
      const chunks = [];
      res.on('data', (c) => {
        size += c.length;
        if (size < 65536) chunks.push(c);
      });
      res.on('end', () => ok({ status: res.statusCode, size, text: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', fail);
    });
    req.on('timeout', () => req.destroy(new Error(`no answer from ${address} within ${timeout} ms`)));
    req.on('error', fail);
  });
  let parsed = null;
  try {
    parsed = JSON.parse(body.text);
  } catch {}
  process.stdout.write(JSON.stringify({ ok: true, address, status: body.status, size: body.size, body: parsed, ms: performance.now() - started }) + '\n');
} catch (e) {
  process.stdout.write(JSON.stringify({ ok: false, error: String(e.message ?? e) }) + '\n');
}
