import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The pages are embedded in the program and served from its root.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0, chunkSizeWarningLimit: 1024 },
  test: { environment: 'jsdom', include: ['test/**/*.test.js'] },
})
