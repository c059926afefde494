import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionState } from '$lib/state';
import ConnectButton from './ConnectButton.svelte';

const cases: [ConnectionState, string, string, boolean, string][] = [
  ['disconnected', 'Отключён', 'Нажмите для подключения', false, '8 / 15 / 25 / 5'],
  ['connecting', 'Подключение…', 'Устанавливаем туннель', true, '30 / 45 / 60 / 10'],
  ['connected', 'Защищено', 'Туннель активен', false, '40 / 60 / 85 / 15'],
  ['reconnecting', 'Переподключение…', 'Связь прервалась — восстанавливаем', true, '30 / 45 / 60 / 10'],
  ['disconnecting', 'Отключение…', 'Закрываем туннель', true, '20 / 30 / 45 / 8'],
  ['error', 'Ошибка', 'Нажмите для повтора', false, '15 / 25 / 40 / 8'],
];

function opacityOf(el: Element | null, prop: 'border-color' | 'background-color'): string {
  const value = (el as HTMLElement).style.getPropertyValue(prop);
  return value.match(/ (\d+)%/)?.[1] ?? '?';
}

afterEach(cleanup);

describe('connect button', () => {
  it.each(cases)('%s: "%s" / "%s", disabled %s, rings %s', (state, label, sub, disabled, rings) => {
    const onpress = vi.fn();
    const { container } = render(ConnectButton, { state, onpress });
    const button = screen.getByRole('button', { name: `Toggle secure connection (currently ${state})` });
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
    expect(screen.getByText(label)).toBeTruthy();
    expect(screen.getByText(sub)).toBeTruthy();
    const shown = [
      opacityOf(container.querySelector('[data-ring=outer]'), 'border-color'),
      opacityOf(container.querySelector('[data-ring=middle]'), 'border-color'),
      opacityOf(container.querySelector('[data-ring=inner]'), 'border-color'),
      opacityOf(container.querySelector('[data-ring=disc]'), 'background-color'),
    ].join(' / ');
    expect(shown).toBe(rings);
  });

  it.each(cases)('%s: a press reaches the controller only when enabled', async (state, _l, _s, disabled) => {
    const onpress = vi.fn();
    render(ConnectButton, { state, onpress });
    await fireEvent.click(screen.getByRole('button'));
    expect(onpress).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it.each([
    ['connecting', 'animate-ring-pulse', 'animate-ring-pulse', ''],
    ['connected', 'animate-ring-breathe', '', 'animate-ring-breathe'],
    ['disconnected', '', '', ''],
  ] as const)('%s rings move as pulse/breathe/none', (state, outer, middle, inner) => {
    const { container } = render(ConnectButton, { state, onpress: () => undefined });
    const has = (ring: string, cls: string) =>
      cls === '' ? !/animate-ring/.test(container.querySelector(`[data-ring=${ring}]`)!.className) : container.querySelector(`[data-ring=${ring}]`)!.classList.contains(cls);
    expect([has('outer', outer), has('middle', middle), has('inner', inner)]).toEqual([true, true, true]);
  });
});
