// @vitest-environment node
// The sign-in flows against the development backend on loopback.
import { describe, expect, it } from 'vitest';
import { admin, useDevBackend } from '$lib/api/testing/devBackend';
import { type SignInDeps, activateCode, emptyForm, revokeAndRetry } from './signin';
import { signInStores } from './testing';

const DOMAIN = 'site.example.com';
const backend = useDevBackend();

function deps() {
  const { bootstrapDevice, revokeDevice } = backend.api;
  const stores = signInStores();
  const d: SignInDeps = {
    bootstrapDevice,
    revokeDevice,
    loadState: async () => ({ onboardingComplete: false, profiles: [], activeProfileId: null }),
    saveState: async () => undefined,
    persistStores: async () => undefined,
    stores,
    siteDomain: DOMAIN,
    platform: () => 'Linux x86_64',
    now: () => new Date('2026-12-15T08:00:00Z'),
    setTimeout: () => 0,
  };
  return { d, stores };
}

const bootstrapBodies = () =>
  backend.state.requests.filter((r) => r.path === '/api/v1/bootstrap').map((r) => r.body as Record<string, unknown>);

describe('activation against the development backend', () => {
  it('a lower-case code with blanks is sent upper-cased without blanks and signs in', async () => {
    const { d, stores } = deps();
    const form = { ...emptyForm(), code: ' veyra-demo -2026 ' };
    await activateCode(form, d);
    expect(bootstrapBodies()).toEqual([{ invite_code: 'VEYRA-DEMO-2026', device_name: 'Linux x86_64 (2026-12-15)' }]);
    expect(form).toMatchObject({ success: true, error: null });
    expect(stores.onboarding.complete).toBe(true);
    expect(stores.onboarding.bootstrapInviteCode).toBe('VEYRA-DEMO-2026');
    expect(stores.profiles.imported.length).toBeGreaterThan(0);
    expect(stores.profiles.active).toBe(stores.profiles.imported[0]);
  });

  it('the device limit lists the devices; revoking one retries activation by itself', async () => {
    const { d, stores } = deps();
    const form = { ...emptyForm(), code: 'veyra-full' };
    await activateCode(form, d);
    expect(form.deviceLimit?.limit).toBe(2);
    expect(form.deviceLimit?.devices).toHaveLength(2);
    const victim = form.deviceLimit!.devices[0].device_id;

    await revokeAndRetry(form, victim, d);
    expect(form).toMatchObject({ deviceLimit: null, success: true, error: null });
    expect(stores.onboarding.complete).toBe(true);
    const paths = backend.state.requests.map((r) => `${r.method} ${r.path}`);
    expect(paths).toEqual(['POST /api/v1/bootstrap', `DELETE /api/v1/devices/${victim}`, 'POST /api/v1/bootstrap']);
  });

  it('revoking a device that is already gone explains why and keeps the list', async () => {
    const { d } = deps();
    const form = { ...emptyForm(), code: 'VEYRA-FULL' };
    await activateCode(form, d);
    await revokeAndRetry(form, 'no-such-device', d);
    expect(form.error).toBe('Не удалось отозвать устройство: Устройство уже отозвано или не существует.');
    expect(form.deviceLimit?.devices).toHaveLength(2);
  });

  it.each([
    ['VEYRA-NOPE-0000', null, `Такой код не найден. Проверьте раскладку и пробелы; восстановить код можно в кабинете на ${DOMAIN}.`],
    ['VEYRA-REVOKED', null, 'Доступ по этому коду закрыт. Напишите нам — разберёмся.'],
    ['VEYRA-OLD', null, 'Срок действия кода истёк.'],
    ['VEYRA-LAPSED', null, `Подписка закончилась. Продлите её этим же кодом на ${DOMAIN} — устройства сохранятся.`],
    ['VEYRA-DEMO-2026', ['rate-limit', { withCode: true }], 'Слишком много попыток с вашей сети. Подождите минуту и попробуйте снова.'],
    ['VEYRA-DEMO-2026', ['server-error', { status: 500, path: '/api/v1/bootstrap' }], 'Не удалось активировать код. Попробуйте ещё раз или спросите помощника ниже.'],
    ['VEYRA-DEMO-2026', ['switches', { down: true }], 'Сервер недоступен. Проверьте подключение и попробуйте снова.'],
  ] as const)('%s (%j) shows its text and keeps the user on the form', async (code, sw, text) => {
    if (sw) await admin(backend, sw[0], sw[1]);
    const { d, stores } = deps();
    const form = { ...emptyForm(), code };
    await activateCode(form, d);
    expect(form).toMatchObject({ error: text, running: false, success: false, code });
    expect(stores.onboarding.complete).toBe(false);
  });
});
