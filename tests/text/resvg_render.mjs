// Renders each SVG file named on the command line with resvg at the zoom given first, writing
// the PNG beside the path given second with the file's base name.
import { readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { createRequire } from 'node:module';

const [uiDir, outDir, zoom, ...files] = process.argv.slice(2);
const require = createRequire(join(uiDir, 'package.json'));
const { Resvg } = require('@resvg/resvg-js');
for (const file of files) {
  const svg = readFileSync(file);
  const png = new Resvg(svg, { fitTo: { mode: 'zoom', value: Number(zoom) }, font: { loadSystemFonts: false } })
    .render()
    .asPng();
  writeFileSync(join(outDir, basename(file) + '.png'), png);
}
