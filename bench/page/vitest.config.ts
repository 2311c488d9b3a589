// Plain settings (this folder has no node_modules of its own); the page's packages are found in
// ui/node_modules.
const ui = new URL("../../ui/node_modules/", import.meta.url).pathname;

export default {
  root: new URL(".", import.meta.url).pathname,
  resolve: { alias: [{ find: /^(nanostores|@nanostores\/preact|preact)(\/.*)?$/, replacement: `${ui}$1$2` }] },
  test: { environment: "node", benchmark: { include: ["*.bench.ts"] } },
};
