// Types for running the real window inside the lab.
import type { DevBackend } from '../dev-backend/server.mjs';
import type { Lab } from './lab.mjs';

export const DEV_BACKEND_PORT: number;
export function windowUnavailable(): string | null;
export function startBackendInside(lab: Lab, options?: { log?: (line: string) => void }): Promise<DevBackend>;
export function display(): Promise<{ display: string; private: boolean; close(): void }>;
export function programCopy(dir: string): string;
