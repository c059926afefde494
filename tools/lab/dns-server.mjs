// The lab's resolver: answers A and AAAA queries for the lab's names from a table (a name's
// address, or a list of its IPv4 and IPv6 addresses), NXDOMAIN for the rest, on each address given. Every query is written to standard output as one JSON line
// {"t":"dns","to":…,"from":…,"name":…,"type":…} so a test sees who asked which resolver.
// Usage: node dns-server.mjs NAMES_JSON ADDRESS...
import dgram from 'node:dgram';
import { isIPv4, isIPv6 } from 'node:net';

const names = JSON.parse(process.argv[2]);
const addresses = process.argv.slice(3);

/** Reads the question's name and type; null for anything that is not one plain question. */
function question(msg) {
  if (msg.length < 12 || msg.readUInt16BE(4) !== 1) return null;
  const labels = [];
  let at = 12;
  while (at < msg.length) {
    const len = msg[at];
    if (len === 0) break;
    if (len > 63 || at + 1 + len > msg.length) return null;
    labels.push(msg.subarray(at + 1, at + 1 + len).toString('latin1'));
    at += 1 + len;
  }
  if (at + 5 > msg.length) return null;
  return { name: labels.join('.').toLowerCase(), type: msg.readUInt16BE(at + 1), end: at + 5 };
}

/** An IPv6 address as its 16 bytes. */
function bytes6(a) {
  const [head, tail = ''] = a.split('::');
  const words = (t) => (t ? t.split(':').map((w) => parseInt(w, 16)) : []);
  const h = words(head);
  const t = a.includes('::') ? words(tail) : [];
  const all = [...h, ...Array(8 - h.length - t.length).fill(0), ...t];
  const b = Buffer.alloc(16);
  all.forEach((w, i) => b.writeUInt16BE(w, 2 * i));
  return b;
}

function answer(msg, q) {
  const known = Object.hasOwn(names, q.name);
  const listed = known ? [names[q.name]].flat() : [];
  const rdata = q.type === 1 ? listed.filter((a) => isIPv4(a)).map((a) => Buffer.from(a.split('.').map(Number)))
    : q.type === 28 ? listed.filter((a) => isIPv6(a)).map(bytes6) : [];
  const header = Buffer.alloc(12);
  msg.copy(header, 0, 0, 2);
  // A response, recursion available, the query's RD bit kept; NXDOMAIN for unknown names.
  header.writeUInt16BE(0x8180 | (msg.readUInt16BE(2) & 0x0100) | (known ? 0 : 3), 2);
  header.writeUInt16BE(1, 4);
  header.writeUInt16BE(rdata.length, 6);
  const parts = [header, msg.subarray(12, q.end)];
  for (const data of rdata) {
    const rr = Buffer.alloc(12);
    rr.writeUInt16BE(0xc00c, 0);
    rr.writeUInt16BE(q.type, 2);
    rr.writeUInt16BE(1, 4);
    rr.writeUInt32BE(30, 6);
    rr.writeUInt16BE(data.length, 10);
    parts.push(rr, data);
  }
  return Buffer.concat(parts);
}

let ready = 0;
for (const to of addresses) {
  const sock = dgram.createSocket('udp4');
  sock.on('message', (msg, from) => {
    const q = question(msg);
    if (!q) return;
    process.stdout.write(JSON.stringify({ t: 'dns', to, from: from.address, name: q.name, type: q.type }) + '\n');
    sock.send(answer(msg, q), from.port, from.address);
  });
  sock.bind(53, to, () => {
    if (++ready === addresses.length) process.stdout.write(JSON.stringify({ t: 'ready' }) + '\n');
  });
}
