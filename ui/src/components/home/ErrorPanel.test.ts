import { cleanup, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import ErrorPanel from './ErrorPanel.svelte';

const ADMIN_HINT =
  'Если в сообщении упомянуты «permission/denied» — закрой Veyra, ПКМ по ярлыку или .exe → «Запуск от имени администратора». TUN-режим без админ-прав не стартует.';
const LINUX_HINT = 'Если в сообщении упомянуты «permission/denied» — ядру не хватает права cap_net_admin.';

function withBridge(answer: (name: string) => Promise<unknown>) {
  (window as { __veyra?: unknown }).__veyra = { invoke: (name: string) => answer(name) };
}

afterEach(() => {
  cleanup();
  delete (window as { __veyra?: unknown }).__veyra;
});

describe('error panel hint', () => {
  it('shows the host’s own remedy once the host names it', async () => {
    withBridge(async (name) => (name === 'platform.hints' ? { rightsAdvice: 'x', errorHint: LINUX_HINT } : null));
    render(ErrorPanel, { message: 'permission denied', onretry: async () => {} });
    await waitFor(() => expect(screen.getByTestId('error-hint').textContent).toBe(LINUX_HINT));
  });

  it.each([
    ['no host (preview)', null],
    ['a host that fails', async () => Promise.reject(new Error('boom'))],
    ['a host without the text', async () => ({ rightsAdvice: 'x' })],
  ])('keeps the administrator steps with %s', async (_, answer) => {
    if (answer) withBridge(answer);
    render(ErrorPanel, { message: 'permission denied', onretry: async () => {} });
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByTestId('error-hint').textContent).toBe(ADMIN_HINT);
  });
});
