// The lab: three network namespaces made for one run and removed after it, with no link to the
// machine's own network (no veth into the root namespace, nothing forwarded out).
//   client   — where the product runs; its only link is "wan" (198.18.0.2/30) and its default
//              route points at its gateway, as on a user's computer.
//   censor   — the gateway: the other end of "wan" (198.18.0.1/30) and a link "uplink" to the
//              internet (198.18.0.5/30). It forwards everything until a test switches its rules
//              on (censor.mjs), as a provider's filtering box does.
//   internet — the other end of "uplink" (198.18.0.6/30) and, on its loopback, every address the
//              lab serves: the public resolvers the DNS presets name, the tunnel servers, the
//              web hosts, a Russian address and a private one.
// Servers are real programs started inside "internet": the core as a VLESS+Reality server, as a
// Hysteria2 server and as an AmneziaWG peer, a DNS server and a web server (both node).
import { execFileSync, spawn } from 'node:child_process';
import { generateKeyPairSync, randomBytes, randomUUID } from 'node:crypto';
import { copyFileSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { Censor } from './censor.mjs';

const HERE = import.meta.dirname;
export const REPO = resolve(HERE, '../..');

/** The directory holding veyra-cmd, the real core and resources/ (a `./test` build's). */
export const realDir = () => process.env.VEYRA_REAL_DIR ?? join(REPO, 'build/dev/real');

/** Namespace names begin with this; the rest is the run's own suffix. */
export const PREFIX = 'vlab-';

/** Names a test run; its labs' suffixes begin with it, so a run's clean-up ends only its own
 *  labs, not those of another run on the same machine. */
export const RUN_VARIABLE = 'VEYRA_LAB_RUN';

export const ADDR = {
  clientWan: '198.18.0.2',
  /** The client's gateway: the censor's end of "wan". */
  internetWan: '198.18.0.1',
  censorUp: '198.18.0.5',
  internetUp: '198.18.0.6',
  vless: '198.18.1.1',
  hysteria2: '198.18.1.2',
  awg: '198.18.1.3',
  /** Carried by the internet side but nothing listens: a relay that is down. */
  deadRelay: '198.18.1.9',
  web: '198.18.2.1',
  excludedWeb: '198.18.2.2',
  /** Inside the shipped Russian rule set (resources/geoip-ru.srs). */
  russian: '77.88.8.8',
  /** A private-range host, reached through the client's default route. */
  privateHost: '10.20.0.1',
  resolvers: { cloudflare: '1.1.1.1', google: '8.8.8.8', quad9: '9.9.9.9', adguard: '94.140.14.14' },
};

/** The IPv6 path a lab started with `{ ipv6: true }` has besides the IPv4 one. */
export const ADDR6 = {
  clientWan: '2001:db8:0:1::2',
  /** The client's gateway: the censor's end of "wan". */
  internetWan: '2001:db8:0:1::1',
  censorUp: '2001:db8:0:2::1',
  internetUp: '2001:db8:0:2::2',
  /** The web host's IPv6 address: a public one, so no private-address rule applies to it. */
  web: '2001:db8:2::1',
  /** A unique-local (private) IPv6 host, reached through the client's default route. */
  privateHost: 'fd20::1',
  /** Inside the shipped Russian rule set's IPv6 ranges. */
  russian: '2a02:6b8::1',
};

export const NAMES = {
  web: 'web.lab.example',
  excluded: 'bank.lab.example',
  hysteria2: 'hy2.lab.example',
  realitySni: 'www.lab.example',
  connectivity: 'connectivity-check.example.net',
  /** The core's own delay test asks this name when no URL is given. */
  coreDelayTest: 'www.gstatic.com',
  /** Answers an A and an AAAA record: the web host's IPv4 and IPv6 address. */
  dualStack: 'dual.lab.example',
};

const DNS_TABLE = {
  [NAMES.web]: ADDR.web,
  [NAMES.excluded]: ADDR.excludedWeb,
  [NAMES.hysteria2]: ADDR.hysteria2,
  [NAMES.realitySni]: ADDR.web,
  [NAMES.connectivity]: ADDR.web,
  [NAMES.coreDelayTest]: ADDR.web,
  [NAMES.dualStack]: [ADDR.web, ADDR6.web],
};

/** Why the lab cannot be made here, or null when it can. */
export function labUnavailable() {
  if (process.getuid?.() !== 0) return 'needs root to make network namespaces';
  try {
    execFileSync('ip', ['-V'], { stdio: 'ignore' });
  } catch {
    return 'needs ip (iproute2)';
  }
  const dir = realDir();
  for (const f of ['veyra-cmd', 'sing-box', 'resources/geoip-ru.srs']) {
    if (!existsSync(join(dir, f))) return `no ${f} in ${dir}: build it (./test or cmake --build --preset dev)`;
  }
  return null;
}

export function ip(...args) {
  try {
    return execFileSync('ip', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 256 * 1024 * 1024 });
  } catch (e) {
    throw new Error(`ip ${args.join(' ')}: ${e.stderr || e.message}`);
  }
}

/** An X25519 pair as raw 32-byte keys. */
function x25519() {
  const { publicKey, privateKey } = generateKeyPairSync('x25519');
  const pub = publicKey.export({ format: 'der', type: 'spki' });
  const priv = privateKey.export({ format: 'der', type: 'pkcs8' });
  return { public: pub.subarray(pub.length - 32), private: priv.subarray(priv.length - 32) };
}

/** Namespaces of this lab still present, for a last look at the end of a run. */
export function labNamespaces(suffix) {
  return ip('netns', 'list')
    .split('\n')
    .map((l) => l.split(' ')[0])
    .filter((n) => n.startsWith(PREFIX) && (!suffix || n.endsWith(suffix)));
}

/** Namespaces of the labs a run (see RUN_VARIABLE) made and has not removed. */
export function runNamespaces(run) {
  return labNamespaces().filter((n) => [`${PREFIX}c-${run}`, `${PREFIX}x-${run}`, `${PREFIX}i-${run}`].some((p) => n.startsWith(p)));
}

/** What a run may leave behind in a namespace: its links, addresses, routes and rules. */
export function networkState(ns) {
  // An IPv6 address is "tentative" until duplicate detection ends, which is time, not a change.
  const strip = (text) => text.replace(/ tentative/g, '').trim();
  return {
    links: strip(ip('-n', ns, '-o', 'link', 'show')),
    addresses: strip(ip('-n', ns, '-o', 'address', 'show')),
    routes: strip(ip('-n', ns, 'route', 'show', 'table', 'all')),
    routes6: strip(ip('-n', ns, '-6', 'route', 'show', 'table', 'all')),
    rules: strip(ip('-n', ns, 'rule', 'show')),
    rules6: strip(ip('-n', ns, '-6', 'rule', 'show')),
    // The block on traffic outside the tunnel is a packet-filter table of the core's.
    filter: strip(ip('netns', 'exec', ns, 'nft', 'list', 'ruleset')),
  };
}

class Server {
  constructor(name, ns, argv, env = {}) {
    this.name = name;
    this.lines = [];
    this.stderr = '';
    this.waiters = [];
    this.proc = spawn('ip', ['netns', 'exec', ns, ...argv], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      let rec;
      try {
        rec = JSON.parse(line);
      } catch {
        rec = { t: 'text', line };
      }
      this.lines.push(rec);
      for (const w of [...this.waiters]) w();
    });
    this.proc.stderr.on('data', (d) => {
      this.stderr += d;
      if (this.stderr.length > 20000) this.stderr = this.stderr.slice(-20000);
    });
    this.exited = new Promise((r) => this.proc.on('exit', (code, signal) => r({ code, signal })));
  }

  /** Waits for a record for which `pred` holds; rejects if the program ends first. */
  waitFor(pred, ms = 10000) {
    return new Promise((ok, fail) => {
      const check = () => {
        const hit = this.lines.find(pred);
        if (!hit) return false;
        this.waiters = this.waiters.filter((w) => w !== check);
        clearTimeout(timer);
        ok(hit);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        fail(new Error(`${this.name}: nothing awaited within ${ms} ms; it said: ${this.stderr}`));
      }, ms);
      this.exited.then(({ code, signal }) => fail(new Error(`${this.name} ended (${code ?? signal}): ${this.stderr}`)));
      if (!check()) this.waiters.push(check);
    });
  }

  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill('SIGTERM');
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 3000);
    await this.exited;
    clearTimeout(t);
  }
}

/** Waits until something in `ns` listens on the port (`-t` TCP, `-u` UDP) at the address; '*' is any. */
async function listening(ns, proto, address, port, server, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const out = execFileSync('ip', ['netns', 'exec', ns, 'ss', '-Hln', proto, `sport = :${port}`], { encoding: 'utf8' });
    const wanted = address === '*' ? [`*:${port}`, `0.0.0.0:${port}`] : [`${address}:${port}`];
    if (out.split('\n').some((l) => wanted.some((w) => l.includes(w)))) return;
    if (server.proc.exitCode !== null) throw new Error(`${server.name} ended: ${server.stderr}`);
    if (Date.now() > deadline) throw new Error(`nothing listens on ${address}:${port} in ${ns}; ${server.name} said: ${server.stderr}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Labs not yet stopped: a process that ends without stopping them still ends their servers
// and removes their namespaces.
const live = new Set();
const abandon = () => {
  for (const lab of live) {
    for (const s of Object.values(lab.servers)) s.proc.kill('SIGKILL');
    lab.removeNamespacesNow();
  }
};
process.on('exit', abandon);
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.once(sig, () => {
    abandon();
    process.exit(130);
  });
}

export class Lab {
  constructor(suffix = `${process.env[RUN_VARIABLE] ?? ''}${process.pid.toString(36)}${randomBytes(2).toString('hex')}`) {
    this.suffix = suffix;
    this.client = `${PREFIX}c-${suffix}`;
    this.internet = `${PREFIX}i-${suffix}`;
    this.censorNs = `${PREFIX}x-${suffix}`;
    this.dir = mkdtempSync(join(tmpdir(), 'veyra-lab-'));
    this.servers = {};
    this.made = [];
  }

  /** Makes the namespaces and starts every server; `ipv6` adds an IPv6 path beside the IPv4 one. */
  async start({ ipv6 = false } = {}) {
    live.add(this);
    try {
      this.#network();
      if (ipv6) this.#network6();
      this.#secrets();
      await this.#servers();
      await this.settled();
    } catch (e) {
      await this.stop();
      throw e;
    }
    return this;
  }

  #network() {
    for (const ns of [this.internet, this.censorNs, this.client]) {
      ip('netns', 'add', ns);
      this.made.push(ns);
      ip('-n', ns, 'link', 'set', 'lo', 'up');
    }
    const x = this.censorNs;
    ip('-n', x, 'link', 'add', 'wan', 'type', 'veth', 'peer', 'name', 'wan', 'netns', this.client);
    ip('-n', x, 'link', 'add', 'uplink', 'type', 'veth', 'peer', 'name', 'wan', 'netns', this.internet);
    ip('-n', x, 'address', 'add', `${ADDR.internetWan}/30`, 'dev', 'wan');
    ip('-n', x, 'address', 'add', `${ADDR.censorUp}/30`, 'dev', 'uplink');
    ip('-n', this.internet, 'address', 'add', `${ADDR.internetUp}/30`, 'dev', 'wan');
    ip('-n', this.client, 'address', 'add', `${ADDR.clientWan}/30`, 'dev', 'wan');
    for (const ns of [this.internet, this.client]) ip('-n', ns, 'link', 'set', 'wan', 'up');
    for (const link of ['wan', 'uplink']) ip('-n', x, 'link', 'set', link, 'up');
    execFileSync('ip', ['netns', 'exec', x, 'sysctl', '-q', '-w', 'net.ipv4.ip_forward=1', 'net.ipv6.conf.all.forwarding=1'], { stdio: 'ignore' });
    ip('-n', x, 'route', 'add', 'default', 'via', ADDR.internetUp, 'dev', 'uplink');
    ip('-n', this.client, 'route', 'add', 'default', 'via', ADDR.internetWan, 'dev', 'wan');
    // The internet side knows the client's network lies behind the censor, and nothing else.
    ip('-n', this.internet, 'route', 'add', '198.18.0.0/30', 'via', ADDR.censorUp, 'dev', 'wan');
    const carried = [
      ...Object.values(ADDR.resolvers),
      ADDR.vless, ADDR.hysteria2, ADDR.awg, ADDR.deadRelay, ADDR.web, ADDR.excludedWeb, ADDR.russian, ADDR.privateHost,
    ];
    for (const a of carried) ip('-n', this.internet, 'address', 'add', `${a}/32`, 'dev', 'lo');
    // The AmneziaWG server listens on every address and would answer from the link's own
    // address, after which the client sends to that one instead: its answers leave from the
    // address it is dialled at, as a server with one address does.
    ip('-n', this.internet, 'route', 'add', `${ADDR.clientWan}/32`, 'via', ADDR.censorUp, 'dev', 'wan', 'src', ADDR.awg);
  }

  #network6() {
    // nodad: the addresses work at once, not after duplicate detection.
    const x = this.censorNs;
    ip('-n', x, 'address', 'add', `${ADDR6.internetWan}/64`, 'dev', 'wan', 'nodad');
    ip('-n', x, 'address', 'add', `${ADDR6.censorUp}/64`, 'dev', 'uplink', 'nodad');
    ip('-n', this.internet, 'address', 'add', `${ADDR6.internetUp}/64`, 'dev', 'wan', 'nodad');
    ip('-n', this.client, 'address', 'add', `${ADDR6.clientWan}/64`, 'dev', 'wan', 'nodad');
    ip('-n', this.client, '-6', 'route', 'add', 'default', 'via', ADDR6.internetWan, 'dev', 'wan');
    ip('-n', x, '-6', 'route', 'add', 'default', 'via', ADDR6.internetUp, 'dev', 'uplink');
    ip('-n', this.internet, '-6', 'route', 'add', '2001:db8:0:1::/64', 'via', ADDR6.censorUp, 'dev', 'wan');
    for (const a of [ADDR6.web, ADDR6.privateHost, ADDR6.russian]) ip('-n', this.internet, 'address', 'add', `${a}/128`, 'dev', 'lo');
    this.ipv6 = true;
  }

  /** The rules between the client and its internet (censor.mjs), made at the first use: a lab
   *  that never censors needs no nft. */
  get censor() {
    this.censorRules ??= new Censor(this.censorNs);
    return this.censorRules;
  }

  /** Waits until duplicate address detection has ended on the client's links, which adds a route. */
  async settled(ms = 10000) {
    const deadline = Date.now() + ms;
    while (ip('-n', this.client, '-6', 'address', 'show', 'tentative').trim() !== '') {
      if (Date.now() > deadline) throw new Error(`addresses of ${this.client} still tentative after ${ms} ms`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  #secrets() {
    const d = this.dir;
    this.certPath = join(d, 'lab-cert.pem');
    this.keyPath = join(d, 'lab-key.pem');
    const san = [...Object.keys(DNS_TABLE)].map((n) => `DNS:${n}`).join(',');
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', this.keyPath, '-out', this.certPath, '-days', '2', '-subj', '/CN=Veyra lab',
      '-addext', `subjectAltName=${san}`, '-addext', 'basicConstraints=critical,CA:TRUE',
    ], { stdio: 'ignore' });
    const reality = x25519();
    const awgServer = x25519();
    const awgClient = x25519();
    this.secrets = {
      uuid: randomUUID(),
      realityPrivate: reality.private.toString('base64url'),
      realityPublic: reality.public.toString('base64url'),
      shortId: randomBytes(4).toString('hex'),
      hysteria2Password: randomBytes(12).toString('hex'),
      awgServerPrivate: awgServer.private.toString('base64'),
      awgServerPublic: awgServer.public.toString('base64'),
      awgClientPrivate: awgClient.private.toString('base64'),
      awgClientPublic: awgClient.public.toString('base64'),
      awgPreshared: randomBytes(32).toString('base64'),
    };
  }

  /** The AmneziaWG obfuscation both ends share. */
  static AWG = { jc: 4, jmin: 40, jmax: 70, s1: 52, s2: 118, s3: 24, s4: 16, h1: 1183274412, h2: 2039288106, h3: 1627404511, h4: 3209498183 };

  #coreDoc(bind, inbound) {
    // The server resolves names (a relay group's URL test names its target) with the lab's DNS,
    // and leaves from its own address so the web server sees which server carried a request.
    return {
      log: { level: 'warn' },
      dns: { servers: [{ type: 'udp', tag: 'lab-dns', server: ADDR.resolvers.cloudflare }] },
      ...inbound,
      outbounds: [{ type: 'direct', tag: 'direct', inet4_bind_address: bind }],
      route: { final: 'direct', default_domain_resolver: 'lab-dns' },
    };
  }

  #startCore(name, doc) {
    const path = join(this.dir, `${name}.json`);
    if (doc) writeFileSync(path, JSON.stringify(doc, null, 1), { mode: 0o600 });
    const s = new Server(name, this.internet, [this.serverCore, 'run', '-c', path]);
    this.servers[name] = s;
    return s;
  }

  /** Where each tunnel server listens once it is up. */
  static TUNNEL_LISTENS = {
    vless: ['-t', ADDR.vless, 443],
    hysteria2: ['-u', ADDR.hysteria2, 443],
    // The awg endpoint listens on every address of its namespace.
    awg: ['-u', '*', 51820],
  };

  /** Ends one tunnel server ('vless', 'hysteria2' or 'awg'), as a server that goes down does. */
  async stopServer(name) {
    await this.servers[name].stop();
  }

  /** Starts a tunnel server stopped before, on its former configuration; answers once it listens.
   *  A server still running is left as it is. */
  async startServer(name) {
    const running = this.servers[name]?.proc;
    if (running && running.exitCode === null && running.signalCode === null) return;
    const s = this.#startCore(name);
    await listening(this.internet, ...Lab.TUNNEL_LISTENS[name], s);
  }

  async #servers() {
    const s = this.secrets;
    // The servers run a copy of the core: the host ends every core it finds running from its
    // own program directory as one a past run left behind, and would end the lab's servers.
    this.serverCore = join(this.dir, 'sing-box');
    copyFileSync(join(realDir(), 'sing-box'), this.serverCore);
    const dns = new Server('dns', this.internet, [process.execPath, join(HERE, 'dns-server.mjs'), JSON.stringify(DNS_TABLE), ...Object.values(ADDR.resolvers)]);
    const web = new Server('web', this.internet, [process.execPath, join(HERE, 'http-server.mjs'), this.certPath, this.keyPath,
      ADDR.web, ADDR.excludedWeb, ADDR.russian, ADDR.privateHost, ...(this.ipv6 ? [ADDR6.web, ADDR6.privateHost, ADDR6.russian] : [])]);
    this.servers.dns = dns;
    this.servers.web = web;
    await Promise.all([dns.waitFor((r) => r.t === 'ready'), web.waitFor((r) => r.t === 'ready')]);

    const vless = this.#startCore('vless', this.#coreDoc(ADDR.vless, {
      inbounds: [{
        type: 'vless', tag: 'vless-in', listen: ADDR.vless, listen_port: 443,
        users: [{ uuid: s.uuid, flow: 'xtls-rprx-vision' }],
        tls: {
          enabled: true, server_name: NAMES.realitySni,
          reality: { enabled: true, handshake: { server: ADDR.web, server_port: 443 }, private_key: s.realityPrivate, short_id: [s.shortId] },
        },
      }],
    }));
    const hy2 = this.#startCore('hysteria2', this.#coreDoc(ADDR.hysteria2, {
      inbounds: [{
        type: 'hysteria2', tag: 'hy2-in', listen: ADDR.hysteria2, listen_port: 443,
        users: [{ password: s.hysteria2Password }],
        tls: { enabled: true, alpn: ['h3'], certificate_path: this.certPath, key_path: this.keyPath },
      }],
    }));
    const awg = this.#startCore('awg', this.#coreDoc(ADDR.awg, {
      endpoints: [{
        type: 'awg', tag: 'awg-in', address: ['10.66.0.1/32'], private_key: s.awgServerPrivate, listen_port: 51820,
        peers: [{ public_key: s.awgClientPublic, preshared_key: s.awgPreshared, allowed_ips: ['10.66.0.2/32'] }],
        ...Lab.AWG,
      }],
    }));
    await Promise.all(Object.entries({ vless, hysteria2: hy2, awg }).map(([n, srv]) => listening(this.internet, ...Lab.TUNNEL_LISTENS[n], srv)));
  }

  /** Profiles for the lab's servers, as a user would paste them. */
  profiles() {
    const s = this.secrets;
    const a = Lab.AWG;
    return {
      reality: `vless://${s.uuid}@${ADDR.vless}:443?type=tcp&security=reality&sni=${NAMES.realitySni}&pbk=${s.realityPublic}&fp=chrome&sid=${s.shortId}&flow=xtls-rprx-vision&encryption=none#lab-reality`,
      hysteria2: `hy2://${s.hysteria2Password}@${ADDR.hysteria2}:443?sni=${NAMES.hysteria2}#lab-hy2`,
      deadRelay: `vless://${s.uuid}@${ADDR.deadRelay}:443?type=tcp&security=none&encryption=none#lab-down`,
      amneziawg: [
        '[Interface]', `PrivateKey = ${s.awgClientPrivate}`, 'Address = 10.66.0.2/32', `DNS = ${ADDR.resolvers.cloudflare}`,
        `Jc = ${a.jc}`, `Jmin = ${a.jmin}`, `Jmax = ${a.jmax}`, `S1 = ${a.s1}`, `S2 = ${a.s2}`, `S3 = ${a.s3}`, `S4 = ${a.s4}`,
        `H1 = ${a.h1}`, `H2 = ${a.h2}`, `H3 = ${a.h3}`, `H4 = ${a.h4}`, '',
        '[Peer]', `PublicKey = ${s.awgServerPublic}`, `PresharedKey = ${s.awgPreshared}`, 'AllowedIPs = 0.0.0.0/0, ::/0',
        `Endpoint = ${ADDR.awg}:51820`, 'PersistentKeepalive = 25', '',
      ].join('\n'),
    };
  }

  /** A request from the client namespace, as an application there makes it. */
  probe(url, resolver = ADDR.resolvers.cloudflare, timeoutMs = 4000) {
    return this.#inClient('probe.mjs', [url, resolver, String(timeoutMs)]);
  }

  /** One of the lab's programs run in the client namespace; answers the last line it printed as
   *  JSON, or {ok: false, error} naming what it printed instead. */
  #inClient(program, args) {
    return new Promise((ok) => {
      const p = spawn('ip', ['netns', 'exec', this.client, process.execPath, join(HERE, program), ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      let err = '';
      p.stdout.on('data', (d) => (out += d));
      p.stderr.on('data', (d) => (err += d));
      p.on('exit', () => {
        try {
          ok(JSON.parse(out.trim().split('\n').pop()));
        } catch {
          ok({ ok: false, error: `${program} printed ${JSON.stringify(out)}; ${err}` });
        }
      });
    });
  }

  /** An upload of `bytes` from the client namespace to `url` (the web host's /sink), at no more
   *  than `rate` bytes a second; answers what the server counted. */
  send(url, bytes, rate) {
    return this.#inClient('send.mjs', [url, String(bytes), String(rate)]);
  }

  /** A DNS question ('A' or 'AAAA') from the client namespace, as an application asks it. */
  ask(name, type, resolver = ADDR.resolvers.cloudflare, timeoutMs = 4000) {
    return this.#inClient('ask.mjs', [name, type, resolver, String(timeoutMs)]);
  }

  /** Makes the web host answer the connectivity check (/generate_204) `ms` milliseconds late,
   *  asked from the internet side, so it works whatever the client's tunnel does. */
  setCheckDelay(ms) {
    const script = `fetch('http://${ADDR.web}/check-delay/${ms}').then((r) => process.exit(r.status === 204 ? 0 : 1), () => process.exit(2))`;
    execFileSync('ip', ['netns', 'exec', this.internet, process.execPath, '-e', script], { stdio: 'ignore' });
  }

  /** `n` connections from the client namespace held open on `url`; answers their local ports and
   *  `close()`, which ends them. */
  async hold(url, n) {
    const p = spawn('ip', ['netns', 'exec', this.client, process.execPath, join(HERE, 'hold.mjs'), url, String(n)], { stdio: ['pipe', 'pipe', 'pipe'] });
    const lines = createInterface({ input: p.stdout });
    const exited = new Promise((r) => p.on('exit', r));
    const next = () => new Promise((ok) => {
      lines.once('line', (l) => ok(JSON.parse(l)));
      exited.then(() => ok({ t: 'ended' }));
    });
    const open = await next();
    if (open.t !== 'open') {
      p.kill('SIGKILL');
      throw new Error(`holding ${n} connections to ${url} failed: ${JSON.stringify(open)}`);
    }
    return {
      ports: open.ports,
      close: async () => {
        p.stdin.end();
        await exited;
      },
    };
  }

  /** DNS queries the lab's resolvers received so far. */
  dnsQueries() {
    return this.servers.dns.lines.filter((r) => r.t === 'dns');
  }

  removeNamespacesNow() {
    for (const ns of this.made.splice(0)) {
      try {
        execFileSync('ip', ['netns', 'del', ns], { stdio: 'ignore' });
      } catch {}
    }
    live.delete(this);
  }

  async stop() {
    await Promise.all(Object.values(this.servers).map((s) => s.stop()));
    this.removeNamespacesNow();
    rmSync(this.dir, { recursive: true, force: true });
  }
}
