// A location switch while connected (./bench switch): the lab, the real core and the window.
// Figures, not pass/fail checks; needs root and `ip`, as the lab does.
import { defineConfig } from 'vitest/config';
import base from './vite.config';

export default defineConfig({
  ...base,
  test: {
    include: ['e2e/measure/switch.measure.ts'],
    environment: 'node',
    fileParallelism: false,
    pool: 'forks',
    testTimeout: 1_800_000,
    hookTimeout: 120_000,
    globalSetup: ['e2e/lab/global-setup.ts'],
  },
});
