import { describe, expect, it, vi } from 'vitest';
import type { LocationStatus } from '$lib/api';
import type { TcpProbe } from '$lib/host';
import { serverEndpointOf } from '$lib/links';
import type { Profile } from '$lib/state/profile';
import { LocationsView, type LocationsDeps, pingProfile } from './index';

const vless = (host: string) => `vless://6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01@${host}:443?type=tcp&security=reality&pbk=k&sni=example.org#x`;
const awg = (host: string) =>
  `[Interface]\nPrivateKey = a\nAddress = 10.0.0.2/32\nJc = 4\nJmin = 40\nJmax = 70\nS1 = 1\nS2 = 2\nS3 = 3\nS4 = 4\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n\n[Peer]\nPublicKey = b\nPresharedKey = c\nAllowedIPs = 0.0.0.0/0\nEndpoint = ${host}:51820\n`;

function p(id: string, kind: Profile['kind'], rawConfig: string, locationId?: string): Profile {
  return { id, name: '', locationId, country: 'NL', city: '—', address: '', transport: '', rawConfig, kind };
}

/** A probe that answers by host after the test lets it, and notes how many ran at once. */
function probes(times: Record<string, TcpProbe>) {
  const log: string[] = [];
  let running = 0;
  let most = 0;
  const probeTcp = vi.fn(async (host: string, port: number) => {
    running += 1;
    most = Math.max(most, running);
    log.push(`${host}:${port}`);
    await new Promise((r) => setTimeout(r, 1));
    running -= 1;
    const answer = times[host];
    if (!answer) throw new Error('refused');
    return answer;
  });
  return { probeTcp, log, most: () => most };
}

function deps(over: Partial<LocationsDeps> = {}, imported: Profile[] = [], quick: Profile[] = []): LocationsDeps & { store: { imported: Profile[]; active: Profile | null; missingLocations: number } } {
  const store = { imported, active: null as Profile | null, missingLocations: 0 };
  return {
    store,
    profiles: store,
    quickProfiles: quick,
    serverEndpointOf,
    probeTcp: async () => ({ ok: false, ms: 0, error: 'refused' }),
    fetchLocationStatus: async () => new Map(),
    switchLocation: async () => undefined,
    refreshProfiles: async () => imported.length,
    signOut: async () => undefined,
    ...over,
  };
}

describe('pingProfile', () => {
  it.each([
    ['an answer', { ok: true, ms: 42, error: '' }, 42],
    ['a failed probe', { ok: false, ms: 12, error: 'refused' }, null],
    ['a zero time', { ok: true, ms: 0, error: '' }, null],
  ])('%s', async (_, answer, ms) => {
    expect(await pingProfile(p('a', 'vless', vless('h.example')), { serverEndpointOf, probeTcp: async () => answer })).toBe(ms);
  });

  it('a failed call or a Profile without a server gives null and probes nothing for the latter', async () => {
    const probeTcp = vi.fn(async (): Promise<TcpProbe> => {
      throw new Error('`probe_tcp` needs the application window');
    });
    expect(await pingProfile(p('a', 'vless', vless('h.example')), { serverEndpointOf, probeTcp })).toBeNull();
    expect(await pingProfile(p('b', 'vless', 'not a link'), { serverEndpointOf, probeTcp })).toBeNull();
    expect(probeTcp).toHaveBeenCalledTimes(1);
  });
});

describe('measuring', () => {
  it('asks the statuses, then probes each group and quick location one after another', async () => {
    const mixed = [p('awg', 'amneziawg', awg('awg.example'), 'nl-ams'), p('vl', 'vless', vless('vless.example'), 'nl-ams')];
    const other = [p('de', 'amneziawg', awg('de.example'), 'de-fra')];
    const quick = [p('quick:q', 'vless', vless('quick.example'))];
    const pr = probes({ 'vless.example': { ok: true, ms: 31, error: '' }, 'quick.example': { ok: true, ms: 90, error: '' } });
    const status: LocationStatus = { status: 'down', vantage: 'ru-edge', checkedAt: '' };
    const d = deps({ probeTcp: pr.probeTcp, fetchLocationStatus: async () => new Map([['nl-ams', status]]) }, [...mixed, ...other], quick);
    const view = new LocationsView(d);

    const running = view.measure();
    expect(view.measuring).toBe(true);
    await view.measure(); // a second start while one runs does nothing
    await running;

    // The mixed group is probed through its VLESS Profile, never its AmneziaWG one.
    expect(pr.log).toEqual(['vless.example:443', 'de.example:51820', 'quick.example:443']);
    expect(pr.most()).toBe(1);
    expect(view.delays).toEqual({ 'nl-ams': 31, 'de-fra': null, 'quick:q': 90 });
    expect(view.statuses.get('nl-ams')).toEqual(status);
    expect(view.measuring).toBe(false);
  });

  it('shows no delay until every probe has ended, and nothing once the page is left', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const probeTcp = vi.fn(async () => {
      await gate;
      return { ok: true, ms: 5, error: '' };
    });
    const view = new LocationsView(deps({ probeTcp }, [p('a', 'vless', vless('a.example'), 'a'), p('b', 'vless', vless('b.example'), 'b')]));
    const running = view.measure();
    await vi.waitFor(() => expect(probeTcp).toHaveBeenCalledTimes(1));
    expect(view.delays).toEqual({});
    view.leave();
    release();
    await running;
    expect(view.delays).toEqual({});
  });

  it('a status request that fails leaves every group without data', async () => {
    const view = new LocationsView(deps({ fetchLocationStatus: () => Promise.reject(new Error('down')) }, [p('a', 'vless', vless('a.example'), 'a')]));
    await view.measure();
    expect(view.statuses.size).toBe(0);
    expect(view.delays).toEqual({ a: null });
  });
});

describe('refreshing', () => {
  it.each([
    ['every offered location delivered', 0, 'Список обновлён — доступно локаций: 2'],
    ['two offered locations missing', 2, 'Доступно локаций: 2. Ещё 2 сейчас не отвечает — попробуйте обновить позже.'],
  ])('%s', async (_, missing, message) => {
    const fresh = [p('a', 'vless', vless('a.example'), 'nl'), p('b', 'amneziawg', awg('b.example'), 'nl'), p('c', 'vless', vless('c.example'), 'de')];
    const d = deps();
    d.refreshProfiles = async () => {
      d.store.imported = fresh;
      d.store.missingLocations = missing;
      return fresh.length;
    };
    const view = new LocationsView(d);
    view.message = 'старое';
    const done = view.refresh();
    expect([view.refreshing, view.message]).toEqual([true, null]);
    await done;
    expect([view.refreshing, view.message]).toEqual([false, message]);
    // A good refresh measures the new list again.
    await vi.waitFor(() => expect(view.measuring).toBe(false));
    expect(Object.keys(view.delays)).toEqual(['nl', 'de']);
  });

  it.each([
    ['its own message', new Error('Нет кода доступа — обновление списка недоступно'), 'Нет кода доступа — обновление списка недоступно'],
    ['no message', new Error(''), 'Не удалось обновить список'],
    ['something that is not an error', { code: 7 }, 'Не удалось обновить список'],
  ])('a failure with %s', async (_, failure, message) => {
    const fetchLocationStatus = vi.fn(async () => new Map());
    const view = new LocationsView(deps({ refreshProfiles: () => Promise.reject(failure), fetchLocationStatus }));
    await view.refresh();
    expect([view.refreshing, view.message]).toEqual([false, message]);
    expect(fetchLocationStatus).not.toHaveBeenCalled();
  });
});

describe('choosing', () => {
  it('notes the Profile while it switches, whatever the outcome, and ignores the active one', async () => {
    const a = p('a', 'vless', vless('a.example'), 'a');
    const b = p('b', 'vless', vless('b.example'), 'b');
    let finish!: (failed: boolean) => void;
    const switchLocation = vi.fn(() => new Promise<void>((ok, fail) => (finish = (failed) => (failed ? fail(new Error('x')) : ok()))));
    const d = deps({ switchLocation }, [a, b]);
    d.store.active = a;
    const view = new LocationsView(d);

    await view.choose(a);
    expect(switchLocation).not.toHaveBeenCalled();

    const running = view.choose(b);
    expect(view.switchingId).toBe('b');
    await view.choose(a); // another press while one switch runs starts no second one
    expect(switchLocation).toHaveBeenCalledTimes(1);
    finish(true);
    await running;
    expect(view.switchingId).toBeNull();
  });
});
