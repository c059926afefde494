// Deployment settings baked in at build time from deploy/settings.json.
export const settings = __VEYRA_SETTINGS__;
export const APP_VERSION: string = __VEYRA_VERSION__;
