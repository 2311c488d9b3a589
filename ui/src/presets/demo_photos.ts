// The demo photographs of the built-in presets. The build draws them from a fixed seed (nothing
// is downloaded), so each credit names that source and links nowhere.
const DEMO_PHOTO_IDS = [
  "apartments", "algorithm-building", "aurora", "aurora-jellies", "bloom", "butterfly", "chrome-car", "disc", "dish", "display-city", "dunes",
  "facade", "fern", "film-portrait", "forest", "gloss-headphones", "handheld-building", "handheld-lake", "horse", "jellyfish", "koi", "macaw",
  "paint-poppies", "palms", "print-lily", "prism-portrait", "retro-marquee", "rider", "smear-flamingo", "statue", "succulent", "surf", "swan",
  "taxi", "teletext-mall", "television", "tide", "vhs-street", "volcano", "wheat", "wind-reeds",
] as const;

export interface DemoPhoto {
  id: string;
  filename: string;
  title: string;
  photographer: string;
  license: string;
}

const titled = (id: string) => id.split("-").map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(" ");

export const DEMO_PHOTOS: readonly DemoPhoto[] = DEMO_PHOTO_IDS.map((id) => ({ id, filename: `${id}.jpg`, title: titled(id), photographer: "quorvane (generated)", license: "generated" }));

// Names match exactly, as the backend matches them.
export function demoPhoto(id: string | undefined): DemoPhoto | null {
  return DEMO_PHOTOS.find((p) => p.id === id) ?? null;
}

export const demoCredit = (photo: DemoPhoto) => `Photo: ${photo.photographer}`;
