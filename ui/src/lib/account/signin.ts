// Signing in with an invite code: normalising the code, activation, and freeing a device slot
// when the code has reached its device limit.

export const MIN_CODE_LENGTH = 6;
export const MAX_CODE_LENGTH = 32;
/** Delay between a successful activation and the final save of the whole client state. */
export const COMPLETION_DELAY_MS = 800;

export const NETWORK_FAILURE_TEXT = 'Сервер недоступен. Проверьте подключение и попробуйте снова.';
export const UNEXPECTED_FAILURE_TEXT = 'Что-то пошло не так. Попробуйте ещё раз.';
export const REVOKE_FAILED_TEXT = 'Не удалось отозвать устройство.';

export function normalizeCode(typed: string): string {
  return typed.toUpperCase().replace(/\s+/g, '');
}

export function isCodeAcceptable(typed: string, running: boolean): boolean {
  const n = normalizeCode(typed).length;
  return !running && n >= MIN_CODE_LENGTH && n <= MAX_CODE_LENGTH;
}

/** The hint under the field while the code is too short to send; null otherwise. */
export function codeLengthHint(typed: string): string | null {
  const n = normalizeCode(typed).length;
  return n >= 1 && n <= 5 ? `Минимум 6 символов (${n}/12)` : null;
}

/** The platform name the web view reports, or nothing. */
export function webViewPlatform(): string {
  if (typeof navigator === 'undefined') return '';
  const data = (navigator as { userAgentData?: { platform?: unknown } }).userAgentData;
  if (data && typeof data.platform === 'string' && data.platform.trim()) return data.platform.trim();
  return typeof navigator.platform === 'string' ? navigator.platform.trim() : '';
}

export function deviceNameForBootstrap(platform: string, now: Date): string {
  const date = now.toISOString().slice(0, 10);
  return platform ? `${platform} (${date})` : `device-${date}`;
}

/** The user's text for an error code of the account backend. */
export function backendErrorText(code: string, siteDomain: string): string {
  switch (code) {
    case 'invalid_invite':
      return `Такой код не найден. Проверьте раскладку и пробелы; восстановить код можно в кабинете на ${siteDomain}.`;
    case 'invite_revoked':
      return 'Доступ по этому коду закрыт. Напишите нам — разберёмся.';
    case 'expired':
      return 'Срок действия кода истёк.';
    case 'missing_invite_code':
      return 'Введите код.';
    case 'rate_limited':
      return 'Слишком много попыток с вашей сети. Подождите минуту и попробуйте снова.';
    case 'subscription_expired':
      return `Подписка закончилась. Продлите её этим же кодом на ${siteDomain} — устройства сохранятся.`;
    case 'not_your_device':
      return 'Это устройство относится к другому коду.';
    case 'device_not_found':
      return 'Устройство уже отозвано или не существует.';
    default:
      return 'Не удалось активировать код. Попробуйте ещё раз или спросите помощника ниже.';
  }
}

export interface DeviceEntry {
  device_id: string;
  name: string;
  status: string;
  registered_at: string;
}

export interface ProfileEntry {
  id: string;
  [member: string]: unknown;
}

/** The sign-in screen's view state, changed in place by the flows. */
export interface SignInForm {
  code: string;
  error: string | null;
  deviceLimit: { devices: DeviceEntry[]; limit: number } | null;
  running: boolean;
  success: boolean;
}

export function emptyForm(): SignInForm {
  return { code: '', error: null, deviceLimit: null, running: false, success: false };
}

interface BootstrapAnswer {
  userId: string;
  deviceId: string;
  email?: string;
  profiles: ProfileEntry[];
}

interface SavedState {
  onboardingComplete: boolean;
  profiles: ProfileEntry[];
  activeProfileId: string | null;
  bootstrapUserId?: string;
  bootstrapEmail?: string;
  bootstrapDeviceId?: string;
  bootstrapInviteCode?: string;
  [member: string]: unknown;
}

export interface SignInDeps {
  bootstrapDevice(code: string, deviceName: string): Promise<BootstrapAnswer>;
  revokeDevice(code: string, deviceId: string): Promise<unknown>;
  loadState(): Promise<SavedState>;
  saveState(state: SavedState): Promise<void>;
  persistStores(): Promise<void>;
  stores: {
    profiles: { imported: ProfileEntry[]; active: ProfileEntry | null };
    onboarding: {
      complete: boolean;
      bootstrapUserId: string | null;
      bootstrapEmail: string | null;
      bootstrapDeviceId: string | null;
      bootstrapInviteCode: string | null;
      notice: string | null;
    };
  };
  siteDomain: string;
  platform(): string;
  now(): Date;
  setTimeout(fn: () => void, ms: number): unknown;
}

function errorName(err: unknown): string {
  return err && typeof err === 'object' && typeof (err as { name?: unknown }).name === 'string'
    ? (err as { name: string }).name
    : '';
}

function activationFailureText(err: unknown, siteDomain: string): string {
  switch (errorName(err)) {
    case 'BootstrapError':
      return backendErrorText(String((err as { code?: unknown }).code ?? ''), siteDomain);
    case 'BootstrapNetworkError':
      return NETWORK_FAILURE_TEXT;
    default:
      return UNEXPECTED_FAILURE_TEXT;
  }
}

export async function activateCode(form: SignInForm, deps: SignInDeps): Promise<void> {
  if (!isCodeAcceptable(form.code, form.running)) return;
  const code = normalizeCode(form.code);
  form.error = null;
  form.deviceLimit = null;
  form.running = true;

  let answer: BootstrapAnswer;
  try {
    answer = await deps.bootstrapDevice(code, deviceNameForBootstrap(deps.platform(), deps.now()));
  } catch (err) {
    form.running = false;
    if (errorName(err) === 'TooManyDevicesError') {
      const e = err as { devices?: DeviceEntry[]; limit?: number };
      form.deviceLimit = { devices: Array.isArray(e.devices) ? e.devices : [], limit: Number(e.limit) || 0 };
    } else {
      form.error = activationFailureText(err, deps.siteDomain);
    }
    return;
  }

  const first = answer.profiles[0] ?? null;
  try {
    const saved = await deps.loadState();
    saved.onboardingComplete = true;
    saved.profiles = answer.profiles;
    saved.activeProfileId = first ? first.id : null;
    saved.bootstrapUserId = answer.userId;
    if (answer.email) saved.bootstrapEmail = answer.email;
    saved.bootstrapDeviceId = answer.deviceId;
    saved.bootstrapInviteCode = code;
    await deps.saveState(saved);
  } catch {
    // The device is registered at the backend now; the completion save below writes the state
    // from the stores once more, so a failed first write loses nothing.
  }

  const { profiles, onboarding } = deps.stores;
  profiles.imported = answer.profiles;
  profiles.active = first;
  onboarding.complete = true;
  onboarding.bootstrapUserId = answer.userId;
  onboarding.bootstrapEmail = answer.email ?? null;
  onboarding.bootstrapDeviceId = answer.deviceId;
  onboarding.bootstrapInviteCode = code;
  onboarding.notice = null;
  form.success = true;

  deps.setTimeout(() => {
    onboarding.complete = true;
    deps.persistStores().catch(() => undefined);
  }, COMPLETION_DELAY_MS);
}

export async function revokeAndRetry(form: SignInForm, deviceId: string, deps: SignInDeps): Promise<void> {
  if (form.running) return;
  form.running = true;
  try {
    await deps.revokeDevice(normalizeCode(form.code), deviceId);
  } catch (err) {
    form.running = false;
    form.error =
      errorName(err) === 'BootstrapError'
        ? `Не удалось отозвать устройство: ${backendErrorText(String((err as { code?: unknown }).code ?? ''), deps.siteDomain)}`
        : REVOKE_FAILED_TEXT;
    return;
  }
  form.deviceLimit = null;
  form.running = false;
  await activateCode(form, deps);
}
