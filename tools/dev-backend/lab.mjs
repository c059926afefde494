// Lab mode: the accounts' profiles point at the lab's servers (tools/lab), with the lab's own
// keys, so a sign-in inside the lab's client namespace gets profiles that really connect.
// Each of the lab's servers stands at a location of its own: the address the lab's web server
// sees a request come from then tells the location as well as the kind.
import { LOCATIONS } from './fixtures.mjs';

const at = (id) => LOCATIONS.find((l) => l.id === id);

/** Where each of the lab's links is offered, keyed as `Lab#profiles()` names them. */
export const LAB_PLACES = [
  { link: 'reality', kind: 'vless', label: 'VLESS', location: at('nl-ams') },
  { link: 'amneziawg', kind: 'amneziawg', label: 'AmneziaWG', location: at('de-fra') },
  { link: 'hysteria2', kind: 'hysteria2', label: 'Hysteria2', location: at('fi-hel') },
];

const SHAPES = {
  reality: (text) => text.startsWith('vless://'),
  amneziawg: (text) => /^\[Interface\]/m.test(text) && /^Endpoint\s*=/m.test(text),
  hysteria2: (text) => /^(hy2|hysteria2):\/\//.test(text),
};

/**
 * Checks the lab's links (as `Lab#profiles()` gives them, or that object read from a JSON file)
 * and answers the catalogue the backend hands out in lab mode. Throws naming what is wrong.
 */
export function labCatalogue(links) {
  if (links === null || typeof links !== 'object' || Array.isArray(links)) throw new Error('lab profiles must be an object of links');
  for (const { link } of LAB_PLACES) {
    const text = links[link];
    if (typeof text !== 'string' || !SHAPES[link](text)) throw new Error(`lab profiles: "${link}" is missing or not a ${link} link`);
  }
  return {
    profiles: () =>
      LAB_PLACES.map(({ link, kind, label, location }) => ({
        name: `${location.city} · ${label}`,
        kind,
        location_id: location.id,
        country: location.country,
        city: location.city,
        raw_config: links[link],
      })),
    locations: (now = new Date()) =>
      LAB_PLACES.map(({ location }) => ({ id: location.id, status: 'up', vantage: 'ru-edge', checked_at: now.toISOString() })),
  };
}
