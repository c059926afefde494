// The account after sign-in: the periodic check of the device list and the subscription, the
// ways out (the user's own sign-out and the ones the check decides), and the profile refresh.
// Backend, stores, connection and clock are handed in, so each rule can be stepped in tests.

/** Least time between two subscription requests that nothing forced. */
export const SUBSCRIPTION_REFRESH_MS = 600_000;

export const REVOKED_NOTICE = 'Доступ к этому устройству отозван. Войдите по коду заново.';
export const CODE_GONE_NOTICE = 'Код доступа больше не действует. Войдите заново.';
export const SIGNED_OUT_NOTICE = 'Вы вышли из аккаунта. Войдите по коду, чтобы продолжить.';
export const NO_CODE_MESSAGE = 'Нет кода доступа — обновление списка недоступно';
export const EMPTY_LIST_MESSAGE = 'Сервер вернул пустой список локаций';

export interface DeviceLike {
  device_id: string;
  status: string;
  [member: string]: unknown;
}

export interface SubscriptionLike {
  status: string;
}

export interface ProfileLike {
  id: string;
  name: string;
  kind: string;
  locationId?: string;
  [member: string]: unknown;
}

export interface RefreshAnswer {
  deviceId: string;
  profiles: ProfileLike[];
  locationsOffered?: number;
  locationsReceived?: number;
}

export interface AccountBackend {
  listDevices(code: string): Promise<DeviceLike[]>;
  revokeDevice(code: string, deviceId: string): Promise<unknown>;
  bootstrapDevice(code: string, deviceName: string): Promise<RefreshAnswer>;
  /** Never fails: answers the unknown subscription when no backend can tell. */
  fetchSubscription(code: string): Promise<SubscriptionLike>;
}

export interface AccountStores {
  onboarding: {
    complete: boolean;
    bootstrapUserId: string | null;
    bootstrapEmail: string | null;
    bootstrapDeviceId: string | null;
    bootstrapInviteCode: string | null;
    notice: string | null;
  };
  account: {
    devices: DeviceLike[] | null;
    checkedAt: number | null;
    loading: boolean;
    stale: boolean;
    subscription: SubscriptionLike;
    reset(): void;
  };
  profiles: { imported: ProfileLike[]; active: ProfileLike | null; missingLocations: number };
  connection: { state: string };
  navigation: { currentPage: string };
}

export interface AccountDeps {
  backend: AccountBackend;
  stores: AccountStores;
  doConnect(): Promise<void>;
  doDisconnect(): Promise<void>;
  /** Writes the client state from the stores. */
  persistStores(): Promise<void>;
  isQuickLocation(profile: ProfileLike): boolean;
  now(): number;
}

export interface AccountFlows {
  checkAccount(): Promise<void>;
  refreshAccount(): Promise<void>;
  refreshSubscription(code: string, force?: boolean): Promise<void>;
  refreshProfiles(): Promise<number>;
  signOut(): Promise<void>;
  signOutWithNotice(notice: string): Promise<void>;
  clearAccount(): Promise<void>;
  stopQuietly(): Promise<void>;
}

function errorName(err: unknown): string {
  return err && typeof err === 'object' && typeof (err as { name?: unknown }).name === 'string' ? (err as { name: string }).name : '';
}

/** The backend says the code itself no longer exists. */
function codeGone(err: unknown): boolean {
  if (errorName(err) !== 'BootstrapError') return false;
  const status = (err as { httpStatus?: unknown }).httpStatus;
  return status === 404 || status === 410;
}

/**
 * The Profile to make active after a refresh, first match wins: same location and kind, same
 * name and kind, same kind, else the first received.
 */
export function chooseActiveProfile(old: ProfileLike | null, received: ProfileLike[]): ProfileLike | null {
  if (old) {
    const rules: ((p: ProfileLike) => boolean)[] = [
      (p) => old.locationId !== undefined && p.locationId === old.locationId && p.kind === old.kind,
      (p) => p.name === old.name && p.kind === old.kind,
      (p) => p.kind === old.kind,
    ];
    for (const rule of rules) {
      const match = received.find(rule);
      if (match) return match;
    }
  }
  return received[0] ?? null;
}

function nonNegative(n: number | undefined): number {
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

export function createAccountFlows(deps: AccountDeps): AccountFlows {
  const { backend } = deps;
  const { onboarding, account, profiles, connection, navigation } = deps.stores;
  let accountCheckRunning = false;
  let lastSubscriptionFetch = 0;

  async function save(): Promise<void> {
    try {
      await deps.persistStores();
    } catch {
      // The stores hold the state for this run; the next save writes it.
    }
  }

  async function stopQuietly(): Promise<void> {
    try {
      await deps.doDisconnect();
    } catch {
      // The tunnel is being dropped because access ended; nothing to report.
    }
  }

  async function refreshSubscription(code: string, force = false): Promise<void> {
    if (!force && deps.now() - lastSubscriptionFetch < SUBSCRIPTION_REFRESH_MS) return;
    account.subscription = await backend.fetchSubscription(code);
    lastSubscriptionFetch = deps.now();
  }

  async function clearAccount(): Promise<void> {
    profiles.active = null;
    profiles.imported = [];
    onboarding.complete = false;
    onboarding.bootstrapUserId = null;
    onboarding.bootstrapEmail = null;
    onboarding.bootstrapDeviceId = null;
    onboarding.bootstrapInviteCode = null;
    navigation.currentPage = 'home';
    account.reset();
    lastSubscriptionFetch = 0;
    await save();
  }

  async function signOutWithNotice(notice: string): Promise<void> {
    await stopQuietly();
    await clearAccount();
    onboarding.notice = notice;
  }

  /** Access is gone: sign out, unless the subscription has lapsed, when paying brings it back. */
  async function accessGone(code: string, notice: string): Promise<void> {
    await refreshSubscription(code, true);
    if (account.subscription.status === 'expired') await stopQuietly();
    else await signOutWithNotice(notice);
  }

  async function checkAccount(): Promise<void> {
    const code = onboarding.bootstrapInviteCode;
    const deviceId = onboarding.bootstrapDeviceId;
    if (accountCheckRunning || !onboarding.complete || !code || !deviceId) return;
    accountCheckRunning = true;
    try {
      let devices: DeviceLike[];
      try {
        devices = await backend.listDevices(code);
      } catch (err) {
        if (codeGone(err)) await accessGone(code, CODE_GONE_NOTICE);
        else account.stale = true;
        return;
      }
      account.devices = devices;
      account.checkedAt = deps.now();
      account.stale = false;
      await refreshSubscription(code);
      const own = devices.find((d) => d.device_id === deviceId);
      if (!own || own.status === 'revoked') await accessGone(code, REVOKED_NOTICE);
    } finally {
      accountCheckRunning = false;
    }
  }

  async function refreshAccount(): Promise<void> {
    account.loading = true;
    try {
      await checkAccount();
    } finally {
      account.loading = false;
    }
  }

  async function signOut(): Promise<void> {
    const code = onboarding.bootstrapInviteCode;
    const deviceId = onboarding.bootstrapDeviceId;
    await stopQuietly();
    if (code && deviceId) {
      try {
        await backend.revokeDevice(code, deviceId);
      } catch {
        // Signing out never waits on the backend; the slot can be freed in the cabinet.
      }
    }
    await clearAccount();
    onboarding.notice = SIGNED_OUT_NOTICE;
  }

  async function refreshProfiles(): Promise<number> {
    const code = onboarding.bootstrapInviteCode;
    if (!code) throw new Error(NO_CODE_MESSAGE);
    const oldActive = profiles.active;
    const oldDevice = onboarding.bootstrapDeviceId;
    let oldRevoked = false;

    let answer: RefreshAnswer;
    try {
      answer = await backend.bootstrapDevice(code, '');
    } catch (err) {
      if (errorName(err) !== 'TooManyDevicesError' || !oldDevice) throw err;
      // The old device holds the slot the refresh needs; it is given up first.
      await backend.revokeDevice(code, oldDevice);
      oldRevoked = true;
      answer = await backend.bootstrapDevice(code, '');
    }
    if (answer.profiles.length === 0) throw new Error(EMPTY_LIST_MESSAGE);

    profiles.missingLocations = Math.max(0, nonNegative(answer.locationsOffered) - nonNegative(answer.locationsReceived));
    profiles.imported = answer.profiles;
    const keepQuick = oldActive !== null && deps.isQuickLocation(oldActive);
    if (!keepQuick) profiles.active = chooseActiveProfile(oldActive, answer.profiles);
    onboarding.bootstrapDeviceId = answer.deviceId;
    await save();

    if (!keepQuick && (connection.state === 'connected' || connection.state === 'reconnecting')) {
      await deps.doDisconnect();
      await deps.doConnect();
    }
    if (!oldRevoked && oldDevice && oldDevice !== answer.deviceId) {
      try {
        await backend.revokeDevice(code, oldDevice);
      } catch {
        // A device left behind only takes a slot; it can be revoked in the cabinet.
      }
    }
    return answer.profiles.length;
  }

  return { checkAccount, refreshAccount, refreshSubscription, refreshProfiles, signOut, signOutWithNotice, clearAccount, stopQuietly };
}
