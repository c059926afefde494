// Domains kept out of the tunnel: what the field accepts and the Russian-services preset.

/** Widely used Russian services that refuse foreign addresses or break inside a tunnel. */
export const RU_SERVICES_PRESET: readonly string[] = [
  // state and tax services
  'esia.gosuslugi.ru',
  'gosuslugi.ru',
  'lk.gosuslugi.ru',
  'lkfl2.nalog.ru',
  'nalog.gov.ru',
  'nalog.ru',
  // banks and payments
  'alfabank.ru',
  'gazprombank.ru',
  'online.sberbank.ru',
  'pochtabank.ru',
  'raiffeisen.ru',
  'sberbank.ru',
  'tbank.ru',
  'tinkoff.ru',
  'vtb.ru',
  'yoomoney.ru',
  // marketplaces, classifieds, delivery and the post
  'avito.ru',
  'cdek.ru',
  'lamoda.ru',
  'market.yandex.ru',
  'megamarket.ru',
  'ozon.ru',
  'pochta.ru',
  'wildberries.ru',
  // operators
  'beeline.ru',
  'megafon.ru',
  'mts.ru',
  'rt.ru',
  // portals, mail, social networks, films
  'kinopoisk.ru',
  'mail.ru',
  'ok.ru',
  'vk.com',
  'yandex.ru',
].sort(codeUnitOrder);

/** Plain code-unit order, the same on every locale. */
export function codeUnitOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export const EXAMPLE_BANK_DOMAIN = 'sberbank.ru';
export const EXCLUSION_PLACEHOLDER = `${EXAMPLE_BANK_DOMAIN} / intranet.local / *.gosuslugi.ru`;
export const NOT_A_DOMAIN = `Не похоже на домен. Введи что-то вроде ${EXAMPLE_BANK_DOMAIN} или intranet.local`;
export const ALREADY_LISTED = 'Уже в списке';
export const MAX_DOMAIN_LENGTH = 253;

const REFUSED = /[\s/\\:?#@]/;
const MEANINGFUL = /[A-Za-zА-Яа-я0-9-]/;

/** Loose on purpose: a leading "*." or a single-label intranet name passes as typed. */
export function isPlausibleDomain(text: string): boolean {
  const t = text.trim();
  return t !== '' && t.length <= MAX_DOMAIN_LENGTH && !REFUSED.test(t) && MEANINGFUL.test(t);
}

/** The list with the preset merged in, sorted, each name once. */
export function withRuPreset(domains: readonly string[]): string[] {
  return [...new Set([...domains, ...RU_SERVICES_PRESET])].sort(codeUnitOrder);
}
