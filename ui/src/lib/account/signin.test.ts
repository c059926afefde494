import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BootstrapError, BootstrapNetworkError, TooManyDevicesError } from '$lib/api';
import {
  type SignInDeps,
  activateCode,
  backendErrorText,
  codeLengthHint,
  deviceNameForBootstrap,
  emptyForm,
  isCodeAcceptable,
  normalizeCode,
  revokeAndRetry,
} from './signin';
import { signInStores } from './testing';

const DOMAIN = 'site.example.com';

describe('code normalising and acceptance', () => {
  it.each([
    ['abcd ef12 3456', 'ABCDEF123456', true],
    ['  ab\tcd\nef ', 'ABCDEF', true],
    ['abcde', 'ABCDE', false],
    ['a b c d e', 'ABCDE', false],
    ['x'.repeat(32), 'X'.repeat(32), true],
    ['x'.repeat(33), 'X'.repeat(33), false],
    ['x'.repeat(16) + ' ' + 'x'.repeat(16), 'X'.repeat(32), true],
    ['', '', false],
  ])('%j → %s acceptable %s', (typed, normal, ok) => {
    expect(normalizeCode(typed)).toBe(normal);
    expect(isCodeAcceptable(typed, false)).toBe(ok);
    expect(isCodeAcceptable(typed, true)).toBe(false);
  });

  it.each([
    ['', null],
    ['a', 'Минимум 6 символов (1/12)'],
    ['ab cd e', 'Минимум 6 символов (5/12)'],
    ['abcdef', null],
  ])('hint for %j', (typed, hint) => {
    expect(codeLengthHint(typed)).toBe(hint);
  });
});

describe('device name', () => {
  it.each([
    ['Linux x86_64', '2026-03-05T23:30:00Z', 'Linux x86_64 (2026-03-05)'],
    ['Windows', '2026-12-31T23:59:59.999Z', 'Windows (2026-12-31)'],
    ['', '2026-01-02T00:00:00Z', 'device-2026-01-02'],
  ])('%j at %s', (platform, iso, name) => {
    expect(deviceNameForBootstrap(platform, new Date(iso))).toBe(name);
  });
});

describe('backend error texts', () => {
  it.each([
    ['invalid_invite', `Такой код не найден. Проверьте раскладку и пробелы; восстановить код можно в кабинете на ${DOMAIN}.`],
    ['invite_revoked', 'Доступ по этому коду закрыт. Напишите нам — разберёмся.'],
    ['expired', 'Срок действия кода истёк.'],
    ['missing_invite_code', 'Введите код.'],
    ['rate_limited', 'Слишком много попыток с вашей сети. Подождите минуту и попробуйте снова.'],
    ['subscription_expired', `Подписка закончилась. Продлите её этим же кодом на ${DOMAIN} — устройства сохранятся.`],
    ['not_your_device', 'Это устройство относится к другому коду.'],
    ['device_not_found', 'Устройство уже отозвано или не существует.'],
    ['internal_error', 'Не удалось активировать код. Попробуйте ещё раз или спросите помощника ниже.'],
    ['', 'Не удалось активировать код. Попробуйте ещё раз или спросите помощника ниже.'],
  ])('%s', (code, text) => {
    expect(backendErrorText(code, DOMAIN)).toBe(text);
  });
});

function fixture() {
  const calls: string[] = [];
  const saved: Record<string, unknown>[] = [];
  const profilesA = [
    { id: 'a1', kind: 'vless', rawConfig: 'vless://x@h:1' },
    { id: 'a2', kind: 'amneziawg', rawConfig: '[Interface]' },
  ];
  const stores = signInStores('Вы вышли из аккаунта. Войдите по коду, чтобы продолжить.');
  const bootstrap: { answers: unknown[] } = { answers: [] };
  const revoke: { answers: unknown[] } = { answers: [] };
  const deps: SignInDeps = {
    async bootstrapDevice(code, name) {
      calls.push(`bootstrap ${code} ${name}`);
      const a = bootstrap.answers.shift() ?? { userId: 'u1', deviceId: 'd-new', email: 'me@example.org', profiles: profilesA };
      if (a instanceof Error) throw a;
      return a as Awaited<ReturnType<SignInDeps['bootstrapDevice']>>;
    },
    async revokeDevice(code, id) {
      calls.push(`revoke ${code} ${id}`);
      const a = revoke.answers.shift();
      if (a instanceof Error) throw a;
    },
    async loadState() {
      return { version: 1, onboardingComplete: false, profiles: [], activeProfileId: null, theme: 'light', dnsPreset: 'quad9' };
    },
    async saveState(state) {
      calls.push('saveState');
      saved.push(structuredClone(state));
    },
    async persistStores() {
      calls.push('persistStores');
    },
    stores,
    siteDomain: DOMAIN,
    platform: () => 'Linux x86_64',
    now: () => new Date('2026-12-15T10:00:00Z'),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
  };
  return { calls, saved, stores, deps, bootstrap, revoke, profilesA };
}

describe('activation', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends the normalised code, saves the amended state, fills the stores, then saves all 800 ms later', async () => {
    const f = fixture();
    const form = emptyForm();
    form.code = 'demo code 42';
    await activateCode(form, f.deps);
    expect(f.calls).toEqual(['bootstrap DEMOCODE42 Linux x86_64 (2026-12-15)', 'saveState']);
    expect(f.saved[0]).toEqual({
      version: 1,
      onboardingComplete: true,
      profiles: f.profilesA,
      activeProfileId: 'a1',
      theme: 'light',
      dnsPreset: 'quad9',
      bootstrapUserId: 'u1',
      bootstrapEmail: 'me@example.org',
      bootstrapDeviceId: 'd-new',
      bootstrapInviteCode: 'DEMOCODE42',
    });
    expect(f.stores.profiles.active?.id).toBe('a1');
    expect(f.stores.onboarding).toMatchObject({
      complete: true,
      bootstrapInviteCode: 'DEMOCODE42',
      bootstrapDeviceId: 'd-new',
      notice: null,
    });
    expect(form).toMatchObject({ success: true, running: true, error: null });
    await vi.advanceTimersByTimeAsync(799);
    expect(f.calls).not.toContain('persistStores');
    await vi.advanceTimersByTimeAsync(1);
    expect(f.calls).toContain('persistStores');
  });

  it('an answer without e-mail or profiles stores nulls, not stale values', async () => {
    const f = fixture();
    f.stores.onboarding.bootstrapEmail = 'old@example.org';
    f.bootstrap.answers = [{ userId: 'u2', deviceId: 'd2', profiles: [] }];
    const form = emptyForm();
    form.code = 'ABCDEF';
    await activateCode(form, f.deps);
    expect(f.saved[0]).not.toHaveProperty('bootstrapEmail');
    expect(f.saved[0].activeProfileId).toBeNull();
    expect(f.stores.onboarding.bootstrapEmail).toBeNull();
    expect(f.stores.profiles.active).toBeNull();
  });

  it.each([
    ['backend code', new BootstrapError('invite_revoked', 403), 'Доступ по этому коду закрыт. Напишите нам — разберёмся.'],
    ['unknown backend code', new BootstrapError('internal_error', 500), 'Не удалось активировать код. Попробуйте ещё раз или спросите помощника ниже.'],
    ['network', new BootstrapNetworkError('fetch_failed'), 'Сервер недоступен. Проверьте подключение и попробуйте снова.'],
    ['anything else', new TypeError('boom'), 'Что-то пошло не так. Попробуйте ещё раз.'],
  ])('a %s failure keeps the code and shows its text', async (_l, err, text) => {
    const f = fixture();
    f.bootstrap.answers = [err];
    const form = emptyForm();
    form.code = 'abcdef';
    await activateCode(form, f.deps);
    expect(form).toMatchObject({ code: 'abcdef', error: text, running: false, success: false, deviceLimit: null });
    expect(f.stores.onboarding.complete).toBe(false);
    expect(f.stores.onboarding.notice).not.toBeNull();
    expect(f.calls).toEqual(['bootstrap ABCDEF Linux x86_64 (2026-12-15)']);
  });

  it('does nothing for an unacceptable code or while running', async () => {
    const f = fixture();
    for (const [code, running] of [['abcde', false], ['x'.repeat(33), false], ['abcdef', true]] as const) {
      const form = { ...emptyForm(), code, running, error: 'kept' };
      await activateCode(form, f.deps);
      expect(form.error).toBe('kept');
    }
    expect(f.calls).toEqual([]);
  });

  it('the device limit shows the list; revoking one retries activation with a fresh name', async () => {
    const f = fixture();
    const devices = [
      { device_id: 'd1', name: 'Old laptop', status: 'active', registered_at: '2025-01-02T03:04:05Z' },
      { device_id: 'd2', name: '', status: 'active', registered_at: '2025-02-02T03:04:05Z' },
    ];
    f.bootstrap.answers = [new TooManyDevicesError(devices, 2)];
    const form = emptyForm();
    form.code = 'abcd efgh';
    await activateCode(form, f.deps);
    expect(form.deviceLimit).toEqual({ devices, limit: 2 });
    expect(form.running).toBe(false);

    await revokeAndRetry(form, 'd1', f.deps);
    expect(f.calls).toEqual([
      'bootstrap ABCDEFGH Linux x86_64 (2026-12-15)',
      'revoke ABCDEFGH d1',
      'bootstrap ABCDEFGH Linux x86_64 (2026-12-15)',
      'saveState',
    ]);
    expect(form).toMatchObject({ deviceLimit: null, success: true });
    expect(f.stores.onboarding.complete).toBe(true);
  });

  it.each([
    ['backend code', new BootstrapError('device_not_found', 404), 'Не удалось отозвать устройство: Устройство уже отозвано или не существует.'],
    ['network', new BootstrapNetworkError('fetch_failed'), 'Не удалось отозвать устройство.'],
  ])('a failed revocation (%s) keeps the list and sets the error', async (_l, err, text) => {
    const f = fixture();
    const form = { ...emptyForm(), code: 'abcdefgh', deviceLimit: { devices: [], limit: 6 } };
    f.revoke.answers = [err];
    await revokeAndRetry(form, 'd1', f.deps);
    expect(form).toMatchObject({ error: text, running: false, deviceLimit: { devices: [], limit: 6 } });
    expect(f.calls).toEqual(['revoke ABCDEFGH d1']);
  });

  it('a failed first save still signs in; the completion save writes the stores', async () => {
    const f = fixture();
    f.deps.saveState = () => Promise.reject(new Error('disk full'));
    const form = { ...emptyForm(), code: 'abcdef' };
    await activateCode(form, f.deps);
    expect(f.stores.onboarding.complete).toBe(true);
    await vi.advanceTimersByTimeAsync(800);
    expect(f.calls).toContain('persistStores');
  });
});
