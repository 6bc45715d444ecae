"""Pieces shared by the farm tests: small animated scenes for POV-Ray and
Blender, whole-frame renders to compare with, the pixels of a TGA in
top-down order, and run-length copies of fixtures."""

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
    """(width, height, bits, pixel bytes from the top row down) of a 24- or
    32-bit TGA, uncompressed or run-length: decoded here, apart from pavola,
    so that a frame pavola compressed is checked by another reader."""
    id_length, image_type, width, height, bits, descriptor = (
        data[0], data[2], *struct.unpack("<HH", data[12:16]), data[16], data[17])
    assert image_type in (2, 10) and bits in (24, 32) and data[1] == 0, \
        "not a 24- or 32-bit TGA without a colour map"
    size, at = bits // 8, 18 + id_length
    if image_type == 2:
        body = data[at:at + width * height * size]
    else:
        body = bytearray()
        while len(body) < width * height * size and at < len(data):
            count = (data[at] & 0x7F) + 1
            if data[at] & 0x80:
                body += data[at + 1:at + 1 + size] * count
                at += 1 + size
            else:
                body += data[at + 1:at + 1 + count * size]
                at += 1 + count * size
    assert len(body) >= width * height * size, "pixels missing"
    row = width * size
    rows = [bytes(body[y * row:(y + 1) * row]) for y in range(height)]
    if not descriptor & 0x20:
        rows.reverse()
    return width, height, bits, b"".join(rows)


def run_length(data):
    """An uncompressed TGA's bytes as a run-length one (type 10) of the same
    pixels: runs of equal pixels packed, the rest in raw packets, none
    across the end of a row."""
    width, height, bits, size = *struct.unpack("<HH", data[12:16]), data[16], data[16] // 8
    start = 18 + data[0]
    packed = bytearray(data[:2] + b"\x0a" + data[3:start])
    for y in range(height):
        row = data[start + y * width * size:start + (y + 1) * width * size]
        pixels = [row[x * size:(x + 1) * size] for x in range(width)]
        x = 0
        while x < width:
            n = 1
            while x + n < width and n < 128 and pixels[x + n] == pixels[x]:
                n += 1
            if n > 1:
                packed += bytes((0x80 | (n - 1),)) + pixels[x]
            else:
                while x + n < width and n < 128 and pixels[x + n] != pixels[x + n - 1]:
                    n += 1
                packed += bytes((n - 1,)) + b"".join(pixels[x:x + n])
            x += n
    return bytes(packed)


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


# The same on a transparent film, with alpha.
BLENDER_WHOLE_ALPHA = BLENDER_WHOLE + """\
render.film_transparent = True
render.image_settings.color_mode = "RGBA"
"""


def render_whole_blender_frame(scene, frame, alpha=False):
    """The frame rendered in one piece by Blender: what its bands must give."""
    work = tempfile.mkdtemp(prefix="pavola-whole-")
    try:
        subprocess.run(["blender", "-b", scene, "--python-exit-code", "2", "--python-expr",
                        BLENDER_WHOLE_ALPHA if alpha else BLENDER_WHOLE,
                        "-o", work + "/whole#", "-x", "1",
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
