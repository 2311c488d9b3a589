// Binary answers as the render and image commands build them.
export interface FrameSpec {
  width: number;
  height: number;
  colorSpace?: number;
  generation?: bigint | number;
  delivery?: number;
  pixelBytes?: number; // defaults to width × height × 4 (delivery 0 and 1) or none
  fill?: number;
}

export function frameBytes(spec: FrameSpec): ArrayBuffer {
  const delivery = spec.delivery ?? 0;
  const pixels = spec.pixelBytes ?? (delivery <= 1 ? spec.width * spec.height * 4 : delivery === 2 ? 1 : 0);
  const buffer = new ArrayBuffer(18 + pixels);
  const view = new DataView(buffer);
  view.setUint32(0, spec.width, true);
  view.setUint32(4, spec.height, true);
  view.setUint8(8, spec.colorSpace ?? 0);
  view.setBigUint64(9, BigInt(spec.generation ?? 1), true);
  view.setUint8(17, delivery);
  new Uint8Array(buffer, 18).fill(spec.fill ?? 0x80);
  return buffer;
}

export function imageBytes(width: number, height: number, colorSpace = 1, pixelBytes = width * height * 4): ArrayBuffer {
  const buffer = new ArrayBuffer(9 + pixelBytes);
  const view = new DataView(buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint8(8, colorSpace);
  return buffer;
}

export function binaryAnswer(buffer: ArrayBuffer): Response {
  return new Response(buffer, { status: 200, headers: { "Content-Type": "application/octet-stream" } });
}
