// One DNS question from the client namespace, as an application's resolver library asks it: a
// UDP query to the system's resolver address. Prints one JSON line:
// {"ok":true,"rcode":…,"answers":[{"type":…,"address":…},…]} or {"ok":false,"error":…}.
// Usage: node ask.mjs NAME TYPE RESOLVER [TIMEOUT_MS]   (TYPE: A or AAAA)
import dgram from 'node:dgram';

const [name, typeName, resolver, timeoutText] = process.argv.slice(2);
const TYPES = { A: 1, AAAA: 28 };
const type = TYPES[typeName];
const timeout = Number(timeoutText ?? 4000);

const address = (data) =>
  data.length === 4
    ? [...data].join('.')
    : new URL(`http://[${Array.from({ length: 8 }, (_, i) => data.readUInt16BE(2 * i).toString(16)).join(':')}]`).hostname.slice(1, -1);

const sock = dgram.createSocket('udp4');
const id = Math.floor(Math.random() * 0xffff);
const header = Buffer.alloc(12);
header.writeUInt16BE(id, 0);
header.writeUInt16BE(0x0100, 2);
header.writeUInt16BE(1, 4);
const labels = name.split('.').map((l) => Buffer.concat([Buffer.from([l.length]), Buffer.from(l, 'latin1')]));
const tail = Buffer.alloc(5);
tail.writeUInt16BE(type, 1);
tail.writeUInt16BE(1, 3);
const timer = setTimeout(() => {
  process.stdout.write(JSON.stringify({ ok: false, error: `no DNS answer for ${name} from ${resolver}` }) + '\n');
  sock.close();
}, timeout);
sock.on('message', (msg) => {
  if (msg.readUInt16BE(0) !== id) return;
  clearTimeout(timer);
  sock.close();
  const skipName = (at) => {
    while (msg[at] !== 0) {
      if ((msg[at] & 0xc0) === 0xc0) return at + 2;
      at += 1 + msg[at];
    }
    return at + 1;
  };
  const answers = [];
  let at = skipName(12) + 4;
  for (let i = 0; i < msg.readUInt16BE(6); i++) {
    at = skipName(at);
    const t = msg.readUInt16BE(at);
    const len = msg.readUInt16BE(at + 8);
    const data = msg.subarray(at + 10, at + 10 + len);
    answers.push({ type: Object.keys(TYPES).find((k) => TYPES[k] === t) ?? t, address: len === 4 || len === 16 ? address(data) : undefined });
    at += 10 + len;
  }
  process.stdout.write(JSON.stringify({ ok: true, rcode: msg.readUInt16BE(2) & 0xf, answers }) + '\n');
});
sock.send(Buffer.concat([header, ...labels, tail]), 53, resolver);
