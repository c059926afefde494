import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionState } from '$lib/state';
import ConnectButton from './ConnectButton.svelte';

// State, label, sub-label, disabled, rings, and the accessible name: what a press does now and
// the state it is pressed in.
const cases: [ConnectionState, string, string, boolean, string, string][] = [
  ['disconnected', 'Отключён', 'Нажмите для подключения', false, '8 / 15 / 25 / 5', 'Подключиться (сейчас: Отключён)'],
  ['connecting', 'Подключение…', 'Устанавливаем туннель', false, '30 / 45 / 60 / 10', 'Остановить подключение (сейчас: Подключение…)'],
  ['connected', 'Защищено', 'Туннель активен', false, '40 / 60 / 85 / 15', 'Отключиться (сейчас: Защищено)'],
  ['reconnecting', 'Переподключение…', 'Связь прервалась — восстанавливаем', false, '30 / 45 / 60 / 10', 'Остановить переподключение (сейчас: Переподключение…)'],
  ['disconnecting', 'Отключение…', 'Закрываем туннель', true, '20 / 30 / 45 / 8', 'Отключение…'],
  ['error', 'Ошибка', 'Нажмите для повтора', false, '15 / 25 / 40 / 8', 'Повторить подключение (сейчас: Ошибка)'],
];

function opacityOf(el: Element | null, prop: 'border-color' | 'background-color'): string {
  const value = (el as HTMLElement).style.getPropertyValue(prop);
  return value.match(/ (\d+)%/)?.[1] ?? '?';
}

afterEach(cleanup);

describe('connect button', () => {
  it.each(cases)('%s: "%s" / "%s", disabled %s, rings %s, named %j', (state, label, sub, disabled, rings, name) => {
    const onpress = vi.fn();
    const { container } = render(ConnectButton, { state, onpress });
    const button = screen.getByRole('button', { name });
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

  // Where the press stops something that would go on by itself, the button says so.
  it.each([
    ['connecting', 'Остановить подключение'],
    ['reconnecting', 'Остановить переподключение'],
    ['connected', null],
    ['disconnected', null],
    ['disconnecting', null],
    ['error', null],
  ] as const)('%s: the button is described as %j', (state, hint) => {
    render(ConnectButton, { state, onpress: () => undefined });
    const button = screen.getByRole('button');
    expect(button.getAttribute('title')).toBe(hint);
    if (hint) expect(screen.getByRole('button', { description: hint })).toBe(button);
  });

  it.each([
    ['connecting', 'animate-ring-pulse', 'animate-ring-pulse', ''],
    ['connected', '', '', ''],
    ['disconnected', '', '', ''],
  ] as const)('%s: rings pulse by CSS as %s / %s / %s', (state, outer, middle, inner) => {
    const { container } = render(ConnectButton, { state, onpress: () => undefined });
    const has = (ring: string, cls: string) =>
      cls === '' ? !/animate-ring/.test(container.querySelector(`[data-ring=${ring}]`)!.className) : container.querySelector(`[data-ring=${ring}]`)!.classList.contains(cls);
    expect([has('outer', outer), has('middle', middle), has('inner', inner)]).toEqual([true, true, true]);
  });

  describe('breathing while connected', () => {
    afterEach(() => {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    });
    const scales = (container: HTMLElement) =>
      (['outer', 'middle', 'inner'] as const).map(
        (ring) => container.querySelector<HTMLElement>(`[data-ring=${ring}]`)!.style.getPropertyValue('transform') || 'none',
      );

    it('the outer and inner rings step through the swell on a timer; the middle ring stays', async () => {
      vi.useFakeTimers();
      const { container } = render(ConnectButton, { state: 'connected', onpress: () => undefined });
      expect(scales(container)).toEqual(['none', 'none', 'none']);
      await vi.advanceTimersByTimeAsync(600);
      expect(scales(container)).toEqual(['scale(1.0025)', 'none', 'scale(1.0025)']);
      await vi.advanceTimersByTimeAsync(1900);
      expect(scales(container)).toEqual(['scale(1.015)', 'none', 'scale(1.015)']);
      // Twelve changes a breath: the timer sleeps between them.
      expect(vi.getTimerCount()).toBe(1);
      await vi.advanceTimersByTimeAsync(2450);
      expect(scales(container)).toEqual(['none', 'none', 'none']);
    });

    it('leaving the connected state stops the timer and puts the rings at rest', async () => {
      vi.useFakeTimers();
      const { container, rerender } = render(ConnectButton, { state: 'connected', onpress: () => undefined });
      await vi.advanceTimersByTimeAsync(2500);
      await rerender({ state: 'disconnecting', onpress: () => undefined });
      expect(scales(container)).toEqual(['none', 'none', 'none']);
      expect(vi.getTimerCount()).toBe(0);
    });

    it('reduced motion keeps the rings still, and they breathe again once it is lifted', async () => {
      vi.useFakeTimers();
      const listeners = new Set<() => void>();
      const query = {
        matches: true,
        addEventListener: (_: string, f: () => void) => listeners.add(f),
        removeEventListener: (_: string, f: () => void) => listeners.delete(f),
      };
      vi.stubGlobal('matchMedia', (q: string) => (q.includes('reduced-motion') ? query : { matches: false }));
      const { container } = render(ConnectButton, { state: 'connected', onpress: () => undefined });
      await vi.advanceTimersByTimeAsync(2500);
      expect(scales(container)).toEqual(['none', 'none', 'none']);
      expect(vi.getTimerCount()).toBe(0);
      query.matches = false;
      for (const f of listeners) f();
      await vi.advanceTimersByTimeAsync(100);
      expect(scales(container)[0]).toMatch(/^scale\(1\.01/);
    });
  });

  // The glow sits on an element of its own that never moves, so the moving rings do not drag
  // an 80 px blur along with every step.
  it.each([
    ['connected', '0 0 80px 4px', '18%'],
    ['connecting', '0 0 32px 2px', '8%'],
    ['reconnecting', '0 0 32px 2px', '8%'],
    ['disconnected', 'none', ''],
    ['disconnecting', 'none', ''],
    ['error', 'none', ''],
  ] as const)('%s: glow %s %s on a still element, none on the rings', (state, geometry, opacity) => {
    const { container } = render(ConnectButton, { state, onpress: () => undefined });
    const glow = container.querySelector<HTMLElement>('[data-glow]')!;
    const shadow = glow.style.getPropertyValue('box-shadow');
    expect(shadow.startsWith(geometry)).toBe(true);
    expect(shadow.includes(opacity)).toBe(true);
    expect(glow.className).not.toMatch(/animate-/);
    for (const ring of container.querySelectorAll<HTMLElement>('[data-ring]'))
      expect(ring.style.getPropertyValue('box-shadow')).toBe('');
  });
});
