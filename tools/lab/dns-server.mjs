// The lab's resolver: answers A queries for the lab's names from a table, NXDOMAIN for the
// rest, on each address given. Every query is written to standard output as one JSON line
// {"t":"dns","to":…,"from":…,"name":…,"type":…} so a test sees who asked which resolver.
// Usage: node dns-server.mjs NAMES_JSON ADDRESS...
import dgram from 'node:dgram';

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

function answer(msg, q) {
  const address = q.type === 1 ? names[q.name] : undefined;
  const known = Object.hasOwn(names, q.name);
  const header = Buffer.alloc(12);
  msg.copy(header, 0, 0, 2);
  // A response, recursion available, the query's RD bit kept; NXDOMAIN for unknown names.
  header.writeUInt16BE(0x8180 | (msg.readUInt16BE(2) & 0x0100) | (known ? 0 : 3), 2);
  header.writeUInt16BE(1, 4);
  header.writeUInt16BE(address ? 1 : 0, 6);
  const parts = [header, msg.subarray(12, q.end)];
  if (address) {
    const rr = Buffer.alloc(16);
    rr.writeUInt16BE(0xc00c, 0);
    rr.writeUInt16BE(1, 2);
    rr.writeUInt16BE(1, 4);
    rr.writeUInt32BE(30, 6);
    rr.writeUInt16BE(4, 10);
    address.split('.').forEach((b, i) => rr.writeUInt8(Number(b), 12 + i));
    parts.push(rr);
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
