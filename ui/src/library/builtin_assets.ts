// The built-in asset library: the 3D primitive shapes and the two brand logos, each logo offered
// as a flat SVG picture and as an extruded model, and the word-start search over them.
export type BuiltinFormat = "shape" | "svg" | "svg3d";

export interface BuiltinAsset {
  id: string;
  format: BuiltinFormat;
  title: string;
  category: string;
  description: string;
  tags: string;
}

// id, title, category, description, tags.
const SHAPES: readonly (readonly [string, string, string, string, string])[] = [
  ["cube", "Cube", "Essentials", "A sharp-edged cube with optional edge softness.", "box block square solid"],
  ["sphere", "Sphere", "Essentials", "A smooth sphere for lighting and material studies.", "ball orb round globe"],
  ["cylinder", "Cylinder", "Essentials", "A capped circular column.", "column drum can"],
  ["cone", "Cone", "Essentials", "A circular cone with a sharp apex.", "point taper"],
  ["torus", "Torus", "Essentials", "A smooth ring with a circular cross-section.", "donut doughnut ring loop"],
  ["pyramid", "Pyramid", "Essentials", "A square-based pyramid with flat faces.", "point triangular"],
  ["plane", "Plane", "Essentials", "A thin rectangular surface.", "panel flat rectangle tile"],
  ["rounded_box", "Rounded Box", "Essentials", "A box with broad, smoothly rounded corners.", "soft block bevel rounded cube"],
  ["capsule", "Capsule", "Essentials", "A cylinder joined to two smooth hemispheres.", "pill rounded cylinder"],
  ["hemisphere", "Hemisphere", "Essentials", "A true half-sphere with a flat base.", "dome half ball"],
  ["disc", "Disc", "Essentials", "A shallow circular solid.", "coin disk circle puck"],
  ["tube", "Tube", "Essentials", "A hollow cylinder with rounded rims.", "pipe hollow sleeve ring"],
  ["wedge", "Wedge", "Graphic", "An extruded triangular ramp.", "ramp triangle"],
  ["triangular_prism", "Triangular Prism", "Graphic", "A three-sided beveled prism.", "triangle prism"],
  ["hex_prism", "Hex Prism", "Graphic", "A six-sided beveled prism.", "hexagon column"],
  ["oct_prism", "Octagonal Prism", "Graphic", "An eight-sided beveled prism.", "octagon column"],
  ["star_5", "Five Point Star", "Graphic", "A beveled five-point star.", "symbol badge five"],
  ["star_6", "Six Point Star", "Graphic", "A beveled six-point star.", "symbol badge six"],
  ["gear_8", "Eight Tooth Gear", "Graphic", "An eight-tooth extruded gear.", "cog mechanical teeth"],
  ["gear_12", "Twelve Tooth Gear", "Graphic", "A twelve-tooth extruded gear.", "cog mechanical teeth"],
  ["heart", "Heart", "Graphic", "An extruded heart with softened edges.", "love symbol"],
  ["shield", "Shield", "Graphic", "A beveled shield silhouette.", "badge emblem crest"],
  ["crescent", "Crescent", "Graphic", "A curved crescent silhouette.", "moon lunar"],
  ["arch", "Arch", "Graphic", "An extruded arch with an open center.", "door doorway curved"],
  ["cross", "Cross", "Graphic", "An equal-arm cross with beveled edges.", "plus symbol"],
  ["clover", "Clover", "Graphic", "A smooth four-lobed silhouette.", "flower quatrefoil petals"],
  ["drop", "Drop", "Graphic", "An extruded teardrop silhouette.", "water droplet tear"],
  ["bolt", "Lightning Bolt", "Graphic", "A beveled lightning-bolt silhouette.", "lightning electric energy"],
  ["frame", "Frame", "Graphic", "A rectangular frame with an open center.", "border window rectangle"],
  ["diamond", "Diamond", "Sculpted", "Two pointed pyramids joined at the waist.", "jewel faceted crystal"],
  ["gem", "Faceted Gem", "Sculpted", "A faceted cut-stone form.", "jewel gemstone diamond"],
  ["crystal", "Crystal", "Sculpted", "A six-sided crystal with pointed ends.", "quartz mineral faceted"],
  ["wave_tile", "Wave Tile", "Sculpted", "A flowing sinusoidal surface.", "ripple waves fabric terrain"],
  ["twist_column", "Twist Column", "Sculpted", "A square section twisted through a sculptural column.", "twisted spiral totem"],
  ["barrel", "Barrel", "Sculpted", "A smoothly bulging cylinder with closed ends.", "drum rounded vessel"],
  ["hourglass", "Hourglass", "Sculpted", "A curved waist joining two broad ends.", "spool sand timer"],
  ["pebble", "Pebble", "Sculpted", "A smooth, gently asymmetric rounded stone.", "stone rock organic"],
  ["superellipse", "Superellipse", "Sculpted", "An extruded rounded-square profile.", "squircle rounded square"],
  ["knot_ring", "Knot Ring", "Sculpted", "A continuous trefoil knot with three crossings.", "trefoil knot loop intertwined"],
  ["helix", "Helix", "Sculpted", "A multi-turn coil with closed tube ends.", "spring coil spiral"],
];

// The wordmark and its mark, with the depth each extrudes to and its artwork: one black filled
// path each, the same bytes the backend's 3D library registers, so both name one asset.
export const LOGOS: readonly { id: string; depth: number; svg: string }[] = [
  {
    id: "quorvane",
    depth: 0.035,
    svg:
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3523 653"><path fill="#000" d="M0 0H653V653H0Z' +
      'M818 0H1471V653H818ZM1636 0H2289V653H1636ZM2454 0H3107V653H2454ZM3272 0H3523V653H3272Z"/></svg>',
  },
  {
    id: "qv",
    depth: 0.18,
    svg:
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024"><path fill="#000" d="M96 96H928V288L384 736H928' +
      'V928H96V736L640 288H96Z"/></svg>',
  },
];

// The logo a "-svg" or "-svg3d" entry offers.
export function logoOf(asset: BuiltinAsset): (typeof LOGOS)[number] | undefined {
  return asset.format === "shape" ? undefined : LOGOS.find((l) => asset.id === `${l.id}-${asset.format}`);
}

// The backend's 3D library knows the mark as "zq" (the page lists it as "qv"; both names stay, as
// saved libraries and the backend's catalogue use them).
export function backendLogoId(id: string): string {
  return id === "qv" ? "zq" : id;
}

function logoEntries(logo: string): BuiltinAsset[] {
  const tags = "logo wordmark brand vector ";
  return [
    { id: `${logo}-svg`, format: "svg", title: `${logo} · SVG`, category: "Brand", description: `The ${logo} artwork as a flat SVG image.`, tags: `${tags}flat 2d` },
    { id: `${logo}-svg3d`, format: "svg3d", title: `${logo} · 3D`, category: "Brand", description: `The ${logo} artwork with editable 3D depth and materials.`, tags: `${tags}extruded model 3d` },
  ];
}

export const BUILTIN_ASSETS: readonly BuiltinAsset[] = [
  ...SHAPES.map(([id, title, category, description, tags]): BuiltinAsset => ({ id, format: "shape", title, category, description, tags })),
  ...LOGOS.flatMap((l) => logoEntries(l.id)),
];

export const BUILTIN_CATEGORIES: readonly string[] = [...new Set(BUILTIN_ASSETS.map((a) => a.category))];

// Every term must begin some word of the title, id, category and tags (words split on anything
// but letters and digits); a chosen category must be equal.
export function matchesBuiltin(asset: BuiltinAsset, query: string, category: string | null): boolean {
  if (category !== null && asset.category !== category) return false;
  const terms = query.toLowerCase().trim().split(/\s+/).filter((t) => t !== "");
  if (terms.length === 0) return true;
  const words = [asset.title, asset.id, asset.category, asset.tags].join(" ").toLowerCase().split(/[^\p{L}\p{N}]+/u).filter((w) => w !== "");
  return terms.every((term) => words.some((w) => w.startsWith(term)));
}

// What the type filter counts each as: shapes and 3D logos are models, flat logos SVGs.
export function builtinType(asset: BuiltinAsset): "model" | "svg" {
  return asset.format === "svg" ? "svg" : "model";
}
