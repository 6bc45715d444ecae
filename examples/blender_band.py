"""Sets up a Blender scene to render one band of a frame, rows FIRST to LAST
counted from the top, as a file of just those rows: with the settings below
the bands of a frame hold exactly the pixels of its whole render.

  blender -b SCENE.blend --python-exit-code 2 --python blender_band.py \\
      -o OUT# -x 1 -f FRAME -- WIDTH HEIGHT FIRST LAST [--alpha] [--compress]
  blender -b SCENE.blend --python-exit-code 2 --python blender_band.py \\
      -- WIDTH HEIGHT --check

--alpha renders a transparent film into 32-bit bands (colours and alpha),
--compress writes run-length bands; without them a band is uncompressed
24-bit. A scene that bands cannot render exactly is refused (exit 2) with a
line starting "blender_band: " for each reason; --check only checks."""

import sys

import bpy

# Compositor nodes that only pass the render through.
PLAIN_NODES = {"R_LAYERS", "COMPOSITE", "VIEWER"}


def say(text):
    print("blender_band: " + text, flush=True)


def reasons_against_bands(scene):
    """What makes a band differ from the same rows of the whole render."""
    render, cycles = scene.render, scene.cycles
    if render.engine != "CYCLES":
        yield ("the scene renders with %s; bands are rendered with Cycles on the CPU: "
               "choose Cycles as its render engine" % render.engine)
        return
    if cycles.use_denoising:
        yield ("denoising takes in neighbouring pixels, which a band lacks at its edges: "
               "turn it off (Render Properties, Sampling, Render, Denoise)")
    if cycles.use_adaptive_sampling:
        yield ("adaptive sampling weighs neighbouring pixels, which a band lacks at its "
               "edges: turn off the noise threshold (Render Properties, Sampling, Render) "
               "and choose the samples")
    if render.use_compositing and scene.use_nodes and scene.node_tree and any(
            node.type not in PLAIN_NODES for node in scene.node_tree.nodes):
        yield ("the compositor's nodes can take in the whole frame: turn off "
               "Compositing (Output Properties, Post Processing) and composite the frames")
    if render.use_stamp:
        yield "the metadata burnt into the picture would be drawn in every band: turn it off"


KINDS = ("--alpha", "--compress")


def band_args():
    """(width, height, (first, last) or None for --check, kinds asked for)."""
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    kinds = set(argv[4:])
    try:
        if len(argv) == 3 and argv[2] == "--check":
            return int(argv[0]), int(argv[1]), None, set()
        if not kinds <= set(KINDS) or len(kinds) != len(argv[4:]):
            raise ValueError
        width, height, first, last = (int(v) for v in argv[:4])
    except ValueError:
        argv = None
    if not argv or not 1 <= first <= last <= height:
        say("wants -- WIDTH HEIGHT FIRST LAST [--alpha] [--compress] (rows counted "
            "from 1), or WIDTH HEIGHT --check")
        sys.exit(2)
    return width, height, (first, last), kinds


def set_band(scene, width, height, rows, kinds):
    render = scene.render
    render.resolution_x, render.resolution_y = width, height
    render.resolution_percentage = 100
    render.pixel_aspect_x = render.pixel_aspect_y = 1
    scene.cycles.device = "CPU"  # another device's sums round otherwise
    # Blender's dither is noise drawn anew for each render.
    render.dither_intensity = 0
    say("dither set to 0: its noise is drawn anew for each render, so a band's "
        "would differ from the whole frame's")
    # A transparent film gives the sky alpha 0 instead of the world's colour;
    # TARGA is Blender's run-length kind, TARGA_RAW its uncompressed one.
    alpha = "--alpha" in kinds
    if alpha:
        render.film_transparent = True
    settings = render.image_settings
    settings.file_format = "TARGA" if "--compress" in kinds else "TARGA_RAW"
    settings.color_mode, settings.color_depth = "RGBA" if alpha else "RGB", "8"
    render.use_file_extension = True
    first, last = rows
    # The border counts from the bottom, as a fraction of the height that
    # Blender cuts down to whole rows: half a row keeps it on the right one.
    bottom, top = height - last, height - first + 1
    render.use_border = bottom > 0 or top < height
    render.use_crop_to_border = True
    render.border_min_x, render.border_max_x = 0.0, 1.0
    render.border_min_y = (bottom + 0.5) / height if bottom > 0 else 0.0
    render.border_max_y = (top + 0.5) / height if top < height else 1.0


def main():
    width, height, rows, kinds = band_args()
    scene = bpy.context.scene
    reasons = list(reasons_against_bands(scene))
    for reason in reasons:
        say(reason)
    if reasons:
        sys.exit(2)
    if rows:
        set_band(scene, width, height, rows, kinds)


main()
