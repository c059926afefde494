import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import UpdateBanner from './UpdateBanner.svelte';

afterEach(cleanup);

const props = (over: Partial<{ installing: boolean; percent: number | null; error: string | null }> = {}) => ({
  version: '1.9.0',
  installing: false,
  percent: null,
  error: null,
  onInstall: vi.fn(),
  onDismiss: vi.fn(),
  ...over,
});

describe('update banner', () => {
  it('offers the version; the buttons install and put it off', async () => {
    const p = props();
    render(UpdateBanner, p);
    expect(screen.getByTestId('update-text').textContent?.trim()).toBe('Доступно обновление 1.9.0');
    expect(screen.getByTestId('update-text').querySelector('b')?.textContent).toBe('1.9.0');
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить и перезапустить' }));
    const later = screen.getByRole('button', { name: 'Позже' });
    expect(later.getAttribute('title')).toBe('Позже');
    await fireEvent.click(later);
    expect(p.onInstall).toHaveBeenCalledOnce();
    expect(p.onDismiss).toHaveBeenCalledOnce();
  });

  it.each([
    [null, 'Обновляю…'],
    [0, 'Загрузка 0%'],
    [42, 'Загрузка 42%'],
  ])('while installing with percent %s the button says %s and both buttons are off', (percent, text) => {
    render(UpdateBanner, props({ installing: true, percent }));
    const install = screen.getByTestId('update-install') as HTMLButtonElement;
    expect(install.textContent).toBe(text);
    expect(install.disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Позже' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a failed install shows the updater message in red', () => {
    render(UpdateBanner, props({ error: 'загрузка не удалась: загрузка оборвалась' }));
    const text = screen.getByTestId('update-text');
    expect(text.textContent?.trim()).toBe('Не удалось обновить: загрузка не удалась: загрузка оборвалась');
    expect(text.querySelector('.text-red-400')).not.toBeNull();
    expect((screen.getByTestId('update-install') as HTMLButtonElement).disabled).toBe(false);
  });
});
