"""Pieces shared by the farm tests: small animated scenes for POV-Ray and
Blender, whole-frame renders to compare with, and the pixels of a TGA in
top-down order."""

import glob
import os
import shutil
import struct
import subprocess
import tempfile

SCENE = """\
camera { location <0, 1.2, -4> look_at <0, 0.5, 0> }
light_source { <3, 5, -3> color rgb 1 }
sphere { <clock * 2 - 1, 0.6, 0>, 0.6 pigment { color rgb <1, 0.4, 0.1> } }
box { <-0.4, 0, -0.4>, <0.4, 0.8, 0.4> rotate y * 40 * clock translate <0.9, 0, 1>
      pigment { color rgb <0.2, 0.6, 0.9> } }
plane { y, 0 pigment { checker color rgb 1 color rgb 0.2 } }
"""


def top_down_pixels(data):
    """(width, height, pixel bytes from the top row down) of a 24-bit TGA."""
    id_length, width, height, bits, descriptor = (
        data[0], *struct.unpack("<HH", data[12:16]), data[16], data[17])
    assert data[2] == 2 and bits == 24, "not an uncompressed 24-bit TGA"
    start = 18 + id_length
    rows = [data[start + y * width * 3:start + (y + 1) * width * 3] for y in range(height)]
    assert all(len(row) == width * 3 for row in rows), "pixels missing"
    if not descriptor & 0x20:
        rows.reverse()
    return width, height, b"".join(rows)


# A Cycles scene of Blender's own start-up file, of the size given, whose cube moves
# between frames; denoising and adaptive sampling off, as bands need.
BLENDER_SCENE = """\
import bpy, sys
scene = bpy.context.scene
scene.render.engine = "CYCLES"
scene.cycles.samples = 8
scene.cycles.use_denoising = False
scene.cycles.use_adaptive_sampling = False
scene.render.resolution_x, scene.render.resolution_y = map(int, sys.argv[-3:-1])
cube = bpy.data.objects["Cube"]
for frame, x in ((1, -0.6), (2, 0.8)):
    cube.location.x = x
    cube.keyframe_insert("location", frame=frame)
bpy.ops.wm.save_as_mainfile(filepath=sys.argv[-1])
"""

# Renders the frame whole as it is, but for the dither the bands go without.
BLENDER_WHOLE = """\
import bpy
render = bpy.context.scene.render
render.dither_intensity = 0
render.image_settings.file_format, render.image_settings.color_mode = "TARGA_RAW", "RGB"
"""


def make_blender_scene(path, width, height):
    subprocess.run(["blender", "-b", "--factory-startup", "--python-exit-code", "2",
                    "--python-expr", BLENDER_SCENE, "--", str(width), str(height), path],
                   check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def render_whole_blender_frame(scene, frame):
    """The frame rendered in one piece by Blender: what its bands must give."""
    work = tempfile.mkdtemp(prefix="pavola-whole-")
    try:
        subprocess.run(["blender", "-b", scene, "--python-exit-code", "2",
                        "--python-expr", BLENDER_WHOLE, "-o", work + "/whole#", "-x", "1",
                        "-f", str(frame)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        (out,) = glob.glob(work + "/*.tga")
        with open(out, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work)


def render_whole_frame(scene, frame, frames, width, height, options=()):
    """The frame rendered in one piece with POV-Ray, as the farm's bands
    are but for +SR/+ER: the reference that its assembled frame must equal."""
    work = tempfile.mkdtemp(prefix="pavola-whole-")
    try:
        subprocess.run(["povray", *options, "+I" + scene, "+W%d" % width, "+H%d" % height,
                        "+FT", "-D", "+KFI1", "+KFF%d" % frames,
                        "+SF%d" % frame, "+EF%d" % frame, "+O" + work + "/whole"],
                       cwd=os.path.dirname(scene), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        (out,) = glob.glob(work + "/*.tga")
        with open(out, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work)
