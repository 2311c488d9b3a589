"""The preview catalogue: one entry per effect or effect variant the effect browser shows, each
with the parameters its picture is rendered with and, for all but the generated textures, a
two-second animation. Written as one JSON array by make_preset_content.py."""

KEYS = """anisotropic_kuwahara crop data_corruption__bit_crush data_corruption__channel_swap data_corruption__compression
data_corruption__data_mosh data_corruption__glitch_blocks data_corruption__noise data_corruption__rgb_shift
distortion__bloom_mosh distortion__bulge distortion__cells_displacement distortion__chromatic_aberration
distortion__droste distortion__glass_tiles distortion__mirror_tile distortion__ripple distortion__shatter
distortion__swirl distortion__texture_displacement distortion__tiny_planet distortion__wave fft_eq filter__blur
filter__box_blur filter__edge_detection filter__emboss filter__gaussian_blur filter__invert filter__laplace
filter__motion_blur filter__posterize filter__prewitt filter__sharpen filter__sobel filter__solarize filter__spin_blur
filter__threshold filter__triangulation filter__wireframe filter__zoom_blur generative__checker generative__gradient
generative__perlin generative__plasma generative__procedural generative__voronoi generative__whiteNoise
generative__worley gradient_map image_correction lut modulation pixel_sort reaction_diffusion reaction_fusion slit_scan
sonification surface__bokeh surface__broken_glass surface__film_grain surface__light_elevation surface__motion_trails
surface__paper_rip surface__sparkle surface__spot_light surface__vignette texture__ascii texture__cross_hatching
texture__dither texture__halftone texture__ink_bleed data_corruption__pixelate texture__risograph translate
filter__tilt_shift_blur filter__color_replace filter__toon filter__watercolor filter__airbrush texture__stipple
texture__pixel_art texture__sixteen_bit_grid texture__data_mask texture__shape_grid texture__mosaic
distortion__kaleidoscope select__magic_wand select__lasso select__polygonal select__magnetic matte__luma_key
matte__color_key surface__bloom surface__glow surface__diffusion_glow surface__halation surface__long_shadow
surface__lens_flare surface__anamorphic_flare distortion__dimension_lens screens__crt screens__ntsc screens__vhs
screens__scanlines screens__led_lcd distortion__liquify distortion__puppet_warp distortion__directional_stretch
distortion__twirl distortion__pinch distortion__fisheye distortion__starburst_warp distortion__spectral_tear
distortion__spectral_smear distortion__phoenix_flow distortion__heat_mirage distortion__smear distortion__flow_field
pixel_stretch distortion__refraction distortion__prismatic_refraction distortion__liquid_glass surface__caustic_glass
surface__frosted_glass surface__scratched_glass distortion__reeded_glass surface__wax surface__shatter_3d
surface__crystal_facets surface__cracked_ice surface__plastic_wrap data_corruption__spectral_barcode
data_corruption__chroma_crush data_corruption__bit_plane data_corruption__byte_stride
data_corruption__posterize_glitch data_corruption__sample_hold data_corruption__dc_block_shift
data_corruption__teletext data_corruption__wavelet_smear data_corruption__hsv_desync data_corruption__broken_scan
data_corruption__recursive_feedback three_d_augment particle__scatter particle__field particle__cymatic_sand
particle__stipple_fields particle__emitters""".split()

# The parameters an entry starts from, beyond the variant selector.
PARAMETERS = {
    "anisotropic_kuwahara": {"kernelRadius": 0.6, "kernelRadiusUnit": "%", "sharpness": 8, "tensorBlurSigma": 0.2,
                             "tensorBlurSigmaUnit": "%", "eccentricity": 1, "iterations": 1},
    "data_corruption__bit_crush": {"bits": 4},
    "generative__whiteNoise": {"colorMode": "grayscale", "brightnessMin": 0, "brightnessMax": 1, "seed": 0},
    "select__lasso": {"mode": "fill", "regions": [{
        "id": "preview-r1", "op": "add", "regionType": "polygon",
        "points": [[0.2, 0.15], [0.5, 0.08], [0.8, 0.15], [0.9, 0.5], [0.8, 0.85], [0.5, 0.92], [0.2, 0.85],
                   [0.1, 0.5]],
        "seedX": 0.06, "seedY": 0.08, "tolerance": 40, "contiguous": False}]},
    "surface__long_shadow": {"longShadowLength": 20, "longShadowIntensity": 0.5},
    "surface__lens_flare": {"anchorX": 0.2, "intensity": 0.6},
    "distortion__flow_field": {"flow": 0.2, "amount": 0.2},
}


def swing(path, low, high, end=None):
    """Out to `high` at one second and back (or on to `end`) at two."""
    return {"parameterPath": path, "keyframes": [
        {"timestamp": 0, "value": low},
        {"timestamp": 1, "value": high, "interpolation": "ease-in-out"},
        {"timestamp": 2, "value": low if end is None else end}]}


def ramp(path, start, end):
    return {"parameterPath": path, "keyframes": [
        {"timestamp": 0, "value": start}, {"timestamp": 2, "value": end, "interpolation": "linear"}]}


TRACKS = {
    "anisotropic_kuwahara": [swing("kernelRadius", 0.2, 1.5)],
    "crop": [swing("transform.scale.x", 1, 0.7), swing("transform.scale.y", 1, 0.7)],
    "surface__long_shadow": [swing("longShadowLength", 10, 60), swing("longShadowIntensity", 0.2, 0.9)],
    "surface__lens_flare": [swing("anchorX", 0.2, 0.8), swing("intensity", 0.3, 1.0)],
    "distortion__flow_field": [swing("flow", 0.1, 0.6), swing("amount", 0.1, 0.5)],
    "select__lasso": [swing("feather", 0, 12)],
    # Ramps: the parameter runs one way over the two seconds.
    "translate": [ramp("x", -0.1, 0.1)],
    "slit_scan": [ramp("opacity", 0.4, 1)],
    "pixel_stretch": [ramp("opacity", 0.4, 1)],
    "pixel_sort": [ramp("opacity", 0.4, 1)],
    "reaction_diffusion": [ramp("opacity", 0.4, 1)],
    "reaction_fusion": [ramp("opacity", 0.4, 1)],
    "modulation": [ramp("opacity", 0.4, 1)],
    "sonification": [ramp("opacity", 0.4, 1)],
    "fft_eq": [ramp("opacity", 0.4, 1)],
    "lut": [ramp("opacity", 0.2, 1)],
    "gradient_map": [ramp("opacity", 0.2, 1)],
    "image_correction": [ramp("opacity", 0.2, 1)],
    # Swings that end elsewhere than they began.
    "distortion__swirl": [swing("opacity", 0.3, 1, 0.6)],
    "distortion__twirl": [swing("opacity", 0.3, 1, 0.6)],
    "surface__spot_light": [swing("opacity", 0.3, 1, 0.6)],
}


def entry(key):
    umbrella, _, variant = key.partition("__")
    params = {}
    if umbrella == "generative":
        params = {"mode": "procedural"} if variant == "procedural" else {"mode": "generative", "patternType": variant}
    elif variant:
        params = {"effectType": variant}
    params.update(PARAMETERS.get(key, {}))
    out = {"previewKey": key, "effectType": umbrella, "parameters": params}
    if umbrella != "generative":
        out["animation"] = {"duration": 2, "tracks": TRACKS.get(key, [swing("opacity", 0, 1)])}
    return out


def preview_specs():
    assert len(KEYS) == 150 and len(set(KEYS)) == 150
    return [entry(k) for k in KEYS]
