// The resolvers the DNS page offers. The address in each name is the builder's own.
import { dnsServerForPreset } from '$lib/config';
import type { DnsPresetName } from '$lib/state';

export interface DnsPreset {
  id: DnsPresetName;
  name: string;
  description: string;
  icon: 'globe' | 'shield' | 'shield-off';
  badge: { text: string; tone: 'green' | 'amber' } | null;
}

const preset = (id: DnsPresetName, label: string, description: string, icon: DnsPreset['icon'], badge: DnsPreset['badge'] = null): DnsPreset => ({
  id,
  name: `${label} ${dnsServerForPreset(id)}`,
  description,
  icon,
  badge,
});

export const DNS_PRESETS: readonly DnsPreset[] = [
  preset('cloudflare', 'Cloudflare', 'Быстрый, без логов. Дефолт.', 'globe'),
  preset('google', 'Google', 'Самый распространённый. Логи Google.', 'globe'),
  preset('quad9', 'Quad9', 'Швейцарский нон-профит, фильтрует вредоносные домены.', 'shield', { text: 'malware', tone: 'green' }),
  preset('adguard', 'AdGuard DNS', 'Блокирует рекламу + трекеры + малварь.', 'shield-off', { text: 'ads', tone: 'amber' }),
];
