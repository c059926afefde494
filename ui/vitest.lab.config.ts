// Real traffic in the lab: network namespaces the tests make, the servers inside them, and the
// host with the real core in TUN mode. The programs come from VEYRA_REAL_DIR, else
// ../build/dev/real. Needs root and `ip`; ./test runs this layer only where both are present.
import { defineConfig } from 'vitest/config';
import base from './vite.config';

export default defineConfig({
  ...base,
  test: {
    include: ['e2e/lab/**/*.test.ts'],
    environment: 'node',
    // One lab at a time: each holds the controller's port in its own client namespace, but the
    // machine has few cores and a connect adds thousands of routes.
    fileParallelism: false,
    pool: 'forks',
    testTimeout: 120_000,
    hookTimeout: 120_000,
    globalSetup: ['e2e/lab/global-setup.ts'],
  },
});
