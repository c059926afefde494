// The connect button's appearance in each connection state.
import type { ConnectionState } from '$lib/state';

export type ButtonIcon = 'power' | 'loader' | 'check' | 'warning';
export type Motion = 'none' | 'pulse' | 'breathe';
export type Glow = 'none' | 'soft' | 'strong';

export interface ButtonLook {
  label: string;
  sublabel: string;
  /** What a press does now; none while the press does nothing. */
  action: string | null;
  /** Opacities in percent: outer, middle and inner ring, centre disc. */
  rings: [number, number, number];
  disc: number;
  icon: ButtonIcon;
  /** Surface step of the icon's colour. */
  iconTone: 50 | 100 | 200 | 500;
  motion: Motion;
  glow: Glow;
}

export const BUTTON_LOOKS: Record<ConnectionState, ButtonLook> = {
  disconnected: {
    label: 'Отключён',
    sublabel: 'Нажмите для подключения',
    action: 'Подключиться',
    rings: [8, 15, 25],
    disc: 5,
    icon: 'power',
    iconTone: 500,
    motion: 'none',
    glow: 'none',
  },
  connecting: {
    label: 'Подключение…',
    sublabel: 'Устанавливаем туннель',
    action: 'Остановить подключение',
    rings: [30, 45, 60],
    disc: 10,
    icon: 'loader',
    iconTone: 100,
    motion: 'pulse',
    glow: 'soft',
  },
  connected: {
    label: 'Защищено',
    sublabel: 'Туннель активен',
    action: 'Отключиться',
    rings: [40, 60, 85],
    disc: 15,
    icon: 'check',
    iconTone: 50,
    motion: 'breathe',
    glow: 'strong',
  },
  reconnecting: {
    label: 'Переподключение…',
    sublabel: 'Связь прервалась — восстанавливаем',
    action: 'Остановить переподключение',
    rings: [30, 45, 60],
    disc: 10,
    icon: 'loader',
    iconTone: 100,
    motion: 'pulse',
    glow: 'soft',
  },
  disconnecting: {
    label: 'Отключение…',
    sublabel: 'Закрываем туннель',
    action: null,
    rings: [20, 30, 45],
    disc: 8,
    icon: 'loader',
    iconTone: 200,
    motion: 'pulse',
    glow: 'none',
  },
  error: {
    label: 'Ошибка',
    sublabel: 'Нажмите для повтора',
    action: 'Повторить подключение',
    rings: [15, 25, 40],
    disc: 8,
    icon: 'warning',
    iconTone: 50,
    motion: 'none',
    glow: 'none',
  },
};

/** The button's accessible name: what a press does now, and the state shown under it. */
export function buttonName(look: ButtonLook): string {
  return look.action ? `${look.action} (сейчас: ${look.label})` : look.label;
}

/** A colour of the surface scale at an opacity, as a CSS value that follows the theme. */
export function surfaceAt(step: number, percent: number): string {
  return `color-mix(in oklch, var(--color-surface-${step}) ${percent}%, transparent)`;
}

export function glowShadow(glow: Glow): string {
  if (glow === 'soft') return `0 0 32px 2px ${surfaceAt(50, 8)}`;
  if (glow === 'strong') return `0 0 80px 4px ${surfaceAt(50, 18)}`;
  return 'none';
}
