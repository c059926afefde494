// Real packets through the real core: for each kind of profile, the configuration the front end
// builds is handed to the host's `connect` inside the lab's client namespace, and the lab's
// servers say where each request came from. What a user cares about most — traffic goes through
// the tunnel; Russian addresses, private networks and excluded domains do not; the network is
// as it was after a disconnect — is observed here rather than assumed.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { renderConfigJson } from '$lib/config';
import type { Profile } from '$lib/state/profile';
import { dnsSettings, exclusions, profiles, settings } from '$lib/state/stores.svelte';
import { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, Lab, labNamespaces, labUnavailable, NAMES, networkState, type NetworkState, type ProbeResult } from '../../../tools/lab/lab.mjs';

const unavailable = labUnavailable();
if (unavailable) console.warn(`lab skipped: ${unavailable}`);

type Preset = 'cloudflare' | 'google' | 'quad9' | 'adguard';

const profile = (kind: Profile['kind'], rawConfig: string, extra: Partial<Profile> = {}): Profile => ({
  id: 'lab', name: 'lab', country: 'NL', city: 'Lab', address: '', transport: 't', rawConfig, kind, ...extra,
});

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
    name: 'relay group (URL test), first relay down',
    profile: (l) => profile('vless', l.deadRelay, { relayConfigs: [l.reality] }),
    server: ADDR.vless,
    preset: 'adguard',
  },
];

function configFor(p: Profile, preset: Preset, allowLan: boolean): string {
  profiles.active = p;
  dnsSettings.preset = preset;
  exclusions.domains = [NAMES.excluded];
  settings.allowLan = allowLan;
  // Servers are IP literals, so nothing needs resolving before the tunnel is up.
  return renderConfigJson({});
}

afterEach(() => {
  profiles.active = null;
  dnsSettings.preset = 'cloudflare';
  exclusions.domains = [];
  settings.allowLan = true;
});

/** Probes until the answer satisfies `done` or the time is up; answers the last probe. */
async function probeUntil(lab: Lab, url: string, resolver: string, done: (r: ProbeResult) => boolean, ms = 20_000): Promise<ProbeResult> {
  const deadline = Date.now() + ms;
  for (;;) {
    const r = await lab.probe(url, resolver);
    if (done(r) || Date.now() > deadline) return r;
    await new Promise((t) => setTimeout(t, 250));
  }
}

const source = (r: ProbeResult) => (r.ok ? r.body?.from : `(failed: ${r.error})`);

/** Lines gone and lines added, counted: a rule added twice shows twice. */
function difference(before: NetworkState, after: NetworkState): string {
  const out: string[] = [];
  const minus = (a: string[], b: string[]) => {
    const left = [...b];
    return a.filter((l) => {
      const i = left.indexOf(l);
      if (i < 0) return true;
      left.splice(i, 1);
      return false;
    });
  };
  for (const key of Object.keys(before) as (keyof NetworkState)[]) {
    if (before[key] === after[key]) continue;
    const was = before[key].split('\n');
    const now = after[key].split('\n');
    const gone = minus(was, now).map((l) => `  - ${l}`);
    const added = minus(now, was).map((l) => `  + ${l}`);
    const shown = added.length > 40 ? [...added.slice(0, 40), `  … ${added.length - 40} more added`] : added;
    out.push(`${key}:`, ...gone, ...shown);
  }
  return out.join('\n');
}

/** Fails naming every line that differs, and whether the difference was still there seconds later. */
async function expectNetworkAsBefore(ns: string, before: NetworkState): Promise<void> {
  const now = difference(before, networkState(ns));
  if (now === '') return;
  await new Promise((t) => setTimeout(t, 5_000));
  const later = difference(before, networkState(ns));
  throw new Error(later === '' ? `the client network differed when disconnect answered, and was whole 5 s later:\n${now}` : `the client network is not as it was before connect (still so 5 s later):\n${later}`);
}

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

  async function connect(kind: Kind, allowLan: boolean): Promise<LabHost> {
    // The lab's certificate stands for the public roots: the core's URL test and the Hysteria2
    // client check certificates as they would on a user's computer.
    const host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath });
    const config = configFor(kind.profile(lab.profiles()), kind.preset, allowLan);
    const r = await host.call('connect', { configJson: config });
    if (r.err !== undefined) {
      await host.close();
      throw new Error(`connect refused: ${r.err}\n${host.stderr}`);
    }
    return host;
  }

  async function disconnect(host: LabHost): Promise<void> {
    const r = await host.call('disconnect');
    await host.close();
    expect(r.err, host.stderr).toBeUndefined();
  }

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
      ['the private host (LAN access on)', `http://${ADDR.privateHost}/ip`],
    ])('sends %s past the tunnel, from the client’s own address', async (_what, url) => {
      const r = await probeUntil(lab, url, resolver(), (x) => x.ok);
      expect(source(r)).toBe(ADDR.clientWan);
    });

    it('leaves the client network as it was after a disconnect', async () => {
      const h = host!;
      host = undefined;
      await disconnect(h);
      await expectNetworkAsBefore(lab.client, before);
    });

    it('carries the private host through the tunnel with LAN access off, and leaves the network as it was', async () => {
      const h = await connect(kind, false);
      try {
        await probeUntil(lab, `http://${ADDR.web}/ip`, resolver(), (x) => x.body?.from === kind.server);
        const r = await probeUntil(lab, `http://${ADDR.privateHost}/ip`, resolver(), (x) => x.body?.from === kind.server, 5_000);
        // Soft: the network is looked at after the disconnect whatever the route was.
        expect.soft(source(r)).toBe(kind.server);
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
