import { describe, expect, it } from 'vitest';
import type { HostStatus } from '$lib/host';
import {
  type TrustFigures,
  type VerifyStep,
  VERIFY_LIMIT_MS,
  beginVerification,
  carriesTraffic,
  stepVerification,
  untrustedMessage,
  untrustedReason,
} from './trust';

const passed: TrustFigures = { tunnelVerified: true, checkFailure: '' };
const notYet: TrustFigures = { tunnelVerified: false, checkFailure: '' };
const fails = (checkFailure: string): TrustFigures => ({ tunnelVerified: false, checkFailure });

/** Feeds answers, each with the time since `connect` answered, and gives the last verdict. */
function run(answers: [number, TrustFigures | null][]): VerifyStep {
  const since = 50_000;
  let v = beginVerification(since);
  let step: VerifyStep = { kind: 'waiting', verification: v };
  for (const [at, answer] of answers) {
    step = stepVerification(v, answer, since + at);
    if (step.kind !== 'waiting') return step;
    v = step.verification;
  }
  return step;
}

const verdict = (step: VerifyStep) => (step.kind === 'failed' ? `failed:${step.seen}` : step.kind);

describe('verifying a started core', () => {
  it.each<[string, [number, TrustFigures | null][], string]>([
    ['verified at the first answer', [[0, passed]], 'verified'],
    [
      'verified after answers that were not yet',
      [[0, notYet], [500, fails('сервер не отвечает')], [1000, passed]],
      'verified',
    ],
    ['a verified answer counts even at the limit', [[0, notYet], [VERIFY_LIMIT_MS, passed]], 'verified'],
    [
      'a verified answer that still names an old failure counts',
      [[0, { tunnelVerified: true, checkFailure: 'сервер не отвечает' }]],
      'verified',
    ],
    ['just before the limit it still waits', [[0, notYet], [VERIFY_LIMIT_MS - 1, fails('сервер не отвечает')]], 'waiting'],
    ['at the limit without a verified answer it fails', [[0, notYet], [VERIFY_LIMIT_MS, notYet]], 'failed:'],
    ['failed requests are "not yet", never a verdict of their own', [[0, null], [5000, null], [9999, null]], 'waiting'],
    ['failed requests up to the limit fail it', [[0, null], [VERIFY_LIMIT_MS, null]], 'failed:'],
    [
      'the failure reported last is the one kept',
      [[0, fails('сервер не отвечает')], [500, fails('сервер отклоняет соединения')], [VERIFY_LIMIT_MS, notYet]],
      'failed:сервер отклоняет соединения',
    ],
    [
      'a failed request at the limit keeps what an earlier answer saw',
      [[0, fails('ядро не отвечает на запросы проверки')], [VERIFY_LIMIT_MS, null]],
      'failed:ядро не отвечает на запросы проверки',
    ],
    [
      'a blank report does not wipe an earlier one',
      [[0, fails('сервер не отвечает')], [VERIFY_LIMIT_MS, fails('  ')]],
      'failed:сервер не отвечает',
    ],
    // A host that does not report the check at all never verifies anything.
    ['answers without the members fail at the limit', [[0, {} as TrustFigures], [VERIFY_LIMIT_MS, {} as TrustFigures]], 'failed:'],
  ])('%s', (_label, answers, expected) => {
    expect(verdict(run(answers))).toBe(expected);
  });
});

describe('the text of a failed verification', () => {
  it.each([
    ['', 'Трафик не проходит через туннель: сервер не отвечает'],
    ['сервер отклоняет соединения', 'Трафик не проходит через туннель: сервер отклоняет соединения'],
    ['  ядро не отвечает на запросы проверки ', 'Трафик не проходит через туннель: ядро не отвечает на запросы проверки'],
  ])('%j → %s', (seen, message) => {
    expect(untrustedMessage(seen)).toBe(message);
    expect(untrustedReason(seen)).toBe('т' + message.slice(1));
  });
});

describe('a tunnel that came back by itself', () => {
  it.each<[HostStatus, boolean, boolean, boolean]>([
    ['connected', true, true, true],
    ['connected', false, true, false],
    ['connected', true, false, false],
    ['disconnected', true, true, false],
  ])('host %s, healthy %s, verified %s → %s', (status, tunnelHealthy, tunnelVerified, expected) => {
    expect(carriesTraffic(status, { tunnelHealthy, tunnelVerified })).toBe(expected);
  });
});
