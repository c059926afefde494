// What the client's link to the world carries while the tunnel is up: every packet on the client
// namespace's "wan" is captured and named. Only the tunnel server and the hosts the rules send
// past the tunnel (the Russian host, the private host, the excluded domain's host) may be there,
// besides link-level traffic (ARP, IPv6 neighbour and router messages). The lab has an IPv6 path
// as well, so what IPv6 does while connected is seen rather than assumed.
// Each kind has a lab of its own: what one run's start-up or stop leaves cannot colour the next.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Profile } from '$lib/state/profile';
import { Capture, captureUnavailable, describePacket, type Packet } from '../../../tools/lab/capture.mjs';
import type { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, ADDR6, Lab, labUnavailable, NAMES, type DnsAnswer, type ProbeResult } from '../../../tools/lab/lab.mjs';
import { configFor, connect, probeUntil, profile, resetStores, skipOpenFault, source, type Preset } from './support';

const unavailable = labUnavailable() ?? captureUnavailable();

interface Kind {
  name: string;
  profile: (links: ReturnType<Lab['profiles']>) => Profile;
  server: string;
  /** How the client reaches the server: the protocol and the server's port. */
  proto: 'tcp' | 'udp';
  port: number;
  preset: Preset;
  /** What a connection to an IPv6 literal does while connected: carried by the server, or refused. */
  ipv6: 'carried' | 'refused';
}

const kinds: Kind[] = [
  { name: 'VLESS+Reality', profile: (l) => profile('vless', l.reality), server: ADDR.vless, proto: 'tcp', port: 443, preset: 'cloudflare', ipv6: 'carried' },
  { name: 'Hysteria2', profile: (l) => profile('hysteria2', l.hysteria2), server: ADDR.hysteria2, proto: 'udp', port: 443, preset: 'google', ipv6: 'carried' },
  // The tunnel's inner address is IPv4 only ("Address = 10.66.0.2/32").
  { name: 'AmneziaWG', profile: (l) => profile('amneziawg', l.amneziawg), server: ADDR.awg, proto: 'udp', port: 51820, preset: 'quad9', ipv6: 'refused' },
];

/** Hosts the rules send past the tunnel, each reached from the client's own address. */
const BYPASSED = [ADDR.russian, ADDR.privateHost, ADDR.excludedWeb];
/** The same for IPv6: a unique-local host is private (LAN access is on), and a Russian one. */
const BYPASSED6 = [ADDR6.privateHost, ADDR6.russian];

const isLinkLevel = (p: Packet) =>
  (p.link !== 'ipv4' && p.link !== 'ipv6') ||
  (p.link === 'ipv6' && [p.src, p.dst].some((a) => /^(fe80:|ff02:|::$)/.test(a ?? '')));

const isTunnel = (kind: Kind) => (p: Packet) =>
  p.proto === kind.proto &&
  ((p.src === ADDR.clientWan && p.dst === kind.server && p.dport === kind.port) ||
    (p.src === kind.server && p.sport === kind.port && p.dst === ADDR.clientWan));

const isBypassed = (p: Packet) =>
  BYPASSED.some((h) => (p.src === ADDR.clientWan && p.dst === h) || (p.src === h && p.dst === ADDR.clientWan)) ||
  BYPASSED6.some((h) => (p.src === ADDR6.clientWan && p.dst === h) || (p.src === h && p.dst === ADDR6.clientWan));

/** The packets nothing allows, one line each with how often it was seen. */
function notAllowed(kind: Kind, packets: Packet[]): string[] {
  const lines = new Map<string, number>();
  for (const p of packets) {
    if (isLinkLevel(p) || isTunnel(kind)(p) || isBypassed(p)) continue;
    const line = describePacket(p);
    lines.set(line, (lines.get(line) ?? 0) + 1);
  }
  return [...lines].map(([line, n]) => (n > 1 ? `${line} (×${n})` : line));
}

afterEach(resetStores);

describe.skipIf(unavailable)('the lab: what leaves the client outside the tunnel', () => {
  describe.each(kinds)('$name', (kind) => {
    let lab: Lab;
    let host: LabHost | undefined;
    let dir: string;
    const resolver = () => ADDR.resolvers[kind.preset];
    const v6url = `http://[${ADDR6.web}]/ip`;

    /** Before connect: the lab's own IPv6 path and the resolver's AAAA record, both seen directly. */
    const direct: { v6?: ProbeResult; aaaa?: DnsAnswer } = {};
    /** Before connect: the same kinds of request as later, captured while they leave directly. */
    let control: Packet[];
    /** From before connect until the tunnel first carried a request, made straight after connect answered. */
    let startup: Packet[];
    /** Once traffic flows: requests to every kind of destination, and IPv6. */
    let steady: Packet[];
    const seen: { aaaa?: DnsAnswer; a?: DnsAnswer; v6?: ProbeResult; bypassed: ProbeResult[]; bypassed6: ProbeResult[]; tunnelled: ProbeResult[] } = {
      bypassed: [],
      bypassed6: [],
      tunnelled: [],
    };
    let queriesBeforeSteady = 0;

    beforeAll(async () => {
      lab = await new Lab().start({ ipv6: true });
      dir = mkdtempSync(join(tmpdir(), 'veyra-capture-'));
      const before = await Capture.start(lab.client, 'wan', join(dir, 'control.pcap'));
      await lab.probe(`http://${NAMES.web}/ip`, resolver());
      direct.v6 = await lab.probe(v6url, resolver());
      direct.aaaa = await lab.ask(NAMES.dualStack, 'AAAA', resolver());
      control = await before.stop();

      const first = await Capture.start(lab.client, 'wan', join(dir, 'startup.pcap'));
      host = await connect(lab, configFor(kind.profile(lab.profiles()), kind.preset, true));
      const r = await probeUntil(lab, `http://${NAMES.web}/ip`, resolver(), (x) => x.body?.from === kind.server, 30_000);
      startup = await first.stop();
      if (r.body?.from !== kind.server) throw new Error(`the tunnel never carried a request: ${source(r)}\n${host.stderr}`);

      queriesBeforeSteady = lab.dnsQueries().length;
      const second = await Capture.start(lab.client, 'wan', join(dir, 'steady.pcap'));
      for (const url of [`http://${NAMES.web}/ip`, `http://${ADDR.web}/ip`]) seen.tunnelled.push(await lab.probe(url, resolver()));
      for (const url of [`http://${ADDR.russian}/ip`, `http://${ADDR.privateHost}/ip`, `http://${NAMES.excluded}/ip`]) seen.bypassed.push(await lab.probe(url, resolver()));
      seen.aaaa = await lab.ask(NAMES.dualStack, 'AAAA', resolver());
      seen.a = await lab.ask(NAMES.dualStack, 'A', resolver());
      seen.v6 = await lab.probe(v6url, resolver());
      for (const h of BYPASSED6) seen.bypassed6.push(await lab.probe(`http://[${h}]/ip`, resolver()));
      steady = await second.stop();
    });
    afterAll(async () => {
      await host?.close();
      await lab?.stop();
      if (dir) rmSync(dir, { recursive: true, force: true });
    });

    it('without the tunnel the same check names every request, for they leave directly', () => {
      expect(notAllowed(kind, control)).toEqual(
        expect.arrayContaining([
          expect.stringContaining(`> ${resolver()}:53 DNS ${NAMES.web}`),
          expect.stringContaining(`> ${ADDR.web}:80`),
          expect.stringContaining(`> [${ADDR6.web}]:80`),
          expect.stringContaining(`> ${resolver()}:53 DNS ${NAMES.dualStack}`),
        ]),
      );
    });

    it('the capture sees the tunnel and every bypassed host, so an empty one cannot pass', () => {
      expect(seen.tunnelled.map(source)).toEqual([kind.server, kind.server]);
      expect(seen.bypassed.map(source)).toEqual(BYPASSED.map(() => ADDR.clientWan));
      expect(steady.some(isTunnel(kind))).toBe(true);
      for (const h of BYPASSED) expect(steady.some((p) => p.dst === h), h).toBe(true);
    });

    it('once traffic flows, only the tunnel server and the bypassed hosts are on the link', () => {
      expect(notAllowed(kind, steady)).toEqual([]);
    });

    it('asks no resolver outside the tunnel: no DNS on the link, and no resolver hears the client’s own address', () => {
      expect(steady.filter((p) => p.dns !== undefined).map(describePacket)).toEqual([]);
      const heard = lab.dnsQueries().slice(queriesBeforeSteady);
      // The excluded name too: its answer decides the route, so it is asked through the tunnel.
      expect(heard.map((q) => q.name)).toEqual(expect.arrayContaining([NAMES.excluded, NAMES.dualStack]));
      // The servers ask from the internet side's addresses on the client's behalf; only a query
      // that went around the tunnel comes from the client's own.
      expect(heard.filter((q) => q.from === ADDR.clientWan)).toEqual([]);
    });

    // The start is where a tunnel leaks: the application's requests made as soon as connect
    // answered, and whatever the core itself sends while it comes up.
    it.skipIf(skipOpenFault('connectBeforeTunnel'))('from connect on, only the tunnel server is on the link', () => {
      expect(notAllowed(kind, startup)).toEqual([]);
    });

    it('while it comes up, the core itself sends nothing outside the tunnel', () => {
      // The application's requests (the web host's name asked of the preset resolver, then the
      // web host) are the case above; whatever else is on the link came from the core.
      const applications = (p: Packet) => [p.src, p.dst].some((a) => a === ADDR.web || a === resolver());
      expect(notAllowed(kind, startup.filter((p) => !applications(p)))).toEqual([]);
      expect(startup.some(isTunnel(kind))).toBe(true);
    });

    describe('IPv6', () => {
      it('the resolver holds an AAAA record, yet through the tunnel the name has IPv4 only', () => {
        expect(direct.aaaa?.answers).toEqual([{ type: 'AAAA', address: ADDR6.web }]);
        expect(seen.aaaa).toMatchObject({ ok: true, rcode: 0, answers: [] });
        expect(seen.a).toMatchObject({ ok: true, answers: [{ type: 'A', address: ADDR.web }] });
      });

      it(`a connection to an IPv6 literal is ${kind.ipv6} inside the tunnel, never sent on the link`, () => {
        // Without the tunnel the literal is reached directly, from the client's own IPv6 address.
        expect(direct.v6?.body?.from).toBe(ADDR6.clientWan);
        if (kind.ipv6 === 'carried') {
          // The server's side reaches the host; the request came out of the tunnel, not from the client.
          expect(seen.v6?.ok, seen.v6?.error).toBe(true);
          expect(seen.v6?.body?.from).not.toBe(ADDR6.clientWan);
          const asServed = lab.servers.web.lines.filter((l) => l.to === ADDR6.web).map((l) => l.from);
          expect(asServed.at(-1)).toBe(seen.v6?.body?.from);
        } else {
          expect(seen.v6?.ok).toBe(false);
        }
        expect(steady.filter((p) => p.link === 'ipv6' && !isLinkLevel(p) && !isBypassed(p)).map(describePacket)).toEqual([]);
      });

      it.each([
        ['a private (unique-local) host, LAN access on', 0],
        ['a Russian host', 1],
      ])('%s is reached past the tunnel, from the client’s own IPv6 address', (_what, i) => {
        expect(seen.bypassed6[i]?.body?.from, seen.bypassed6[i]?.error).toBe(ADDR6.clientWan);
        expect(steady.some((p) => p.dst === BYPASSED6[i])).toBe(true);
      });
    });
  });
});
