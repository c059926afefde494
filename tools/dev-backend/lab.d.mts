// Types for the development backend's lab mode.
import type { LabLinks } from './server.mjs';

export interface LabPlace {
  link: 'reality' | 'amneziawg' | 'hysteria2';
  kind: 'vless' | 'amneziawg' | 'hysteria2';
  label: string;
  location: { id: string; country: string; city: string };
}
export const LAB_PLACES: LabPlace[];

export interface BackendProfileRecord {
  name: string;
  kind: string;
  location_id: string;
  country: string;
  city: string;
  raw_config: string;
}
export function labCatalogue(links: unknown): {
  profiles(code?: string): BackendProfileRecord[];
  locations(now?: Date): { id: string; status: string; vantage: string; checked_at: string }[];
};
export type { LabLinks };
