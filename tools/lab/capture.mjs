// Packets seen on a link of the lab: tcpdump writes them to a file while a test runs, and the
// file is read back here into plain records, so a test can name each packet that should not
// have been on the link. Only what a leak check needs is decoded: the link-level kind, the
// addresses and ports, and the name a DNS query asks for.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

/** Why packets cannot be captured here, or null when they can. */
export function captureUnavailable() {
  try {
    execFileSync('tcpdump', ['--version'], { stdio: 'ignore' });
    return null;
  } catch {
    return 'needs tcpdump (Debian package tcpdump)';
  }
}

export class Capture {
  /** Starts tcpdump on `link` inside namespace `ns`, writing to `file`; await `ready` before relying on it. */
  constructor(ns, link, file) {
    this.file = file;
    this.stderr = '';
    // -U: each packet reaches the file as it is seen, so what is read after stop() is whole.
    this.proc = spawn('ip', ['netns', 'exec', ns, 'tcpdump', '-i', link, '-n', '-U', '--immediate-mode', '-w', file], { stdio: ['ignore', 'ignore', 'pipe'] });
    this.exited = new Promise((r) => this.proc.on('exit', (code, signal) => r({ code, signal })));
    this.ready = new Promise((ok, fail) => {
      this.proc.stderr.on('data', (d) => {
        this.stderr += d;
        if (this.stderr.includes('listening on')) ok(this);
      });
      this.exited.then(({ code, signal }) => fail(new Error(`tcpdump ended (${code ?? signal}): ${this.stderr}`)));
    });
  }

  static async start(ns, link, file) {
    return new Capture(ns, link, file).ready;
  }

  /** Stops tcpdump the way a user's Ctrl-C does, so it writes out what it holds; answers the packets. */
  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGINT');
      const t = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(t);
    }
    const dropped = /(\d+) packets? dropped by kernel/.exec(this.stderr);
    if (dropped && Number(dropped[1]) > 0) throw new Error(`tcpdump lost packets: ${this.stderr}`);
    return readPcap(this.file);
  }
}

const ipv4 = (b, at) => [...b.subarray(at, at + 4)].join('.');

function ipv6(b, at) {
  const words = [];
  for (let i = 0; i < 8; i++) words.push(b.readUInt16BE(at + 2 * i).toString(16));
  // The longest run of zero words (two or more) becomes "::".
  let best = -1;
  let bestLen = 1;
  for (let i = 0; i < 8; ) {
    let j = i;
    while (j < 8 && words[j] === '0') j++;
    if (j - i > bestLen) [best, bestLen] = [i, j - i];
    i = j === i ? i + 1 : j;
  }
  if (best < 0) return words.join(':');
  return `${words.slice(0, best).join(':')}::${words.slice(best + bestLen).join(':')}`;
}

/** The name a DNS message's one question asks, or undefined when it is not such a message. */
function dnsName(b) {
  if (b.length < 13 || b.readUInt16BE(4) !== 1) return undefined;
  const labels = [];
  for (let at = 12; at < b.length; ) {
    const len = b[at];
    if (len === 0) return labels.join('.');
    if (len > 63 || at + 1 + len > b.length) return undefined;
    labels.push(b.subarray(at + 1, at + 1 + len).toString('latin1'));
    at += 1 + len;
  }
  return undefined;
}

function transport(p, proto, b) {
  if (proto === 6 || proto === 17) {
    p.proto = proto === 6 ? 'tcp' : 'udp';
    if (b.length < 4) return;
    p.sport = b.readUInt16BE(0);
    p.dport = b.readUInt16BE(2);
    if (proto === 17 && (p.sport === 53 || p.dport === 53)) p.dns = dnsName(b.subarray(8));
  } else if (proto === 1) {
    p.proto = 'icmp';
    p.icmpType = b[0];
  } else if (proto === 58) {
    p.proto = 'icmp6';
    p.icmpType = b[0];
  } else {
    p.proto = `ip-proto-${proto}`;
  }
}

/**
 * Reads a classic pcap file of Ethernet frames. Each packet: `at` (seconds since the epoch),
 * `link` ('arp', 'ipv4', 'ipv6' or 'ethertype-0xNNNN'), and for IP `src`, `dst`, `proto`
 * ('tcp', 'udp', 'icmp', 'icmp6', …), `sport`/`dport`, `icmpType`, and `dns` for a DNS question.
 */
export function readPcap(file) {
  const b = readFileSync(file);
  if (b.length < 24) return [];
  const magic = b.readUInt32LE(0);
  const le = magic === 0xa1b2c3d4 || magic === 0xa1b23c4d;
  if (!le && b.readUInt32BE(0) !== 0xa1b2c3d4 && b.readUInt32BE(0) !== 0xa1b23c4d) throw new Error(`${file} is not a pcap file`);
  const nanos = (le ? magic : b.readUInt32BE(0)) === 0xa1b23c4d;
  const u32 = (at) => (le ? b.readUInt32LE(at) : b.readUInt32BE(at));
  if (u32(20) !== 1) throw new Error(`${file}: link type ${u32(20)}, not Ethernet`);
  const out = [];
  for (let at = 24; at + 16 <= b.length; ) {
    const caplen = u32(at + 8);
    const frame = b.subarray(at + 16, at + 16 + caplen);
    const p = { at: u32(at) + u32(at + 4) / (nanos ? 1e9 : 1e6), length: u32(at + 12) };
    at += 16 + caplen;
    out.push(p);
    if (frame.length < 14) {
      p.link = 'runt';
      continue;
    }
    const type = frame.readUInt16BE(12);
    const ip = frame.subarray(14);
    if (type === 0x0806) {
      p.link = 'arp';
    } else if (type === 0x0800 && ip.length >= 20) {
      p.link = 'ipv4';
      p.src = ipv4(ip, 12);
      p.dst = ipv4(ip, 16);
      // A later fragment carries no transport header.
      if ((ip.readUInt16BE(6) & 0x1fff) === 0) transport(p, ip[9], ip.subarray((ip[0] & 0xf) * 4));
      else p.proto = 'fragment';
    } else if (type === 0x86dd && ip.length >= 40) {
      p.link = 'ipv6';
      p.src = ipv6(ip, 8);
      p.dst = ipv6(ip, 24);
      let next = ip[6];
      let rest = ip.subarray(40);
      // Hop-by-hop, routing and destination options come before the transport header (MLD
      // reports carry hop-by-hop options).
      while ((next === 0 || next === 43 || next === 60) && rest.length >= 8) {
        const len = (rest[1] + 1) * 8;
        next = rest[0];
        rest = rest.subarray(len);
      }
      transport(p, next, rest);
    } else {
      p.link = `ethertype-0x${type.toString(16).padStart(4, '0')}`;
    }
  }
  return out;
}

/** One line naming a packet, as a failing test lists it. */
export function describePacket(p) {
  if (p.link !== 'ipv4' && p.link !== 'ipv6') return p.link;
  const ep = (a, port) => (port === undefined ? a : p.link === 'ipv6' ? `[${a}]:${port}` : `${a}:${port}`);
  const what = p.dns !== undefined ? ` DNS ${p.dns}` : p.icmpType !== undefined ? ` type ${p.icmpType}` : '';
  return `${p.proto} ${ep(p.src, p.sport)} > ${ep(p.dst, p.dport)}${what}`;
}
