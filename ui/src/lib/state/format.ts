// Russian wording helpers shared by the screens.

/** "5 марта 2025 г."; empty for no text or a text that is not a date. */
export function formatLongDate(text?: string | null): string {
  if (!text) return '';
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleDateString('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });
}

/** The form of "день" that agrees with `count`. */
export function daysWord(count: number): string {
  const n = Math.abs(count);
  if (n % 100 >= 11 && n % 100 <= 14) return 'дней';
  if (n % 10 === 1) return 'день';
  if (n % 10 >= 2 && n % 10 <= 4) return 'дня';
  return 'дней';
}
