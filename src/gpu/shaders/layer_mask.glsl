// A layer's mask byte and its alpha through it, shared by the mask pass and the masked composite:
// integer arithmetic as on the CPU.
const uint SOURCE_ALPHA = 0u, SOURCE_LUMINANCE = 1u;
const uint FLAG_INVERT = 1u, FLAG_MATTE = 2u;

uint mask_byte(uint source, uint px) {
  if (source == SOURCE_ALPHA) return px >> 24;
  if (source != SOURCE_LUMINANCE) return 0u;
  precise float luma =
      0.2126 * float(px & 0xFFu) + 0.7152 * float((px >> 8) & 0xFFu) + 0.0722 * float((px >> 16) & 0xFFu);
  precise float v = luma * (float(px >> 24) / 255.0);
  return uint(min(v, 255.0));
}

// The mask byte of a mask word: its alpha or luminance, maybe inverted.
uint mask_of(uint source, uint flags, uint mask_word) {
  const uint m = mask_byte(source, mask_word);
  return (flags & FLAG_INVERT) != 0u ? 255u - m : m;
}

// The layer word with its alpha multiplied by the mask byte.
uint masked_alpha(uint layer, uint m) { return (layer & 0x00FFFFFFu) | ((((layer >> 24) * m + 127u) / 255u) << 24); }
