import { describe, expect, it } from 'vitest';
import type { ConnectionState } from '$lib/state';
import { announcement } from './announce';

describe('what the live region says', () => {
  it.each<[ConnectionState, string | null, string]>([
    ['connected', null, 'Защищено. Туннель активен'],
    ['reconnecting', null, 'Переподключение… Связь прервалась — восстанавливаем'],
    ['error', 'ядро остановилось: open /dev/net/tun: permission denied', 'Ошибка. Не удалось подключиться: ядро остановилось: open /dev/net/tun: permission denied'],
    ['error', '', 'Ошибка. Не удалось подключиться'],
    ['error', null, 'Ошибка. Не удалось подключиться'],
    // What the user just asked for and sees on the button is not repeated.
    ['connecting', null, ''],
    ['disconnecting', null, ''],
    ['disconnected', 'an old error', ''],
  ])('%s with %j: %j', (state, message, said) => {
    expect(announcement(state, message)).toBe(said);
  });
});
