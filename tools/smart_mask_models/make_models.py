#!/usr/bin/python3
"""Writes small ONNX models with the input and output names, shapes and types of the editor's
two smart-mask models, plus their manifests, into a folder laid out like the resource folder
("models/birefnet", "models/efficientsam"). Their outputs have closed forms the tests compute
with NumPy (weights below, repeated in tests/smart_mask/designed_models.hpp).

usage: make_models.py OUT_DIR [--matte-size W H] [--sam-size W H] [--slow [--layers N]]
"""
import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
# Automatic matte: logit = sum_c MATTE_W[c] * x[c] + MATTE_B over the normalised planes.
MATTE_W = np.array([1.5, -0.75, 0.5], np.float32)
MATTE_B = np.float32(0.25)
# Encoder: 4 channels from a 1x1 convolution, then a 4x4 average pool.
ENC_W = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [0.5, 0.5, -1]], np.float32)
ENC_B = np.array([0, 0.1, -0.1, 0.2], np.float32)
POOL = 4
# Decoder: 3 candidates from a 1x1 convolution of the embedding, upsampled by POOL (nearest).
DEC_W = np.array([[8, -4, 0, 1], [-6, 6, 2, 0], [2, 2, -8, 4]], np.float32)
DEC_B = np.array([-1, 0.5, 0], np.float32)
DEC_PIN = np.array([[0.02, 0], [0, 0.02], [-0.02, -0.02]], np.float32)


def save(model, path):
    model = helper.make_model(model, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def conv1x1(name, x, out, w, b, nodes, inits):
    wi = numpy_helper.from_array(w.reshape(w.shape[0], w.shape[1], 1, 1), name + "_w")
    bi = numpy_helper.from_array(b.reshape(-1).astype(np.float32), name + "_b")
    inits += [wi, bi]
    nodes.append(helper.make_node("Conv", [x, wi.name, bi.name], [out], kernel_shape=[1, 1]))


def matte_model(path, w, h, slow, layers=400):
    nodes, inits = [], []
    x = "input_image"
    if slow:
        # A chain of 3x3 convolutions: seconds of work, so a run can be cancelled midway (and a
        # benchmark measures a model whose run outweighs what surrounds it).
        rng = np.random.default_rng(7)
        cur, ch = x, 3
        for i in range(layers):
            wi = numpy_helper.from_array((rng.standard_normal((16, ch, 3, 3)) * 0.05).astype(np.float32), f"s{i}_w")
            inits.append(wi)
            nodes.append(helper.make_node("Conv", [cur, wi.name], [f"s{i}"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]))
            cur, ch = f"s{i}", 16
        conv1x1("head", cur, "output_image", np.ones((1, 16), np.float32), np.zeros(1, np.float32), nodes, inits)
    else:
        conv1x1("head", x, "output_image", MATTE_W.reshape(1, 3), np.array([MATTE_B]), nodes, inits)
    graph = helper.make_graph(nodes, "matte", [helper.make_tensor_value_info(x, TensorProto.FLOAT, [1, 3, h, w])],
                              [helper.make_tensor_value_info("output_image", TensorProto.FLOAT, [1, 1, h, w])], inits)
    save(graph, path)


def encoder_model(path, w, h):
    nodes, inits = [], []
    conv1x1("enc", "batched_images", "features", ENC_W, ENC_B, nodes, inits)
    nodes.append(helper.make_node("AveragePool", ["features"], ["image_embeddings"], kernel_shape=[POOL, POOL],
                                  strides=[POOL, POOL]))
    graph = helper.make_graph(
        nodes, "encoder", [helper.make_tensor_value_info("batched_images", TensorProto.FLOAT, [1, 3, h, w])],
        [helper.make_tensor_value_info("image_embeddings", TensorProto.FLOAT, [1, 4, h // POOL, w // POOL])], inits)
    save(graph, path)


def decoder_model(path, w, h, size_type):
    """Masks: the candidates' planes upsampled (nearest); quality: each plane's mean plus the mean
    over the pins of DEC_PIN . (x, y), so the chosen candidate follows the pins."""
    nodes, inits = [], []
    conv1x1("dec", "image_embeddings", "low", DEC_W, DEC_B, nodes, inits)
    scales = numpy_helper.from_array(np.array([1, 1, POOL, POOL], np.float32), "scales")
    roi = numpy_helper.from_array(np.array([], np.float32), "roi")
    pin = numpy_helper.from_array(DEC_PIN.reshape(3, 1, 1, 2), "pin_w")
    inits += [scales, roi, pin]
    nodes += [
        helper.make_node("Resize", ["low", "roi", "scales"], ["output_masks"], mode="nearest"),
        helper.make_node("GlobalAveragePool", ["low"], ["plane_mean4"]),
        helper.make_node("Flatten", ["plane_mean4"], ["plane_mean"]),
        helper.make_node("Conv", ["batched_point_coords", "pin_w"], ["pin_terms"], kernel_shape=[1, 2]),
        helper.make_node("GlobalAveragePool", ["pin_terms"], ["pin_mean4"]),
        helper.make_node("Flatten", ["pin_mean4"], ["pin_mean"]),
        helper.make_node("Add", ["plane_mean", "pin_mean"], ["iou_predictions"]),
        # OpenCV's importer needs every graph input consumed; these two only pass through.
        helper.make_node("Identity", ["batched_point_labels"], ["labels_seen"]),
        helper.make_node("Cast", ["orig_im_size"], ["size_seen"], to=TensorProto.FLOAT),
    ]
    inputs = [
        helper.make_tensor_value_info("image_embeddings", TensorProto.FLOAT, [1, 4, h // POOL, w // POOL]),
        helper.make_tensor_value_info("batched_point_coords", TensorProto.FLOAT, [1, 1, "points", 2]),
        helper.make_tensor_value_info("batched_point_labels", TensorProto.FLOAT, [1, 1, "points"]),
        helper.make_tensor_value_info("orig_im_size", size_type, [2]),
    ]
    outputs = [helper.make_tensor_value_info("output_masks", TensorProto.FLOAT, [1, 3, h, w]),
               helper.make_tensor_value_info("iou_predictions", TensorProto.FLOAT, [1, 3]),
               helper.make_tensor_value_info("labels_seen", TensorProto.FLOAT, [1, 1, "points"]),
               helper.make_tensor_value_info("size_seen", TensorProto.FLOAT, [2])]
    save(helper.make_graph(nodes, "decoder", inputs, outputs, inits), path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--matte-size", type=int, nargs=2, default=[64, 48])
    ap.add_argument("--sam-size", type=int, nargs=2, default=[64, 48])
    ap.add_argument("--slow", action="store_true")
    ap.add_argument("--layers", type=int, default=400)
    a = ap.parse_args()
    mw, mh = a.matte_size
    sw, sh = a.sam_size
    bdir = os.path.join(a.out, "models", "birefnet")
    sdir = os.path.join(a.out, "models", "efficientsam")
    os.makedirs(bdir, exist_ok=True)
    os.makedirs(sdir, exist_ok=True)
    matte_model(os.path.join(bdir, "matte.onnx"), mw, mh, a.slow, a.layers)
    with open(os.path.join(bdir, "manifest.json"), "w") as f:
        json.dump({"id": "birefnet-lite-v1", "modelFile": "matte.onnx", "inputWidth": mw, "inputHeight": mh,
                   "mean": [0.5, 0.25, 0.0], "std": [0.5, 0.25, 1.0]}, f)
    encoder_model(os.path.join(sdir, "encoder.onnx"), sw, sh)
    decoder_model(os.path.join(sdir, "decoder.onnx"), sw, sh, TensorProto.INT64)
    with open(os.path.join(sdir, "manifest.json"), "w") as f:
        json.dump({"id": "efficientsam-ti-v1", "encoderFile": "encoder.onnx", "decoderFile": "decoder.onnx",
                   "maxInputDimension": max(sw, sh)}, f)


if __name__ == "__main__":
    main()
