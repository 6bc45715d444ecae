"""A new picture's rows as a merge onto black gives them: a new picture
starts black, so copying, recolouring or keying an input into it leaves
the bytes of the same run merged in place onto an all-black picture of its
size, which takes other paths. The pictures span several 256 KB windows,
with rows of 21 bytes, of 2991 bytes and of 65535 (the widest), so that
batches of rows end on every side of a window's end; on one stage thread
and on many; an input cut short inside a row; an input stored bottom row
first; a clip inside a wider input."""

import os

from pavola_e2e import MANY_THREADS, STAGE_THREADS, PavolaTestCase, picture, tga_header

# (width, height): each picture holds 600 KB to 1 MB of rows.
SIZES = [(7, 30000), (997, 300), (21845, 12)]
# Copy, recolours (one shared among threads, one not), exact and fading keys.
MODES = [[], ["/N"], ["/QG"], ["/QC"], ["/T0,0,0"], ["/T10,20,30,1,60"], ["/T0,0,0", "/N"]]


def bottom_first(data, width, height):
    """The same picture stored bottom row first."""
    row = width * 3
    rows = [data[18 + y * row:18 + (y + 1) * row] for y in range(height)]
    return tga_header(width, height, descriptor=0) + b"".join(reversed(rows))


class NewPictureRows(PavolaTestCase):

    def run_both(self, files, switches, threads, size):
        """(new picture, merged onto black) after the same switches."""
        width, height = size
        env = dict(os.environ, **{STAGE_THREADS: str(threads)})
        made = []
        for target in (None, tga_header(width, height) + bytes(width * height * 3)):
            files = dict(files)
            if target is not None:
                files["OUT.TGA"] = target
            how = ["/M"] if target is not None else ["/R"]
            code, out, err, left = self.run_on_threads(
                ["/IIN.TGA", "/OOUT.TGA", *how, *switches], files, threads, env=env)
            self.assertEqual((code, err), (0, b""), out[-300:])
            made.append(left["OUT.TGA"])
        return made

    def test_as_merged_onto_black(self):
        for size in SIZES:
            width, height = size
            data = picture(width, height, seed=5)
            inputs = {"top first": data, "bottom first": bottom_first(data, width, height)}
            for name, source in inputs.items():
                for switches in MODES:
                    for threads in (1, MANY_THREADS):
                        with self.subTest(size=size, input=name, switches=switches,
                                          threads=threads):
                            new, merged = self.run_both({"IN.TGA": source}, switches,
                                                        threads, size)
                            self.assertTrue(new == merged)
                            if not switches and name == "top first":
                                self.assertTrue(new == data)

    def test_cut_input_and_clip(self):
        width, height = 997, 300
        data = picture(width + 9, height + 5, seed=2)
        row = (width + 9) * 3
        # Cut inside row 200 of the input, which is row 197 of the clip.
        cut = data[:18 + 200 * row + 100]
        clip = ["/XI4", "/YI4", "/WI%d" % width, "/HI%d" % height, "/XO1", "/YO1"]
        for source in (data, cut):
            for switches in ([], ["/N"], ["/T0,0,0"]):
                for threads in (1, MANY_THREADS):
                    with self.subTest(cut=source is cut, switches=switches, threads=threads):
                        new, merged = self.run_both({"IN.TGA": source}, clip + switches,
                                                    threads, (width, height))
                        self.assertTrue(new == merged)
                        if source is cut:
                            # The rows the input does not hold whole stay black.
                            self.assertTrue(new[18 + 197 * width * 3:] ==
                                            bytes((height - 197) * width * 3))
