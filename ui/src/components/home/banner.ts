// Texts of the home screen's subscription banner.

export interface BannerSubscription {
  status: string;
  expiresAt?: string;
  daysLeft: number;
}

export type BannerKind = 'expired' | 'expiring';

/** Which banner shows; an expiring one only while the user has not closed it. */
export function bannerKind(sub: BannerSubscription, closed: boolean): BannerKind | null {
  if (sub.status === 'expired') return 'expired';
  if (sub.status === 'expiring' && !closed) return 'expiring';
  return null;
}

export function bannerTitle(
  kind: BannerKind,
  sub: BannerSubscription,
  formatLongDate: (d: string | undefined) => string,
  daysWord: (n: number) => string,
): string {
  if (kind === 'expired') {
    const date = formatLongDate(sub.expiresAt);
    return date ? `Подписка закончилась ${date}` : 'Подписка закончилась';
  }
  return `Подписка заканчивается через ${sub.daysLeft} ${daysWord(sub.daysLeft)}`;
}

export function bannerText(kind: BannerKind): string {
  return kind === 'expired'
    ? 'Подключение выключено. Код доступа сохранён — после оплаты он заработает снова, заново входить не нужно.'
    : 'Продлите заранее, чтобы подключение не выключилось.';
}

export const COPY_CONFIRMATION = 'Код скопирован — вставьте его в кабинете для входа.';
export const COPY_CONFIRMATION_MS = 4000;
