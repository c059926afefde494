// Russian wording helpers shared by the screens.

/** The moment a date text names; null for no text or a text that is not a date. */
function readDate(text?: string | null): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "5 марта 2025 г."; empty for no text or a text that is not a date. */
export function formatLongDate(text?: string | null): string {
  return readDate(text)?.toLocaleDateString('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' }) ?? '';
}

/** The form of "день" that agrees with `count`. */
export function daysWord(count: number): string {
  const n = Math.abs(count);
  if (n % 100 >= 11 && n % 100 <= 14) return 'дней';
  if (n % 10 === 1) return 'день';
  if (n % 10 >= 2 && n % 10 <= 4) return 'дня';
  return 'дней';
}

/** "05.03.2025", as the Russian locale writes a short date; "—" for a text that is not a date. */
export function formatShortDate(text?: string | null): string {
  return readDate(text)?.toLocaleDateString('ru-RU', { day: '2-digit', month: '2-digit', year: 'numeric' }) ?? '—';
}

/** "09:05": hours and minutes of a moment given in milliseconds since the epoch. */
export function formatClockTime(ms: number): string {
  return new Date(ms).toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
}
