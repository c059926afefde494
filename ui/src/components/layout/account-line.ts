// What the sidebar's account button says about the account.

export interface AccountView {
  email: string | null;
  inviteCode: string | null;
  deviceId: string | null;
  devices: { device_id: string; status: string }[] | null;
  stale: boolean;
}

/** This device is listed by the backend and still active. */
export function thisDeviceActive(v: AccountView): boolean {
  return !!v.deviceId && !!v.devices?.some((d) => d.device_id === v.deviceId && d.status === 'active');
}

export function accountTitle(v: AccountView): string {
  return v.email ? v.email : 'Мой аккаунт';
}

export function accountSubtitle(v: AccountView): string {
  if (!v.inviteCode) return 'Профиль добавлен вручную';
  if (thisDeviceActive(v)) {
    const active = (v.devices ?? []).filter((d) => d.status === 'active').length;
    return `Активен · устройств: ${active}`;
  }
  return v.stale ? 'Нет связи с сервисом' : 'Проверяю доступ…';
}
