/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import vue from '@vitejs/plugin-vue';
import { fileURLToPath } from 'node:url';

const mockBridge = fileURLToPath(new URL('./src/dev/mock_bridge.ts', import.meta.url));

// `vite build --mode mock` swaps the host bridge for an in-page fake so the
// page can be looked at in a plain browser; production builds never see it.
function mockBridgePlugin(): Plugin {
  return {
    name: 'tarnwick-mock-bridge',
    enforce: 'pre',
    resolveId(source, importer) {
      if (!importer || importer === mockBridge) return null;
      if (/(^|\/)bridge(\.ts)?$/.test(source) && source.startsWith('.')) return mockBridge;
      return null;
    },
  };
}

export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [vue(), ...(mode === 'mock' ? [mockBridgePlugin()] : [])],
  build: {
    outDir: mode === 'mock' ? 'dist-mock' : 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // The page runs from memory under a strict policy: no separate chunks to chase.
    modulePreload: false,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
}));
