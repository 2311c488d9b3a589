// For each model file: the Khronos validator's error count and messages, and the counts and
// scene bounds of glTF Transform's inspect report (what `gltf-transform inspect` prints).
// Usage: node gltf_oracle.mjs <ui folder> <file>...; prints one JSON line per file.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const [uiDir, ...files] = process.argv.slice(2);
const require = createRequire(path.join(uiDir, 'package.json'));
const validator = require('gltf-validator');
const { NodeIO } = await import(require.resolve('@gltf-transform/core'));
const { inspect } = await import(require.resolve('@gltf-transform/functions'));

const io = new NodeIO();
for (const file of files) {
  const bytes = new Uint8Array(readFileSync(file));
  const report = await validator.validateBytes(bytes, { maxIssues: 20 });
  const errors = report.issues.messages.filter((m) => m.severity === 0).map((m) => `${m.code} ${m.pointer ?? ''}`);
  const doc = await io.readBinary(bytes);
  const r = inspect(doc);
  const meshes = r.meshes.properties.map((m) => ({ vertices: m.vertices, triangles: m.glPrimitives, instances: m.instances }));
  const scenes = r.scenes.properties.map((s) => ({ min: s.bboxMin, max: s.bboxMax }));
  console.log(JSON.stringify({ file: path.basename(file), errors: report.issues.numErrors, messages: errors, meshes, scenes }));
}
