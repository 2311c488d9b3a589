// What live video capture needs of the page's world: the bridge, its channels and the webview's
// cameras (played in a hidden 1 × 1 muted video element and drawn into a canvas per frame).
import { Channel, invoke, invokeRaw } from "../bridge";
import type { CameraFrame, CameraStream, CaptureHost, CaptureSettings } from "./video_capture";

async function openCamera(settings: CaptureSettings): Promise<CameraStream> {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: false,
    video: {
      ...(settings.deviceId ? { deviceId: { exact: settings.deviceId } } : {}),
      width: { ideal: settings.width },
      height: { ideal: settings.height },
      frameRate: { ideal: settings.fps, max: settings.fps },
    },
  });
  const video = document.createElement("video");
  Object.assign(video, { muted: true, playsInline: true, srcObject: stream });
  Object.assign(video.style, { position: "fixed", width: "1px", height: "1px", opacity: "0", pointerEvents: "none" });
  document.body.append(video);
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d", { willReadFrequently: true, colorSpace: "srgb" });
  const stop = () => {
    for (const track of stream.getTracks()) track.stop();
    video.remove();
  };
  if (!context) {
    stop();
    throw "Could not initialize camera frames.";
  }
  const frame: CameraFrame = {
    get width() {
      return video.videoWidth;
    },
    get height() {
      return video.videoHeight;
    },
    read(width, height) {
      canvas.width = width;
      canvas.height = height;
      context.drawImage(video, 0, 0, width, height);
      return new Uint8Array(context.getImageData(0, 0, width, height, { colorSpace: "srgb" }).data.buffer);
    },
  };
  await video.play();
  let stopped = false;
  return {
    onFrame(handler) {
      const next = () => {
        if (stopped) return;
        if (video.videoWidth > 0 && video.videoHeight > 0) handler(frame);
        video.requestVideoFrameCallback(next);
      };
      video.requestVideoFrameCallback(next);
    },
    onEnded(handler) {
      for (const track of stream.getVideoTracks()) track.addEventListener("ended", handler, { once: true });
    },
    stop() {
      stopped = true;
      stop();
    },
  };
}

export const captureHost: CaptureHost = {
  invoke: (command, args, body, headers) =>
    body ? invokeRaw(command, body, args ?? {}, (headers ?? {}) as Record<`x-${string}`, string>) : invoke(command, (args ?? {}) as never),
  openChannel(onMessage) {
    const channel = new Channel<unknown>(onMessage);
    return { value: channel, close: () => channel.close() };
  },
  openCamera: typeof navigator !== "undefined" && navigator.mediaDevices !== undefined ? openCamera : null,
  now: () => performance.now(),
  every(ms, tick) {
    const timer = setInterval(tick, ms);
    return () => clearInterval(timer);
  },
};
