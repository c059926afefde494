// What the account page says about the code, the access state and the subscription.

/** The invite code with its middle hidden; a short code is hidden whole. */
export function maskCode(code: string): string {
  const chars = Array.from(code);
  if (chars.length <= 6) return '•'.repeat(chars.length);
  return chars.slice(0, 3).join('') + '•'.repeat(chars.length - 6) + chars.slice(-3).join('');
}

export interface AccessView {
  inviteCode: string | null;
  thisDeviceActive: boolean;
  stale: boolean;
  checkedAt: number | null;
}

export function accessTitle(v: AccessView): string {
  if (!v.inviteCode) return 'Профиль добавлен вручную';
  if (v.thisDeviceActive) return 'Доступ активен';
  return v.stale ? 'Нет связи с сервисом' : 'Проверяю доступ…';
}

export function accessLine(v: AccessView, clock: (ms: number) => string): string {
  if (!v.inviteCode) return 'Профиль импортирован без кода — данные подписки недоступны';
  if (v.stale) return 'Показаны последние известные данные';
  if (v.checkedAt !== null) return `Проверено в ${clock(v.checkedAt)}`;
  return 'Запрашиваю данные…';
}

export interface SubscriptionView {
  status: string;
  plan?: string;
  expiresAt?: string;
  daysLeft: number;
}

export type Tone = 'rose' | 'amber' | 'neutral';

export interface SubscriptionCard {
  tone: Tone;
  title: string;
  line: string;
  action: 'Оплатить' | 'Продлить';
  /** Drawn as the primary action; otherwise outlined. */
  primary: boolean;
}

const PLAN_NAMES: Readonly<Record<string, string>> = { year: ' · тариф «Год»', month: ' · тариф «Месяц»' };

export function subscriptionCard(
  sub: SubscriptionView,
  formatLongDate: (d: string | undefined) => string,
  daysWord: (n: number) => string,
): SubscriptionCard {
  const days = `${sub.daysLeft} ${daysWord(sub.daysLeft)}`;
  switch (sub.status) {
    case 'active':
      return {
        tone: 'neutral',
        title: `Активна до ${formatLongDate(sub.expiresAt)}`,
        line: `Осталось ${days}${(sub.plan && Object.hasOwn(PLAN_NAMES, sub.plan) && PLAN_NAMES[sub.plan]) || ''}`,
        action: 'Продлить',
        primary: false,
      };
    case 'expiring':
      return { tone: 'amber', title: `Заканчивается через ${days}`, line: 'Продлите заранее, чтобы подключение не выключилось', action: 'Продлить', primary: true };
    case 'expired': {
      const date = formatLongDate(sub.expiresAt);
      return {
        tone: 'rose',
        title: date ? `Закончилась ${date}` : 'Подписка закончилась',
        line: 'Оплата вернёт доступ на этом и остальных устройствах',
        action: 'Оплатить',
        primary: true,
      };
    }
    case 'none':
      return { tone: 'neutral', title: 'Бессрочный доступ', line: 'Код выдан без срока — платить не нужно', action: 'Продлить', primary: false };
    default:
      return { tone: 'neutral', title: 'Срок действия и продление', line: 'Не удалось узнать срок — откройте кабинет', action: 'Продлить', primary: false };
  }
}
