// What a screen reader is told when the connection changes, wherever the user is in the window.
import type { ConnectionState } from '$lib/state';

/**
 * The words for a state worth interrupting the user for; an empty text for the steps a user
 * starts and watches on the button itself (a start, a stop, being off).
 */
export function announcement(state: ConnectionState, errorMessage: string | null): string {
  switch (state) {
    case 'connected':
      return 'Защищено. Туннель активен';
    case 'reconnecting':
      return 'Переподключение… Связь прервалась — восстанавливаем';
    case 'error':
      return errorMessage ? `Ошибка. Не удалось подключиться: ${errorMessage}` : 'Ошибка. Не удалось подключиться';
    default:
      return '';
  }
}
