import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The pages are embedded in the program and served from its root.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
})
