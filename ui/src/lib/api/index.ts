// The account backend and support assistant clients.
export {
  BootstrapError,
  BootstrapNetworkError,
  TooManyDevicesError,
  isRetryableBackendError,
  type Device,
} from './errors';
export {
  FALLBACK_BASE_URL,
  backendBaseUrls,
  withBackendFailover,
  type BackendRequestOptions,
  type BackendUrlSettings,
} from './baseUrls';
export { mapBackendProfile, backendServerAddress, type BackendProfile } from './profiles';
export {
  UNKNOWN_SUBSCRIPTION,
  bootstrapDevice,
  fetchLocationStatus,
  fetchSubscription,
  listDevices,
  revokeDevice,
  type BootstrapResult,
  type LocationHealth,
  type LocationStatus,
  type Subscription,
  type SubscriptionStatus,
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
