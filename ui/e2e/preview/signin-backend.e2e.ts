// Sign-in from an ordinary browser against the development backend: real cross-origin requests.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { DevBackend } from '../../../tools/dev-backend/server.mjs';
import { type Browser, openBrowser, openWithState, adminPost, startBackendOnFallback } from './browser';

const url = inject('previewUrl');
let b: Browser;
let backend: DevBackend;

beforeAll(async () => {
  // A build that names no backend asks this address.
  backend = await startBackendOnFallback();
  b = await openBrowser();
});
afterAll(async () => {
  await b?.close();
  await backend?.close();
});

const signedOut = { version: 1, onboardingComplete: false, profiles: [], activeProfileId: null, theme: 'dark' };

const admin = (path: string, body: unknown) => adminPost(backend, path, body);

describe('sign-in in the browser against the development backend', () => {
  it('an unreachable service is reported and the code is kept', async () => {
    await admin('/__admin/switches', { down: true });
    await openWithState(b.page, url, signedOut);
    await b.page.getByLabel('Код доступа').fill('veyra-demo-2026');
    await b.page.getByRole('button', { name: 'Продолжить' }).click();
    await b.page.getByText('Сервер недоступен. Проверьте подключение и попробуйте снова.').waitFor();
    expect(await b.page.getByLabel('Код доступа').inputValue()).toBe('veyra-demo-2026');
    await admin('/__admin/switches', { down: false });
  });

  it('a full device list is offered; revoking one signs in without another press', async () => {
    backend.state.requests.length = 0;
    await openWithState(b.page, url, signedOut);
    await b.page.getByLabel('Код доступа').fill(' veyra-full ');
    await b.page.getByLabel('Код доступа').press('Enter');
    await b.page.getByText('Достигнут лимит устройств (2 из 2)').waitFor();
    const revoke = b.page.getByRole('button', { name: 'Отозвать' });
    expect(await revoke.count()).toBe(2);
    await revoke.first().click();
    await b.page.getByRole('navigation', { name: 'Разделы' }).waitFor({ timeout: 10_000 });
    const signIn = backend.state.requests.filter((r) => r.path === '/api/v1/bootstrap' || r.method === 'DELETE');
    expect(signIn.map((r) => `${r.method} ${r.path}`)).toEqual([
      'POST /api/v1/bootstrap',
      expect.stringMatching(/^DELETE \/api\/v1\/devices\/./),
      'POST /api/v1/bootstrap',
    ]);
    expect(signIn.map((r) => (r.body as { invite_code?: string } | undefined)?.invite_code)).toEqual(['VEYRA-FULL', undefined, 'VEYRA-FULL']);
    expect(backend.state.unknown).toEqual([]);
    // The signed-in state survives a reload.
    await b.page.reload();
    await b.page.getByRole('navigation', { name: 'Разделы' }).waitFor();
  });
});
