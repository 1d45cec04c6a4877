// Build of the interface: one entry document, one script module, one style sheet and
// the six font faces, each under /assets/ with an eight-character fingerprint.
import { defineConfig } from 'vitest/config';

// The service's web app, taken from the same origin the agent is built with.
const baseUrl = process.env.VESK_BASE_URL ?? 'https://app.vesk.ai';
const supportEmail = process.env.VESK_SUPPORT_EMAIL ?? 'support@vesk.ai';
const outDir = process.env.VESK_WEB_OUT ?? 'dist';

// Source font file -> the name its asset carries.
const fontNames: Record<string, string> = {
  'inter-latin-wght-normal': 'InterVariable',
  'dm-sans-latin-400-normal': 'dm-sans-400',
  'dm-sans-latin-500-normal': 'dm-sans-500',
  'dm-sans-latin-600-normal': 'dm-sans-600',
  'syne-latin-600-normal': 'syne-600',
  'newsreader-latin-400-normal': 'newsreader-400',
};

function webHost(url: string): string {
  return new URL(url).host;
}

export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  define: {
    __VESK_WEB_HOST__: JSON.stringify(webHost(baseUrl)),
    __VESK_SUPPORT_EMAIL__: JSON.stringify(supportEmail),
  },
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: 'es2020',
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: (info) => {
          const source = (info.names?.[0] ?? info.name ?? '').replace(/\.[^.]+$/, '');
          const font = fontNames[source];
          if (font) return `assets/${font}-[hash][extname]`;
          // The one style sheet is named after the entry, like the script.
          if (source && /\.css$/.test(info.names?.[0] ?? info.name ?? '')) return 'assets/index-[hash][extname]';
          return 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
