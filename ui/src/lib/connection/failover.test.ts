import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type Candidate, CANDIDATE_VERIFY_MS, NO_LOCATION_ANSWERS, SAME_LOCATION_DELAY_MS, SAME_LOCATION_VERIFY_MS, candidateOrder, movedNotice, nextSearchStep, seenClause } from './failover';
import { type FailoverDeps, type ProfileLike, createConnectionController } from './controller';
import { RECONNECT_FAILED_MESSAGE } from './decisions';
import { VERIFY_LIMIT_MS } from './trust';
import { ScriptedHost, makeStores } from './testing';

const c = (id: string, country: string, kind: Candidate['kind'], delayMs: number | null = null): Candidate => ({ id, country, kind, delayMs });

describe('the order of candidates', () => {
  const lost = c('nl-vless', 'NL', 'vless', 10);
  it.each<[string, Candidate[], string[], string[]?]>([
    ['another protocol of the same country comes before a faster location elsewhere',
      [c('de-awg', 'DE', 'amneziawg', 5), c('nl-hy2', 'NL', 'hysteria2', 90)], ['nl-hy2', 'de-awg']],
    ['the same protocol in the same country is one of the others, by its delay',
      [c('nl-vless-2', 'NL', 'vless', 50), c('fi-hy2', 'FI', 'hysteria2', 20)], ['fi-hy2', 'nl-vless-2']],
    ['the others by their last measured delay, the unmeasured and failed ones last',
      [c('a', 'DE', 'amneziawg', null), c('b', 'FI', 'hysteria2', 30), c('d', 'SE', 'amneziawg', 0), c('e', 'PL', 'vless', 12)], ['e', 'b', 'a', 'd']],
    ['at equal delays another protocol than the lost one first, then the list order',
      [c('x', 'DE', 'vless', null), c('y', 'FI', 'hysteria2', null), c('z', 'SE', 'amneziawg', null)], ['y', 'z', 'x']],
    ['the lost location itself is never a candidate',
      [c('nl-vless', 'NL', 'vless', 1), c('de-awg', 'DE', 'amneziawg', 5)], ['de-awg']],
    ['locations tried in this search are left out',
      [c('nl-hy2', 'NL', 'hysteria2', 90), c('de-awg', 'DE', 'amneziawg', 5), c('fi-hy2', 'FI', 'hysteria2', 8)], ['fi-hy2'], ['nl-hy2', 'de-awg']],
    ['nothing else to go to', [c('nl-vless', 'NL', 'vless', 10)], []],
  ])('%s', (_name, all, want, tried = []) => {
    expect(candidateOrder(lost, all, new Set(tried)).map((x) => x.id)).toEqual(want);
  });
});

describe('when the search gives up', () => {
  const lost = c('nl', 'NL', 'vless');
  const all = [lost, c('de', 'DE', 'amneziawg'), c('fi', 'FI', 'hysteria2')];
  it.each<[string, string[], ReturnType<typeof nextSearchStep>, string?]>([
    ['with candidates left it tries the next', ['de'], { kind: 'try', candidate: all[2] }],
    ['every other location tried: no location answers', ['de', 'fi'], { kind: 'give-up', message: NO_LOCATION_ANSWERS }],
    ['the lost one among the tried changes nothing', ['nl', 'de', 'fi'], { kind: 'give-up', message: NO_LOCATION_ANSWERS }],
    [
      'what the last location showed is told',
      ['de', 'fi'],
      { kind: 'give-up', message: `${NO_LOCATION_ANSWERS} Последняя попытка: start service: tun: operation not permitted.` },
      'start service: tun: operation not permitted',
    ],
    ['a text that ends a sentence gets no second stop', ['de', 'fi'], { kind: 'give-up', message: `${NO_LOCATION_ANSWERS} Последняя попытка: сервер не отвечает…` }, ' сервер не отвечает… '],
  ])('%s', (_name, tried, want, lastSaw) => {
    expect(nextSearchStep(lost, all, new Set(tried), lastSaw)).toEqual(want);
  });

  it('the text says no location answers and leaves the retry to the user', () => {
    expect(NO_LOCATION_ANSWERS).toMatch(/^Ни одна локация не отвечает.*Нажмите кнопку, чтобы попробовать снова\.$/);
  });
});

describe('the words of a move', () => {
  it.each([
    ['трафик не проходит через туннель: сервер не отвечает', 'не отвечает'],
    ['трафик не проходит через туннель: сервер отклоняет соединения', 'отклоняет соединения'],
    ['', 'не отвечает'],
    ['connection reset by peer', 'connection reset by peer'],
  ])('what was seen: %j → %j', (seen, clause) => {
    expect(seenClause(seen)).toBe(clause);
  });

  it('the notice names where the user is, by what protocol, and why', () => {
    expect(movedNotice({ name: 'Франкфурт', kind: 'amneziawg' }, { name: 'Амстердам', kind: 'vless' }, 'трафик не проходит через туннель: сервер не отвечает')).toBe(
      'Переключено на Франкфурт (AmneziaWG): Амстердам — не отвечает',
    );
  });
});

// The runner in the controller, over a scripted host whose cores carry traffic or not by the
// location they were started for.
const LOCATIONS: ProfileLike[] = [
  { id: 'nl-vless', kind: 'vless', country: 'NL', name: 'Амстердам', host: '198.51.100.1', delay: 10 },
  { id: 'de-awg', kind: 'amneziawg', country: 'DE', name: 'Франкфурт', host: '198.51.100.2', delay: 40 },
  { id: 'fi-hy2', kind: 'hysteria2', country: 'FI', name: 'Хельсинки', host: '198.51.100.3', delay: 20 },
  { id: 'nl-hy2', kind: 'hysteria2', country: 'NL', name: 'Амстердам', host: '198.51.100.4', delay: 90 },
];

function setup(opts: { enabled?: boolean; locations?: ProfileLike[]; blocked?: string[] } = {}) {
  const host = new ScriptedHost();
  const locations = opts.locations ?? LOCATIONS;
  const stores = makeStores(locations[0]);
  const blocked = new Set(opts.blocked ?? []);
  const started: string[] = [];
  const connect = host.connect.bind(host);
  host.connect = (configJson, reset) => {
    const id = JSON.parse(configJson).profile as string;
    started.push(id);
    host.checksPassAfterMs = [blocked.has(id) ? null : 0];
    return connect(configJson, reset);
  };
  host.checkFailure = 'сервер не отвечает';
  // Each configuration built: the location it is for, and the one a search left.
  const rendered: [string, string | undefined][] = [];
  const seen = {
    marks: {} as Record<string, string>,
    moves: [] as { from: string; to: string; notice: string }[],
    notes: [] as string[],
  };
  const failover: FailoverDeps = {
    enabled: () => opts.enabled ?? true,
    locations: () => locations,
    candidate: (p) => ({ id: p.id, country: String(p.country), kind: p.kind as Candidate['kind'], delayMs: p.delay as number }),
    named: (p) => ({ name: String(p.name), kind: p.kind as Candidate['kind'] }),
    blocked: (p, what) => void (seen.marks[p.id] = what),
    working: (p) => void delete seen.marks[p.id],
    moved: (from, to, notice) => void seen.moves.push({ from: from.id, to: to.id, notice }),
    note: (line) => void seen.notes.push(line),
  };
  const ctl = createConnectionController({
    host,
    stores,
    renderConfigJson: (_resolved, searchingFrom) => {
      rendered.push([String(stores.profiles.active?.id), searchingFrom?.id]);
      return JSON.stringify({ profile: stores.profiles.active?.id });
    },
    serverEndpointOf: (p) => ({ host: String(p.host), port: 443 }),
    persistStores: async () => undefined,
    failover,
  });
  return { host, stores, ctl, started, seen, blocked, rendered };
}

/** The location in use stops carrying traffic under a connected front end. */
function lose(s: ReturnType<typeof setup>) {
  s.stores.connection.state = 'connected';
  s.blocked.add(String(s.stores.profiles.active?.id));
  void s.ctl.maybeAutoReconnect();
}

describe('the search for a working location', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('one quick attempt at the lost location, then the same country by another protocol, then by delay; the first that carries traffic is kept', async () => {
    const s = setup({ blocked: ['nl-hy2'] });
    lose(s);
    // The lost one: its wait and checks; Амстердам by Hysteria2: a candidate's checks; Хельсинки passes at once.
    await vi.advanceTimersByTimeAsync(SAME_LOCATION_DELAY_MS + SAME_LOCATION_VERIFY_MS + CANDIDATE_VERIFY_MS - 1);
    expect(s.stores.connection.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.stores.connection.state).toBe('connected');
    expect(s.started).toEqual(['nl-vless', 'nl-hy2', 'fi-hy2']);
    // Every candidate carries the lost location beside it, so that its return can be tested.
    expect(s.rendered).toEqual([
      ['nl-vless', undefined],
      ['nl-hy2', 'nl-vless'],
      ['fi-hy2', 'nl-vless'],
    ]);
    expect(s.stores.profiles.active?.id).toBe('fi-hy2');
    expect(s.seen.moves).toEqual([{ from: 'nl-vless', to: 'fi-hy2', notice: 'Переключено на Хельсинки (Hysteria2): Амстердам — не отвечает' }]);
    expect(Object.keys(s.seen.marks).sort()).toEqual(['nl-hy2', 'nl-vless']);
    expect(s.seen.notes).toEqual([
      'Смена локации: Амстердам (VLESS+Reality) не пропускает трафик (не отвечает), ищем рабочую',
      'Смена локации: Амстердам (Hysteria2) не подошла (не отвечает)',
      'Смена локации: подключено через Хельсинки (Hysteria2)',
    ]);
    // Every core that carried nothing was stopped before the next was started.
    expect(s.host.names()).toEqual(['disconnect', 'connect', 'disconnect', 'disconnect', 'connect', 'disconnect', 'disconnect', 'connect']);
    expect(s.ctl.flags().reconnectRunning).toBe(false);
  });

  it('every location blocked: each tried once, then «Ошибка» saying no location answers, the user\'s choice kept and nothing more tried', async () => {
    const s = setup({ blocked: LOCATIONS.map((l) => l.id) });
    lose(s);
    await vi.advanceTimersByTimeAsync(SAME_LOCATION_DELAY_MS + SAME_LOCATION_VERIFY_MS + 3 * CANDIDATE_VERIFY_MS + 1000);
    expect(s.stores.connection).toMatchObject({
      state: 'error',
      errorMessage: `${NO_LOCATION_ANSWERS} Последняя попытка: трафик не проходит через туннель: сервер не отвечает.`,
    });
    expect(s.started).toEqual(['nl-vless', 'nl-hy2', 'fi-hy2', 'de-awg']);
    expect(s.stores.profiles.active?.id).toBe('nl-vless');
    expect(s.seen.moves).toEqual([]);
    expect(s.seen.notes.at(-1)).toBe('Смена локации: ни одна локация не ответила');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(s.started).toHaveLength(4);
    expect(s.host.names().at(-1)).toBe('disconnect');
  });

  it('the lost location answering at once again keeps the user where they were', async () => {
    const s = setup();
    lose(s);
    s.blocked.clear();
    await vi.advanceTimersByTimeAsync(SAME_LOCATION_DELAY_MS + 500);
    expect(s.stores.connection.state).toBe('connected');
    expect(s.started).toEqual(['nl-vless']);
    expect(s.seen.moves).toEqual([]);
  });

  it.each<[string, { enabled?: boolean; locations?: ProfileLike[] }]>([
    ['with the setting off', { enabled: false }],
    ['with no other location', { locations: [LOCATIONS[0]] }],
  ])('%s nothing moves: four attempts at the same location, then the fixed error, and the location is marked', async (_name, opts) => {
    const s = setup(opts);
    lose(s);
    await vi.advanceTimersByTimeAsync(29_000 + 4 * VERIFY_LIMIT_MS + 1000);
    expect(s.started).toEqual(['nl-vless', 'nl-vless', 'nl-vless', 'nl-vless']);
    expect(s.stores.connection.state).toBe('error');
    expect(s.stores.connection.errorMessage).toMatch(new RegExp(`^${RECONNECT_FAILED_MESSAGE}`));
    expect(s.stores.profiles.active?.id).toBe('nl-vless');
    expect(Object.keys(s.seen.marks)).toEqual(['nl-vless']);
    expect(s.seen.moves).toEqual([]);
  });

  it('a stop while a candidate is being tried ends the search: disconnected, the user\'s own location active, nothing started afterwards', async () => {
    const s = setup({ blocked: ['nl-hy2'] });
    lose(s);
    await vi.advanceTimersByTimeAsync(SAME_LOCATION_DELAY_MS + SAME_LOCATION_VERIFY_MS + 2000);
    expect(s.stores.profiles.active?.id).toBe('nl-hy2');
    await s.ctl.toggleConnection();
    expect(s.stores.connection.state).toBe('disconnected');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.started).toEqual(['nl-vless', 'nl-hy2']);
    expect(s.stores.profiles.active?.id).toBe('nl-vless');
    expect(s.ctl.flags().reconnectRunning).toBe(false);
  });

  it('a location whose core carries traffic loses its mark', async () => {
    const s = setup();
    s.seen.marks['nl-vless'] = 'сервер не отвечает';
    await s.ctl.doConnect();
    expect(s.stores.connection.state).toBe('connected');
    expect(s.seen.marks).toEqual({});
  });
});
