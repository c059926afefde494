import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

// Deployment settings are shared with the host build; VEYRA_SETTINGS overrides the file.
const settingsPath = process.env.VEYRA_SETTINGS ?? resolve(__dirname, '../deploy/settings.json');
const settings = JSON.parse(readFileSync(settingsPath, 'utf8'));

export default defineConfig({
  // Relative asset URLs: the desktop build is served through the app's own scheme.
  base: './',
  plugins: [tailwindcss(), svelte()],
  define: {
    __VEYRA_SETTINGS__: JSON.stringify(settings),
    __VEYRA_VERSION__: JSON.stringify(process.env.npm_package_version ?? '1.8.0'),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  resolve: {
    alias: { $lib: resolve(__dirname, 'src/lib') },
    ...(process.env.VITEST ? { conditions: ['browser'] } : {}),
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['./src/test-setup.ts'],
    restoreMocks: true,
  },
});
