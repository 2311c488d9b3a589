// Rendered RGBA frames on a canvas through WebGL2: one textured quad, the frame's first row at
// the top, nearest sampling. A one-time probe tells whether WebGL2 works here at all, and the
// choice falls back to the 2D canvas when it does not, or when a Display P3 frame cannot be
// tagged as such. Callers size the canvas: the presenter draws the frame over the whole of it.
import { createLogger } from "../bridge";

const log = createLogger("webglPresenter");

export interface PresentedFrame {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
  colorSpace?: "srgb" | "display-p3";
}

export interface Webgl2Probe {
  available: boolean;
  colorSpaceConfigurable: boolean;
}

export interface WebglPresenter {
  readonly canvas: HTMLCanvasElement;
  paint(frame: PresentedFrame): boolean;
  // The same, but the frame is not kept for a redraw after a context restore.
  paintBorrowed(frame: PresentedFrame): boolean;
  clear(): void;
  dispose(): void;
}

const ATTRIBUTES: WebGLContextAttributes = {
  alpha: true,
  premultipliedAlpha: false,
  antialias: false,
  depth: false,
  stencil: false,
  powerPreference: "default",
  preserveDrawingBuffer: false,
};

const VERTEX = `#version 300 es
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_pos, 0.0, 1.0);
}`;

// With u_p3 set, a Display P3 frame is converted to sRGB on the way: for a window whose engine
// shows the drawing buffer's bytes as sRGB whatever colour space it is tagged with.
const FRAGMENT = `#version 300 es
precision highp float;
uniform sampler2D u_tex;
uniform bool u_p3;
in vec2 v_uv;
out vec4 color;
const mat3 P3_TO_SRGB = mat3(1.2249401, -0.0420569, -0.0196376, -0.2249404, 1.0420571, -0.0786361, 0.0, 0.0, 1.0982735);
vec3 decode(vec3 c) { return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(0.04045, c)); }
vec3 encode(vec3 c) { return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c)); }
void main() {
  vec4 t = texture(u_tex, v_uv);
  color = u_p3 ? vec4(encode(clamp(P3_TO_SRGB * decode(t.rgb), 0.0, 1.0)), t.a) : t;
}`;

export const frameColorSpace = (frame: { colorSpace?: "srgb" | "display-p3" }): "srgb" | "display-p3" => frame.colorSpace ?? "display-p3";

export function choosePresenterKind(available: boolean, colorSpace: "srgb" | "display-p3", configurable: boolean): "webgl" | "2d" {
  if (!available) return "2d";
  return colorSpace === "display-p3" && !configurable ? "2d" : "webgl";
}

function diagnostics(gl: WebGL2RenderingContext, canvas: HTMLCanvasElement): Record<string, unknown> {
  const read = (f: () => unknown) => {
    try {
      return f();
    } catch (error) {
      return `threw: ${String(error)}`;
    }
  };
  const info = read(() => gl.getExtension("WEBGL_debug_renderer_info")) as { UNMASKED_VENDOR_WEBGL: number; UNMASKED_RENDERER_WEBGL: number } | null | string;
  const ext = typeof info === "object" && info !== null ? info : null;
  return {
    glError: read(() => gl.getError()),
    contextLost: read(() => gl.isContextLost()),
    version: read(() => gl.getParameter(gl.VERSION)),
    shadingLanguageVersion: read(() => gl.getParameter(gl.SHADING_LANGUAGE_VERSION)),
    vendor: read(() => gl.getParameter(gl.VENDOR)),
    renderer: read(() => gl.getParameter(gl.RENDERER)),
    unmaskedVendor: ext ? read(() => gl.getParameter(ext.UNMASKED_VENDOR_WEBGL)) : null,
    unmaskedRenderer: ext ? read(() => gl.getParameter(ext.UNMASKED_RENDERER_WEBGL)) : null,
    canvasWidth: canvas.width,
    canvasHeight: canvas.height,
    canvasClientWidth: canvas.clientWidth,
    canvasClientHeight: canvas.clientHeight,
    canvasStyleWidth: canvas.style.width,
    canvasStyleHeight: canvas.style.height,
    canvasConnected: canvas.isConnected,
  };
}

interface Pipeline {
  program: WebGLProgram;
  vao: WebGLVertexArrayObject;
  positions: WebGLBuffer;
  uvs: WebGLBuffer;
  texture: WebGLTexture;
}

function compile(gl: WebGL2RenderingContext, canvas: HTMLCanvasElement, type: number, source: string): WebGLShader | null {
  const shader = gl.createShader(type);
  if (!shader) return null;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (gl.getShaderParameter(shader, gl.COMPILE_STATUS)) return shader;
  const stage = type === gl.VERTEX_SHADER ? "vertex" : type === gl.FRAGMENT_SHADER ? "fragment" : `unknown(${type})`;
  log.warn("shader compile failed", { stage, info: gl.getShaderInfoLog(shader), ...diagnostics(gl, canvas) });
  gl.deleteShader(shader);
  return null;
}

function buildPipeline(gl: WebGL2RenderingContext, canvas: HTMLCanvasElement): Pipeline | null {
  const vs = compile(gl, canvas, gl.VERTEX_SHADER, VERTEX);
  if (!vs) return null;
  const fs = compile(gl, canvas, gl.FRAGMENT_SHADER, FRAGMENT);
  if (!fs) {
    gl.deleteShader(vs);
    return null;
  }
  const program = gl.createProgram();
  if (!program) return null;
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  gl.deleteShader(vs);
  gl.deleteShader(fs);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    log.warn("program link failed", { info: gl.getProgramInfoLog(program), ...diagnostics(gl, canvas) });
    gl.deleteProgram(program);
    return null;
  }
  const vao = gl.createVertexArray();
  const positions = gl.createBuffer();
  const uvs = gl.createBuffer();
  const texture = gl.createTexture();
  if (!vao || !positions || !uvs || !texture) {
    if (vao) gl.deleteVertexArray(vao);
    if (positions) gl.deleteBuffer(positions);
    if (uvs) gl.deleteBuffer(uvs);
    if (texture) gl.deleteTexture(texture);
    gl.deleteProgram(program);
    return null;
  }
  gl.useProgram(program);
  gl.bindVertexArray(vao);
  const attribute = (buffer: WebGLBuffer, name: string, values: number[]) => {
    const at = gl.getAttribLocation(program, name);
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array(values), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(at);
    gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
  };
  attribute(positions, "a_pos", [-1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1]);
  attribute(uvs, "a_uv", [0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0]);
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.uniform1i(gl.getUniformLocation(program, "u_tex"), 0);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
  for (const cap of [gl.BLEND, gl.DEPTH_TEST, gl.DITHER, gl.SCISSOR_TEST, gl.STENCIL_TEST, gl.CULL_FACE]) gl.disable(cap);
  return { program, vao, positions, uvs, texture };
}

function deletePipeline(gl: WebGL2RenderingContext, p: Pipeline): void {
  gl.bindVertexArray(null);
  gl.bindTexture(gl.TEXTURE_2D, null);
  gl.useProgram(null);
  gl.deleteProgram(p.program);
  gl.deleteVertexArray(p.vao);
  gl.deleteBuffer(p.positions);
  gl.deleteBuffer(p.uvs);
  gl.deleteTexture(p.texture);
}

let probed: Webgl2Probe | null = null;

export function probeWebgl2(): Webgl2Probe {
  if (probed) return probed;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  canvas.setAttribute("aria-hidden", "true");
  canvas.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;pointer-events:none";
  document.body?.append(canvas);
  try {
    const gl = canvas.getContext("webgl2", ATTRIBUTES);
    if (!gl) return (probed = { available: false, colorSpaceConfigurable: false });
    if (gl.isContextLost()) {
      log.warn("webgl2 probe context lost before pipeline", diagnostics(gl, canvas));
      return (probed = { available: false, colorSpaceConfigurable: false });
    }
    const colorSpaceConfigurable = "drawingBufferColorSpace" in gl;
    const pipeline = buildPipeline(gl, canvas);
    if (pipeline) deletePipeline(gl, pipeline);
    return (probed = { available: pipeline !== null, colorSpaceConfigurable });
  } catch (error) {
    log.warn("webgl2 probe threw", { error: String(error) });
    return (probed = { available: false, colorSpaceConfigurable: false });
  } finally {
    canvas.remove();
  }
}

// With `convertDisplayP3`, Display P3 frames are converted to sRGB rather than tagged.
export function createWebglPresenter(canvas: HTMLCanvasElement, options: { convertDisplayP3?: boolean } = {}): WebglPresenter | null {
  canvas.width = canvas.height = 1;
  canvas.style.width = canvas.style.height = "1px";
  const gl = canvas.getContext("webgl2", ATTRIBUTES);
  if (!gl) return null;
  if (gl.isContextLost()) {
    log.warn("webgl presenter context lost before pipeline", diagnostics(gl, canvas));
    return null;
  }
  let pipeline = buildPipeline(gl, canvas);
  if (!pipeline) return null;
  const configurable = "drawingBufferColorSpace" in gl;
  let textureWidth = 0;
  let textureHeight = 0;
  let lost = false;
  let kept: PresentedFrame | null = null;

  const draw = (frame: PresentedFrame, keep: boolean): boolean => {
    if (keep) kept = frame;
    if (lost || !pipeline || gl.isContextLost()) return false;
    const space = frameColorSpace(frame);
    const convert = options.convertDisplayP3 === true && space === "display-p3";
    const buffer = convert ? "srgb" : space;
    if (configurable && gl.drawingBufferColorSpace !== buffer) gl.drawingBufferColorSpace = buffer;
    gl.uniform1i(gl.getUniformLocation(pipeline.program, "u_p3"), convert ? 1 : 0);
    gl.viewport(0, 0, frame.width, frame.height);
    const bytes = frame.data instanceof Uint8Array ? frame.data : new Uint8Array(frame.data.buffer, frame.data.byteOffset, frame.data.byteLength);
    if (frame.width !== textureWidth || frame.height !== textureHeight) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, frame.width, frame.height, 0, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
      textureWidth = frame.width;
      textureHeight = frame.height;
    } else {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, frame.width, frame.height, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
    }
    gl.drawArrays(gl.TRIANGLES, 0, 6);
    return true;
  };
  const onLost = (event: Event) => {
    event.preventDefault();
    lost = true;
  };
  const onRestored = () => {
    pipeline = buildPipeline(gl, canvas);
    textureWidth = textureHeight = 0;
    lost = false;
    if (kept) draw(kept, true);
  };
  canvas.addEventListener("webglcontextlost", onLost);
  canvas.addEventListener("webglcontextrestored", onRestored);
  return {
    canvas,
    paint: (frame) => draw(frame, true),
    paintBorrowed: (frame) => draw(frame, false),
    clear: () => {
      kept = null;
      if (lost) return;
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
    },
    dispose: () => {
      canvas.removeEventListener("webglcontextlost", onLost);
      canvas.removeEventListener("webglcontextrestored", onRestored);
      if (!lost && pipeline) deletePipeline(gl, pipeline);
      pipeline = null;
      kept = null;
      canvas.width = canvas.height = 1;
    },
  };
}
