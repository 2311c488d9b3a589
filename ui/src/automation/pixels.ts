// The pixel digest agents compare frames by: lower-case hexadecimal SHA-256 of the RGBA bytes.
export async function sha256Hex(pixels: Uint8ClampedArray<ArrayBuffer>): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", pixels);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}
