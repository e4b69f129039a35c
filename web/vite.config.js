// Front-end build: web/ → web/dist, which the program embeds at build time.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const root = fileURLToPath(new URL('.', import.meta.url));

function filesBelow(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? filesBelow(path) : entry.isFile() ? [path] : [];
  });
}

// Pictures keep their fixed paths under /images/ (the entry page and the shell refer to them by
// name), so they are copied as they are rather than renamed with a content hash.
function fixedImages() {
  const dir = join(root, 'images');
  return {
    name: 'tavlin-fixed-images',
    apply: 'build',
    generateBundle() {
      for (const file of filesBelow(dir)) {
        const name = relative(root, file).split(sep).join('/');
        this.emitFile({ type: 'asset', fileName: name, source: readFileSync(file) });
      }
    },
  };
}

export default defineConfig({
  root,
  base: './',
  publicDir: 'public',
  plugins: [fixedImages()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: { input: { main: join(root, 'index.html') } },
  },
});
