// The account backend and support assistant clients.
export {
  BootstrapError,
  BootstrapNetworkError,
  TooManyDevicesError,
  isRetryableBackendError,
} from './errors';
export { UNKNOWN_SUBSCRIPTION, type Device, type Subscription, type SubscriptionStatus } from '$lib/state/account';
export {
  FALLBACK_BASE_URL,
  backendBaseUrls,
  withBackendFailover,
  type BackendRequestOptions,
  type BackendUrlSettings,
} from './baseUrls';
export { mapBackendProfile, backendServerAddress, type BackendProfile } from './profiles';
export {
  bootstrapDevice,
  fetchLocationStatus,
  fetchSubscription,
  listDevices,
  revokeDevice,
  type BootstrapResult,
  type LocationHealth,
  type LocationStatus,
} from './backend';
export {
  SUPPORT_CLIENT_ID_KEY,
  SUPPORT_GREETING,
  SUPPORT_SUGGESTIONS,
  askSupport,
  clearSupportHistory,
  loadSupportHistory,
  supportClientId,
  supportOfflineAnswer,
  type ChatMessage,
  type SupportAnswer,
  type SupportIdentity,
} from './support';
