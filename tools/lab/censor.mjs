// The censor: the namespace every packet between the client and its internet is forwarded
// through. It forwards everything until a test switches rules on, and forwards everything again
// once they are cleared. Rules live in one nftables table of the censor's namespace, replaced
// whole on every change (`nft -f` applies a file atomically), so a packet never meets half a set.
//
// What this kernel offers and what it does not: nftables with `drop`, `reject with tcp reset`,
// `limit rate` (a token bucket per rule, in bytes or packets) and `numgen random` (a share of
// packets). There is no `netem`: no added delay, no reordering. A slowed flow is a flow held to a
// rate by dropping what goes over it, which TCP answers by backing off — a crawl, not a delay.
import { execFileSync } from 'node:child_process';

const TABLE = 'veyra_censor';

function ipv6(address) {
  return address.includes(':');
}

/** The family keyword an address is matched with: `ip` or `ip6`. */
function fam(address) {
  return ipv6(address) ? 'ip6' : 'ip';
}

function checkAddress(address) {
  if (typeof address !== 'string' || !/^[0-9a-fA-F.:]+$/.test(address)) throw new Error(`censor: not an address: ${address}`);
}

function checkPort(port) {
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error(`censor: not a port: ${port}`);
}

/** Each rule the censor offers, as the nftables statements of the forward chain it adds. */
export const RULES = {
  /** Every UDP packet, or every one to and from `address`, is dropped: QUIC and WireGuard go silent. */
  dropUdp({ address } = {}) {
    if (address === undefined) return ['meta l4proto udp drop'];
    checkAddress(address);
    const f = fam(address);
    return [`${f} daddr ${address} meta l4proto udp drop`, `${f} saddr ${address} meta l4proto udp drop`];
  },
  /** A TCP connection to `address`:`port` is answered with a reset, as soon as it is tried and on
   *  every packet of one already open. */
  resetTcp({ address, port }) {
    checkAddress(address);
    checkPort(port);
    return [`${fam(address)} daddr ${address} tcp dport ${port} reject with tcp reset`];
  },
  /** Every packet to and from `address` is dropped: connections hang, nothing answers. */
  blackHole({ address }) {
    checkAddress(address);
    const f = fam(address);
    return [`${f} daddr ${address} drop`, `${f} saddr ${address} drop`];
  },
  /** Each direction of the traffic with `address` is held to `bytesPerSecond` (what goes over it
   *  is dropped); `lossPercent` drops that share of the rest at random. */
  slow({ address, bytesPerSecond = 4096, lossPercent = 0 }) {
    checkAddress(address);
    if (!Number.isInteger(bytesPerSecond) || bytesPerSecond < 1) throw new Error(`censor: not a rate: ${bytesPerSecond}`);
    if (!Number.isInteger(lossPercent) || lossPercent < 0 || lossPercent > 100) throw new Error(`censor: not a share: ${lossPercent}`);
    const f = fam(address);
    const out = [];
    for (const dir of ['daddr', 'saddr']) {
      if (lossPercent > 0) out.push(`${f} ${dir} ${address} numgen random mod 100 < ${lossPercent} drop`);
      out.push(`${f} ${dir} ${address} limit rate over ${bytesPerSecond} bytes/second burst ${Math.max(bytesPerSecond, 1500)} bytes drop`);
    }
    return out;
  },
};

export class Censor {
  /** The censor of the namespace `ns`, which forwards between the client and its internet. */
  constructor(ns) {
    this.ns = ns;
    this.active = new Map();
    this.next = 1;
    this.#load();
  }

  /** Switches a rule on (`kind` is a key of RULES); answers its id, for `lift`. */
  add(kind, options = {}) {
    const make = RULES[kind];
    if (!make) throw new Error(`censor: no rule ${kind}`);
    const statements = make(options);
    const id = this.next++;
    this.active.set(id, { kind, options, statements });
    this.#load();
    return id;
  }

  dropUdp(options) {
    return this.add('dropUdp', options);
  }
  resetTcp(options) {
    return this.add('resetTcp', options);
  }
  blackHole(options) {
    return this.add('blackHole', options);
  }
  slow(options) {
    return this.add('slow', options);
  }

  /** Switches one rule off. */
  lift(id) {
    if (this.active.delete(id)) this.#load();
  }

  /** Switches every rule off: everything is forwarded again. */
  clear() {
    this.active.clear();
    this.#load();
  }

  /** The rules in force, as added. */
  rules() {
    return [...this.active.entries()].map(([id, r]) => ({ id, kind: r.kind, options: r.options }));
  }

  /** The table as the kernel holds it, counters and all, for a failure's message. */
  listing() {
    return execFileSync('ip', ['netns', 'exec', this.ns, 'nft', 'list', 'table', 'inet', TABLE], { encoding: 'utf8' });
  }

  #load() {
    const statements = [...this.active.values()].flatMap((r) => r.statements);
    const text = [
      // Declared first so that the flush below always has a table to flush.
      `table inet ${TABLE} {}`,
      `flush table inet ${TABLE}`,
      `table inet ${TABLE} {`,
      '  chain forward {',
      '    type filter hook forward priority 0; policy accept;',
      ...statements.map((s) => `    ${s}`),
      '  }',
      '}',
      '',
    ].join('\n');
    try {
      execFileSync('ip', ['netns', 'exec', this.ns, 'nft', '-f', '-'], { input: text, stdio: ['pipe', 'ignore', 'pipe'] });
    } catch (e) {
      throw new Error(`censor: nft refused the rules: ${e.stderr || e.message}\n${text}`);
    }
  }
}

/** Why the censor cannot work here, or null when it can. */
export function censorUnavailable() {
  try {
    execFileSync('nft', ['--version'], { stdio: 'ignore' });
    return null;
  } catch {
    return 'needs nft (the nftables package)';
  }
}
