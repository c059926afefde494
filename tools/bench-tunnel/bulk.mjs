// Bulk transfers and request round trips over TCP, for measuring a path: directly, through the
// TUN (the same call; the routes decide), or through a SOCKS5 proxy (a core's leanest use).
//   node bulk.mjs serve ADDRESS PORT                 prints {"t":"ready"}, then serves:
//        "down N\n" → N bytes;  "up N\n" → reads N bytes, answers "ok\n";  "echo\n" → echoes
//   node bulk.mjs down|up BYTES STREAMS HOST PORT [PROXY_HOST:PORT]
//        → {"bytes":…, "seconds":…} (wall time from the first connect to the last byte)
//   node bulk.mjs rtt COUNT SIZE HOST PORT [PROXY_HOST:PORT]
//        → {"ms":[…]} one round trip of SIZE bytes each way per entry, on one connection
//   node bulk.mjs until-from ADDRESS URL
//        prints {"t":"ready"}, then asks URL (the lab web host's /ip) on a new connection every
//        10 ms until the answer says the request came from ADDRESS → {"at": epoch ms}
import http from 'node:http';
import net from 'node:net';

const CHUNK = Buffer.alloc(256 * 1024, 0x62);
const [role, ...args] = process.argv.slice(2);

function serve(address, port) {
  const server = net.createServer((s) => {
    s.setNoDelay(true);
    let head = Buffer.alloc(0);
    const onHead = (d) => {
      head = Buffer.concat([head, d]);
      const nl = head.indexOf(10);
      if (nl < 0) return;
      s.off('data', onHead);
      const [verb, count] = head.subarray(0, nl).toString().split(' ');
      const rest = head.subarray(nl + 1);
      if (verb === 'down') send(s, Number(count));
      else if (verb === 'up') receive(s, Number(count), rest);
      else if (verb === 'echo') {
        if (rest.length) s.write(rest);
        s.pipe(s);
      } else s.destroy();
    };
    s.on('data', onHead);
    s.on('error', () => {});
  });
  server.listen(port, address, () => process.stdout.write('{"t":"ready"}\n'));
}

function send(s, total) {
  let left = total;
  const more = () => {
    while (left > 0) {
      const n = Math.min(left, CHUNK.length);
      left -= n;
      if (!s.write(CHUNK.subarray(0, n))) return void s.once('drain', more);
    }
    s.end();
  };
  more();
}

function receive(s, total, first) {
  let got = first.length;
  const done = () => got >= total && s.end('ok\n');
  s.on('data', (d) => {
    got += d.length;
    done();
  });
  done();
}

/** A connection to host:port, directly or through a SOCKS5 proxy (no authentication). */
function open(host, port, proxy) {
  return new Promise((ok, fail) => {
    if (!proxy) {
      const s = net.connect({ host, port, noDelay: true }, () => ok(s));
      s.once('error', fail);
      return;
    }
    const [ph, pp] = proxy.split(':');
    const s = net.connect({ host: ph, port: Number(pp), noDelay: true });
    s.once('error', fail);
    let stage = 0;
    let buf = Buffer.alloc(0);
    s.on('connect', () => s.write(Buffer.from([5, 1, 0])));
    const onData = (d) => {
      buf = Buffer.concat([buf, d]);
      if (stage === 0 && buf.length >= 2) {
        if (buf[0] !== 5 || buf[1] !== 0) return fail(new Error('proxy refused the method'));
        buf = buf.subarray(2);
        stage = 1;
        const addr = host.split('.').map(Number);
        s.write(Buffer.from([5, 1, 0, 1, ...addr, port >> 8, port & 255]));
      }
      if (stage === 1 && buf.length >= 10) {
        if (buf[1] !== 0) return fail(new Error(`proxy answered ${buf[1]}`));
        s.off('data', onData);
        ok(s);
      }
    };
    s.on('data', onData);
  });
}

async function transfer(direction, bytes, streams, host, port, proxy) {
  const each = Math.floor(bytes / streams);
  const start = process.hrtime.bigint();
  const one = async () => {
    const s = await open(host, port, proxy);
    await new Promise((ok, fail) => {
      s.on('error', fail);
      if (direction === 'down') {
        let got = 0;
        s.write(`down ${each}\n`);
        s.on('data', (d) => (got += d.length));
        s.on('end', () => (got === each ? ok() : fail(new Error(`got ${got} of ${each}`))));
      } else {
        s.write(`up ${each}\n`);
        send(s, each);
        s.on('data', () => {});
        s.on('end', ok);
      }
    });
    s.destroy();
  };
  await Promise.all(Array.from({ length: streams }, one));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { bytes: each * streams, seconds };
}

async function roundTrips(count, size, host, port, proxy) {
  const s = await open(host, port, proxy);
  s.write('echo\n');
  const payload = Buffer.alloc(size, 0x63);
  const ms = [];
  for (let i = 0; i < count; i++) {
    const t = process.hrtime.bigint();
    await new Promise((ok) => {
      let got = 0;
      const on = (d) => {
        got += d.length;
        if (got >= size) {
          s.off('data', on);
          ok();
        }
      };
      s.on('data', on);
      s.write(payload);
    });
    ms.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  s.destroy();
  return { ms };
}

async function untilFrom(address, url) {
  process.stdout.write('{"t":"ready"}\n');
  for (;;) {
    const from = await new Promise((ok) => {
      const req = http.get(url, { agent: false, timeout: 1000 }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => ok(JSON.parse(body).from));
      });
      req.on('error', () => ok(undefined));
      req.on('timeout', () => req.destroy());
    });
    if (from === address) return { at: Date.now() };
    await new Promise((t) => setTimeout(t, 10));
  }
}

if (role === 'serve') serve(args[0], Number(args[1]));
else if (role === 'until-from') console.log(JSON.stringify(await untilFrom(args[0], args[1])));
else if (role === 'down' || role === 'up') {
  const [bytes, streams, host, port, proxy] = args;
  console.log(JSON.stringify(await transfer(role, Number(bytes), Number(streams), host, Number(port), proxy)));
} else if (role === 'rtt') {
  const [count, size, host, port, proxy] = args;
  console.log(JSON.stringify(await roundTrips(Number(count), Number(size), host, Number(port), proxy)));
} else {
  console.error('usage: bulk.mjs serve|down|up|rtt …');
  process.exit(2);
}
