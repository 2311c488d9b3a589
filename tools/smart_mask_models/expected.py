#!/usr/bin/python3
"""Writes the test pictures and what the designed models make of them, computed here with NumPy
from the models' closed forms (make_models.py), as raw little-endian files for the C++ tests.

usage: expected.py OUT_DIR
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_models as mm  # noqa: E402

MEAN = np.array([0.5, 0.25, 0.0], np.float32)
STD = np.array([0.5, 0.25, 1.0], np.float32)


def sigmoid_bytes(v):
    s = (1.0 / (1.0 + np.exp(-v.astype(np.float64)))).clip(0, 1)
    return np.floor(s * 255 + 0.5).clip(0, 255).astype(np.uint8)


def matte_logits(x):  # x: [3, H, W] normalised
    return np.tensordot(mm.MATTE_W, x, axes=1) + mm.MATTE_B


def encode(planes):  # [3, H, W] in 0..1 -> [4, H/4, W/4]
    f = np.tensordot(mm.ENC_W, planes, axes=1) + mm.ENC_B[:, None, None]
    c, h, w = f.shape
    return f.reshape(c, h // mm.POOL, mm.POOL, w // mm.POOL, mm.POOL).mean(axis=(2, 4))


def decode(emb, coords):  # emb [4, h, w], coords [N, 2] -> masks [3, 4h, 4w], iou [3]
    low = np.tensordot(mm.DEC_W, emb, axes=1) + mm.DEC_B[:, None, None]
    masks = low.repeat(mm.POOL, axis=1).repeat(mm.POOL, axis=2)
    iou = low.mean(axis=(1, 2)) + (coords @ mm.DEC_PIN.T).mean(axis=0)
    return masks, iou


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(56)
    save = lambda name, a: a.tofile(os.path.join(out, name))  # noqa: E731

    # Opaque 64 x 48 picture with a bright square, so masks are not noise alone.
    img = rng.integers(0, 256, (48, 64, 4), dtype=np.uint8)
    img[..., 3] = 255
    img[10:30, 20:44, :3] = [250, 40, 30]
    save("picture_64x48.rgba", img)
    # 64 x 24: letterboxed into the 64 x 48 input at offset (0, 12), with partial alpha.
    wide = rng.integers(0, 256, (24, 64, 4), dtype=np.uint8)
    wide[:, :8, 3] = 0
    wide[:, 8:16, 3] = 128
    wide[:, 16:, 3] = 255
    save("picture_64x24.rgba", wide)

    # The raw model on a fixed input tensor.
    x = rng.standard_normal((3, 48, 64)).astype(np.float32)
    save("matte_input.f32", x)
    save("matte_output.f32", matte_logits(x).astype(np.float32))
    planes = rng.random((3, 48, 64), dtype=np.float32)
    save("encoder_input.f32", planes)
    emb = encode(planes).astype(np.float32)
    save("encoder_output.f32", emb)
    coords = np.array([[10.0, 20.0], [40.0, 5.0], [63.0, 47.0]], np.float32)
    save("decoder_coords.f32", coords)
    masks, iou = decode(emb, coords)
    save("decoder_masks.f32", masks.astype(np.float32))
    save("decoder_iou.f32", iou.astype(np.float32))

    # Whole pipelines. Generate, 64 x 48 (no resize): normalised planes, logits, sigmoid bytes.
    def norm(rgb):
        return ((rgb.astype(np.float32) / np.float32(255) - MEAN[:, None, None]) / STD[:, None, None]).astype(np.float32)

    planes_in = norm(img[..., :3].transpose(2, 0, 1))
    save("generate_64x48.u8", sigmoid_bytes(matte_logits(planes_in)))
    canvas = np.zeros((48, 64, 3), np.float32)
    a = wide[..., 3:4].astype(np.float32)
    c = wide[..., :3].astype(np.float32)
    over = np.where(a == 255, c, np.where(a == 0, 0, np.floor(np.float32(255) * (a / 255) * (c / 255))))
    canvas[12:36] = over
    logits = matte_logits(norm(canvas.transpose(2, 0, 1)))
    save("generate_64x24.u8", sigmoid_bytes(logits)[12:36])

    # Prepare and predict on the 64 x 48 picture with two pins (fractions of the picture).
    pins = np.array([[0.25, 0.5], [0.9, 0.1]], np.float32)
    save("predict_pins.f32", pins)
    enc_planes = (img[..., :3].transpose(2, 0, 1).astype(np.float32) / np.float32(255)).astype(np.float32)
    emb2 = encode(enc_planes).astype(np.float32)
    pin_px = pins * np.array([63, 47], np.float32)
    masks2, iou2 = decode(emb2, pin_px)
    best = max(i for i in range(3) if iou2[i] == iou2.max())
    save("predict_64x48.u8", sigmoid_bytes(masks2[best]))
    save("predict_choice.u8", np.array([best], np.uint8))


if __name__ == "__main__":
    main()
