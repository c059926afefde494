import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type OutboundTest, systemClock } from '$lib/host';
import { CONFIRM_MS, RETURN_CHECK_MS, type ReturnSeen, returnView, seenOf, startReturnWatch } from './return-check';

const answer = (a: Partial<OutboundTest>): OutboundTest => ({ ok: false, ms: 0, error: '', absent: false, nextCheckMs: 60_000, ...a });

describe('when the way back is offered', () => {
  const waiting = 'Ваша локация Амстердам пока недоступна — предложим вернуться, когда она заработает.';
  const offer = { line: 'Ваша локация Амстердам снова доступна — вернуться?', button: 'Вернуться', offer: true };
  const nothing = { line: null, button: null, offer: false };
  it.each<[string, string | null, boolean, ReturnSeen, ReturnType<typeof returnView>]>([
    ['nothing moved', null, true, { kind: 'reachable', ms: 30 }, nothing],
    ['a test passed', 'Амстердам', true, { kind: 'reachable', ms: 30 }, offer],
    ['no test answered yet', 'Амстердам', true, { kind: 'unknown' }, { line: waiting, button: null, offer: false }],
    ['the latest test failed', 'Амстердам', true, { kind: 'unreachable', seen: 'сервер не отвечает' }, { line: waiting, button: null, offer: false }],
    ['it cannot be tested: the way back as it always was', 'Амстердам', true, { kind: 'untestable' }, { line: null, button: 'Вернуться: Амстердам', offer: false }],
    ['a test passed, but the tunnel is being re-established', 'Амстердам', false, { kind: 'reachable', ms: 30 }, nothing],
    ['it cannot be tested and the tunnel carries nothing', 'Амстердам', false, { kind: 'untestable' }, nothing],
  ])('%s', (_name, chosen, connected, seen, expected) => {
    expect(returnView(chosen, connected, seen)).toEqual(expected);
  });

  it.each<[string, OutboundTest | null, ReturnSeen]>([
    ['a pass', answer({ ok: true, ms: 48 }), { kind: 'reachable', ms: 48 }],
    ['a failure, with what it saw', answer({ error: 'сервер отклоняет соединения' }), { kind: 'unreachable', seen: 'сервер отклоняет соединения' }],
    ['a core without the outbound', answer({ absent: true }), { kind: 'untestable' }],
    ['a host that could not be asked', null, { kind: 'untestable' }],
  ])('a test answer read: %s', (_name, a, expected) => {
    expect(seenOf(a)).toEqual(expected);
  });
});

describe('the tests of the user\'s own location', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function setup(answers: (OutboundTest | Error)[], away = true) {
    const told: ReturnSeen[] = [];
    const asked: number[] = [];
    const state = { away };
    let next = 0;
    const watch = startReturnWatch({
      clock: systemClock,
      away: () => state.away,
      seen: (s) => void told.push(s),
      test: async () => {
        asked.push(Date.now());
        const a = answers[Math.min(next++, answers.length - 1)];
        if (a instanceof Error) throw a;
        return a;
      },
    });
    return { watch, told, asked, state, start: Date.now() };
  }

  const fail = (nextCheckMs = 20_000) => answer({ error: 'сервер не отвечает', nextCheckMs });
  const pass = (nextCheckMs = 20_000) => answer({ ok: true, ms: 40, nextCheckMs });

  it('a move tests at once, then at the pace the host names; a pass is told only after three in a row, the confirming ones soon after', async () => {
    // A location slowed rather than blocked: a pass now and then, then the censor lets go.
    const s = setup([fail(), pass(), fail(), pass(), pass(), pass(), pass()]);
    s.watch.moved();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.asked).toEqual([s.start]);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(s.asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1 + 5_000 + 20_000 + 2 * CONFIRM_MS + 20_000);
    expect(s.asked.map((t) => t - s.start)).toEqual([0, 20_000, 25_000, 45_000, 50_000, 55_000, 75_000]);
    expect(s.told).toEqual([
      { kind: 'unknown' },
      { kind: 'unreachable', seen: 'сервер не отвечает' },
      // The lone pass at 20 s is not told; the failure after it is.
      { kind: 'unreachable', seen: 'сервер не отвечает' },
      { kind: 'reachable', ms: 40 },
      { kind: 'reachable', ms: 40 },
    ]);
    s.watch.stop();
  });

  it('a test pace shorter than the confirming pause keeps its own pace; a move starts the count again', async () => {
    const s = setup([pass(2_000)]);
    s.watch.moved();
    await vi.advanceTimersByTimeAsync(2_000);
    // Two passes so far; the move forgets them.
    s.watch.moved();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.asked.map((t) => t - s.start)).toEqual([0, 2_000, 2_000, 4_000]);
    expect(s.told).toEqual([{ kind: 'unknown' }, { kind: 'unknown' }]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.told).toEqual([{ kind: 'unknown' }, { kind: 'unknown' }, { kind: 'reachable', ms: 40 }]);
    s.watch.stop();
  });

  it('a host that names no pace, or cannot be asked, is asked again a minute later', async () => {
    const s = setup([answer({ nextCheckMs: 0 }), new Error('unknown command test_outbound'), answer({ ok: true, ms: 9 })]);
    s.watch.moved();
    await vi.advanceTimersByTimeAsync(2 * RETURN_CHECK_MS + 2 * CONFIRM_MS);
    expect(s.asked.map((t) => t - s.start)).toEqual([0, RETURN_CHECK_MS, 2 * RETURN_CHECK_MS, 2 * RETURN_CHECK_MS + CONFIRM_MS, 2 * RETURN_CHECK_MS + 2 * CONFIRM_MS]);
    expect(s.told.slice(1)).toEqual([{ kind: 'unreachable', seen: '' }, { kind: 'untestable' }, { kind: 'reachable', ms: 9 }]);
    s.watch.stop();
  });

  it('nothing is tested while the user is not away on a working tunnel; a return to that state is tested within a minute', async () => {
    const s = setup([answer({ ok: true, ms: 12 })], false);
    await vi.advanceTimersByTimeAsync(3 * RETURN_CHECK_MS);
    expect(s.asked).toEqual([]);
    s.state.away = true;
    await vi.advanceTimersByTimeAsync(RETURN_CHECK_MS + 2 * CONFIRM_MS);
    expect(s.asked).toHaveLength(3);
    expect(s.told).toEqual([{ kind: 'reachable', ms: 12 }]);
    s.watch.stop();
  });

  it('an answer to a test begun before a new move or a stop is not told', async () => {
    let release: (a: OutboundTest) => void = () => undefined;
    const told: ReturnSeen[] = [];
    const watch = startReturnWatch({
      clock: systemClock,
      away: () => true,
      seen: (s) => void told.push(s),
      test: () => new Promise<OutboundTest>((r) => (release = r)),
    });
    watch.moved();
    await vi.advanceTimersByTimeAsync(0);
    const first = release;
    watch.moved();
    await vi.advanceTimersByTimeAsync(0);
    first(answer({ ok: true, ms: 5 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(told).toEqual([{ kind: 'unknown' }, { kind: 'unknown' }]);
    watch.stop();
    release(answer({ ok: true, ms: 5 }));
    await vi.advanceTimersByTimeAsync(10 * RETURN_CHECK_MS);
    expect(told).toEqual([{ kind: 'unknown' }, { kind: 'unknown' }]);
  });
});
