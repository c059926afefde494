// Real packets through the real core: for each kind of profile, the configuration the front end
// builds is handed to the host's `connect` inside the lab's client namespace, and the lab's
// servers say where each request came from. What a user cares about most — traffic goes through
// the tunnel; Russian addresses, private networks and excluded domains do not; the network is
// as it was after a disconnect — is observed here rather than assumed.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Profile } from '$lib/state/profile';
import type { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, ip, Lab, labNamespaces, labUnavailable, NAMES, networkState, realDir, type NetworkState, type ProbeResult } from '../../../tools/lab/lab.mjs';
import { configFor, connect as connectConfig, disconnect, expectNetworkAsBefore, profile, probeUntil, resetStores, source, type Preset } from './support';

const unavailable = labUnavailable();
if (unavailable) console.warn(`lab skipped: ${unavailable}`);

interface Kind {
  name: string;
  profile: (links: ReturnType<Lab['profiles']>) => Profile;
  /** The address the lab's servers see when the tunnel carried a request. */
  server: string;
  preset: Preset;
}

// Each kind asks a different preset resolver, so every preset's address is seen reached through
// a tunnel at least once.
const kinds: Kind[] = [
  { name: 'VLESS+Reality', profile: (l) => profile('vless', l.reality), server: ADDR.vless, preset: 'cloudflare' },
  { name: 'Hysteria2', profile: (l) => profile('hysteria2', l.hysteria2), server: ADDR.hysteria2, preset: 'google' },
  { name: 'AmneziaWG', profile: (l) => profile('amneziawg', l.amneziawg), server: ADDR.awg, preset: 'quad9' },
  {
    // The first relay is down: the URL test has to find the one that answers.
    name: 'relay group (URL test)',
    profile: (l) => profile('vless', l.deadRelay, { relayConfigs: [l.reality] }),
    server: ADDR.vless,
    preset: 'adguard',
  },
];

afterEach(resetStores);

/** The link the client namespace's routing picks for a destination. */
const routeDevice = (ns: string, address: string): string => JSON.parse(ip('-n', ns, '-j', 'route', 'get', address))[0].dev;

describe.skipIf(unavailable)('the lab: real traffic through the real core', () => {
  let lab: Lab;
  let before: NetworkState;

  beforeAll(async () => {
    lab = await new Lab().start();
    before = networkState(lab.client);
  });
  afterAll(async () => {
    await lab?.stop();
  });

  const connect = (kind: Kind, allowLan: boolean): Promise<LabHost> =>
    connectConfig(lab, configFor(kind.profile(lab.profiles()), kind.preset, allowLan));

  // The rule set is regenerated from outside data; a Russian host that fell out of it would make
  // the bypass below fail for the wrong reason.
  const decoder = join(realDir(), '../bin/geoip-srs');
  it.skipIf(!existsSync(decoder))('its Russian host lies inside the shipped rule set', () => {
    const out = execFileSync(decoder, ['contains', join(realDir(), 'resources/geoip-ru.srs'), ADDR.russian], { encoding: 'utf8' });
    expect(out.trim()).toBe(`${ADDR.russian} in`);
  });

  describe.each(kinds)('$name', (kind) => {
    let host: LabHost | undefined;
    /** The first request made the moment `connect` answered. */
    let atConnect: ProbeResult;
    const resolver = () => ADDR.resolvers[kind.preset];

    beforeAll(async () => {
      host = await connect(kind, true);
      atConnect = await lab.probe(`http://${ADDR.web}/ip`, resolver());
      // The cases below hold only once the tunnel carries traffic; a bypass seen before that
      // would prove nothing.
      const r = await probeUntil(lab, `http://${ADDR.web}/ip`, resolver(), (x) => x.body?.from === kind.server, 30_000);
      if (r.body?.from !== kind.server) throw new Error(`the tunnel never carried a request: ${source(r)}\n${host.stderr}`);
    });
    afterAll(async () => {
      await host?.close();
    });

    it('carries traffic through the tunnel as soon as connect answers', () => {
      expect(source(atConnect)).toBe(kind.server);
    });

    it('carries a request to a name through the tunnel', async () => {
      const r = await probeUntil(lab, `http://${NAMES.web}/ip`, resolver(), (x) => x.body?.from === kind.server);
      expect(source(r)).toBe(kind.server);
      expect(r.body?.host).toBe(NAMES.web);
    });

    it('carries a request to an address through the tunnel', async () => {
      const r = await probeUntil(lab, `http://${ADDR.web}/ip`, resolver(), (x) => x.body?.from === kind.server);
      expect(source(r)).toBe(kind.server);
    });

    it("asks the preset's resolver only through the tunnel", async () => {
      await probeUntil(lab, `http://${NAMES.web}/ip`, resolver(), (x) => x.ok);
      const asked = lab.dnsQueries().filter((q) => q.name === NAMES.web && q.to === resolver());
      expect(asked.length).toBeGreaterThan(0);
      expect(asked.filter((q) => q.from !== kind.server)).toEqual([]);
    });

    it.each([
      ['the Russian host', `http://${ADDR.russian}/ip`],
      ['the excluded domain', `http://${NAMES.excluded}/ip`],
      ['the private host', `http://${ADDR.privateHost}/ip`],
    ])('sends %s past the tunnel, from the client’s own address', async (_what, url) => {
      const r = await probeUntil(lab, url, resolver(), (x) => x.ok);
      expect(source(r)).toBe(ADDR.clientWan);
    });

    // LAN access decides only whether private ranges stay out of the TUN's routes: the fixed
    // private-address rule still sends them out directly once they are inside.
    it('keeps the private host (LAN access on) out of the TUN altogether', () => {
      expect(routeDevice(lab.client, ADDR.privateHost)).toBe('wan');
    });

    it('leaves the client network as it was after a disconnect', async () => {
      const h = host!;
      host = undefined;
      await disconnect(h);
      await expectNetworkAsBefore(lab.client, before);
    });

    it('with LAN access off, takes the private host into the TUN and sends it out directly, and leaves the network as it was', async () => {
      const h = await connect(kind, false);
      try {
        await probeUntil(lab, `http://${ADDR.web}/ip`, resolver(), (x) => x.body?.from === kind.server);
        expect(routeDevice(lab.client, ADDR.privateHost)).not.toBe('wan');
        const r = await probeUntil(lab, `http://${ADDR.privateHost}/ip`, resolver(), (x) => x.ok);
        expect(source(r)).toBe(ADDR.clientWan);
      } finally {
        await disconnect(h);
      }
      await expectNetworkAsBefore(lab.client, before);
    });
  });

  it('removes its namespaces', async () => {
    await lab.stop();
    expect(labNamespaces(lab.suffix)).toEqual([]);
  });
});
