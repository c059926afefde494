// Location health and withheld locations: what the locations page of the client sees.
// Statuses are the backend's own view; a withheld location is one the backend offers an account
// but leaves out of the profiles it answers, as when a location's servers are being replaced.

const HEALTH = new Set(['up', 'down', 'unknown']);

function statusEntry(entry, now) {
  if (typeof entry !== 'object' || entry === null || typeof entry.id !== 'string' || entry.id === '') return null;
  if (entry.status !== undefined && !HEALTH.has(entry.status)) return null;
  return {
    id: entry.id,
    status: entry.status ?? 'unknown',
    ...(typeof entry.vantage === 'string' ? { vantage: entry.vantage } : {}),
    checked_at: typeof entry.checked_at === 'string' ? entry.checked_at : now,
  };
}

/** POST /__admin/locations {"locations":[{id, status?, vantage?}]}: the whole status list at once. */
export function replaceLocations(backend, body) {
  if (!Array.isArray(body.locations)) return { status: 400, body: { error: 'locations must be a list' } };
  const now = new Date().toISOString();
  const entries = body.locations.map((e) => statusEntry(e, now));
  if (entries.some((e) => e === null)) return { status: 400, body: { error: 'each entry needs an id and a status of up, down or unknown' } };
  backend.locations = entries;
  return { status: 200, body: { locations: entries } };
}

/** POST /__admin/locations/{id} {"status","vantage"?}: one location's health. */
export function setLocation(backend, id, body) {
  const entry = backend.locations.find((l) => l.id === id);
  if (!entry) return { status: 404, body: { error: 'no such location' } };
  if (body.status !== undefined && !HEALTH.has(body.status)) return { status: 400, body: { error: 'status must be up, down or unknown' } };
  Object.assign(entry, body, { id: entry.id, checked_at: new Date().toISOString() });
  return { status: 200, body: entry };
}

/** POST /__admin/accounts/{code}/withhold {"locations":[ids]}: offered but not delivered; [] delivers all again. */
export function withhold(account, body) {
  if (!Array.isArray(body.locations) || body.locations.some((id) => typeof id !== 'string')) {
    return { status: 400, body: { error: 'locations must be a list of location ids' } };
  }
  account.withheld = new Set(body.locations);
  return undefined;
}

/** The profiles a sign-in or refresh answers: every profile but those of withheld locations. */
export function deliveredProfiles(account) {
  const withheld = account.withheld;
  return withheld && withheld.size > 0 ? account.profiles.filter((p) => !withheld.has(p.location_id)) : account.profiles;
}
