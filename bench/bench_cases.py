"""The benchmark's cases: pavola's command line, its references and targets.

Every command runs in the work directory that holds the pictures; "pavola"
there is a link to the binary under test. Each command writes its own output,
which is removed before and after every run.
"""

import os
import shutil
import struct

# Image tools, in the order of the table's columns.
PEERS = ["IM", "GM", "netpbm", "vips", "vips raw", "ffmpeg", "OIIO"]


def imagemagick():
    """Debian's convert under its own name, so no wrapper earlier on PATH
    stands in for it; ImageMagick 7 calls it magick."""
    for name in ("convert-im6.q16", "convert", "magick"):
        if shutil.which(name):
            return name
    return "convert"


class Command:
    def __init__(self, argv=None, shell=None, programs=(), removes=(),
                 restores=(), stdout_file=None, is_peer=False, expects=None):
        self.argv = argv
        self.shell = shell
        self.programs = list(programs)
        self.removes = list(removes)
        self.restores = list(restores)  # (master, copy) made before each run
        self.stdout_file = stdout_file
        self.is_peer = is_peer
        self.expects = expects  # (file, bytes) a successful run leaves

    def text(self):
        line = " ".join(self.argv) if self.argv else self.shell
        if self.stdout_file:
            line += " > " + self.stdout_file
        return line


class Case:
    def __init__(self, name, commands, targets=(), rss_role=None, busy=False,
                 prepare=None, read_once=None):
        self.name = name
        self.commands = commands  # label -> Command, "pavola" first
        self.targets = list(targets)  # ("cp" | "dd" | "peer", limit)
        self.rss_role = rss_role  # "small" or "wide" for the RSS check
        # Every processor but one kept busy while it runs, as on a node
        # that renders beside the merges.
        self.busy = busy
        # Makes the case's own pictures in the work directory before its
        # runs and returns their names, removed after them.
        self.prepare = prepare
        # The input pavola must read once: bytes read within 1.05 x its size.
        self.read_once = read_once

    def target_text(self):
        parts = []
        for kind, limit in self.targets:
            if kind == "peer":
                parts.append("tools >= %g x" % limit)
            else:
                parts.append("<= %g x %s" % (limit, kind))
        return ", ".join(parts)


def pavola(*options, restores=(), stdout_file=None, output=None,
           result=None, pixel_bytes=3):
    """`output` is a new picture, removed around each run; `result` is
    (picture, width, height) as the run must leave it, so that a run that
    quietly does nothing is not timed (`pixel_bytes` 0: a size not known
    before, as of a run-length picture)."""
    expects = None
    if result is not None and pixel_bytes:
        expects = (result[0], 18 + result[1] * result[2] * pixel_bytes)
    return Command(argv=["./pavola"] + list(options), restores=restores,
                   removes=[output] if output else [],
                   stdout_file=stdout_file, expects=expects)


def cp(source, over_existing=False):
    return Command(argv=["cp", source, "CP.TGA"], programs=["cp"],
                   removes=["CP.TGA"],
                   restores=[(source, "CP.TGA")] if over_existing else [])


def cp_sync(source, restores=()):
    """The reference for a durable write: cp, then the copy and its
    directory synced (coreutils' sync FILE...), as pavola syncs a picture
    and its directory before it exits 0."""
    return Command(shell="cp %s CPS.TGA && sync CPS.TGA ." % source, programs=["cp", "sync"],
                   removes=["CPS.TGA"], restores=list(restores))


def c_loop(source):
    """The machine's limit (c_loop.c): 40 rows a pread, negated, a pwrite;
    the file synced at the end."""
    return Command(argv=["./c_loop", source, "CL.TGA", "40"],
                   removes=["CL.TGA"])


def bare_loop(source):
    """The machine's limit for a durable copy (bare_loop.c): pread and
    pwrite of 256 KB, then an fsync of the copy and its directory."""
    return Command(argv=["./bare_loop", source, "BL.TGA"], removes=["BL.TGA"])


def dd(source, count_bytes=None):
    argv = ["dd", "if=" + source, "of=DD.TGA", "bs=32760", "status=none"]
    if count_bytes is not None:
        argv += ["iflag=count_bytes", "count=%d" % count_bytes]
    return Command(argv=argv, programs=["dd"], removes=["DD.TGA"])


def first_merges(size, runs):
    """`runs` merges started together into FIRST.TGA, which none of them
    finds: each a band of IN.TGA's rows, as a farm's first bands arrive.
    The command fails when any of them does."""
    rows = size // runs
    starts = " ".join(str(n * rows + 1) for n in range(runs))
    shell = ("for y in %s; do ./pavola /IIN.TGA /OFIRST.TGA /M /YI$y /HI%d > /dev/null & done; "
             "for y in %s; do wait -n || exit 1; done" % (starts, rows, starts))
    return Command(shell=shell, removes=["FIRST.TGA"],
                   expects=("FIRST.TGA", 18 + size * size * 3))


def peer(shell, programs, removes):
    return Command(shell=shell, programs=programs, removes=removes,
                   is_peer=True)


def raw_load(name, width, height, target):
    return "vips rawload %s %s %d %d 3 --offset 18" % (name, target, width,
                                                       height)


def peer_commands(op, size):
    """The image tools' way to do what pavola does in the case `op`."""
    im = imagemagick()
    s, c, b, off = size, size * 3 // 4, size // 2, size // 8
    tga_out = " -rgb -norle > NP.TGA"
    ops = {
        "copy": {
            "IM": "%s IN.TGA IM.TGA" % im,
            "GM": "gm convert IN.TGA GM.TGA",
            "netpbm": "tgatoppm IN.TGA | ppmtotga" + tga_out,
            "vips": "vips copy IN.TGA V.v",
            "vips raw": raw_load("IN.TGA", s, s, "VR.raw"),
        },
        "crop": {
            "IM": "%s IN.TGA -crop %dx%d+0+0 +repage IM.TGA" % (im, c, c),
            "GM": "gm convert IN.TGA -crop %dx%d+0+0 GM.TGA" % (c, c),
            "netpbm": "tgatoppm IN.TGA | pamcut 0 0 %d %d | ppmtotga%s"
                      % (c, c, tga_out),
            "vips": "vips crop IN.TGA V.v 0 0 %d %d" % (c, c),
            "vips raw": raw_load("IN.TGA", s, c, "R.v")
                        + " && vips crop R.v VR.raw 0 0 %d %d" % (c, c),
        },
        "negate": {
            "IM": "%s IN.TGA -negate IM.TGA" % im,
            "GM": "gm convert IN.TGA -negate GM.TGA",
            "netpbm": "tgatoppm IN.TGA | pnminvert | ppmtotga" + tga_out,
            "vips": "vips invert IN.TGA V.v",
            "vips raw": raw_load("IN.TGA", s, s, "R.v")
                        + " && vips invert R.v VR.raw",
        },
        "red": {
            "IM": "%s IN.TGA -channel R -separate IM.TGA" % im,
            "GM": "gm convert IN.TGA -channel Red GM.TGA",
            "netpbm": "tgatoppm IN.TGA | pamchannel 0 | pamtopnm --assume"
                      " | ppmtotga -norle > NP.TGA",
            "vips": "vips extract_band IN.TGA V.v 0",
            # The file holds blue, green, red: red is band 2.
            "vips raw": raw_load("IN.TGA", s, s, "R.v")
                        + " && vips extract_band R.v VR.raw 2",
        },
        "key": {
            "IM": "%s BACK.TGA '(' IN.TGA -transparent black ')' -composite"
                  " IM.TGA" % im,
            "GM": "gm convert IN.TGA -transparent black G.miff && "
                  "gm composite G.miff BACK.TGA GM.TGA",
            "netpbm": "tgatoppm IN.TGA > N.ppm && ppmcolormask black N.ppm"
                      " > N.pbm && tgatoppm BACK.TGA | pamcomp -alpha=N.pbm"
                      " N.ppm | ppmtotga" + tga_out,
            "vips": "vips relational_const IN.TGA M.v equal 0 && "
                    "vips bandbool M.v K.v and && "
                    "vips ifthenelse K.v BACK.TGA IN.TGA V.v",
            "vips raw": raw_load("IN.TGA", s, s, "R.v") + " && "
                        + raw_load("BACK.TGA", s, s, "B.v") + " && "
                        "vips relational_const R.v M.v equal 0 && "
                        "vips bandbool M.v K.v and && "
                        "vips ifthenelse K.v B.v R.v VR.raw",
        },
        "merge": {
            "IM": "%s BACK.TGA BAND.TGA -geometry +%d+%d -composite IM.TGA"
                  % (im, off, off),
            "GM": "gm composite -geometry +%d+%d BAND.TGA BACK.TGA GM.TGA"
                  % (off, off),
            "netpbm": "tgatoppm BAND.TGA > N.ppm && tgatoppm BACK.TGA | "
                      "pnmpaste N.ppm %d %d | ppmtotga%s" % (off, off,
                                                             tga_out),
            "vips": "vips insert BACK.TGA BAND.TGA V.v %d %d" % (off, off),
            # Painting into the loaded copy beats insert into a new image.
            "vips raw": raw_load("BACK.TGA", s, s, "B.v") + " && "
                        + raw_load("BAND.TGA", b, b, "R.v")
                        + " && vips draw_image B.v R.v %d %d" % (off, off),
        },
    }
    programs = {"IM": [im], "GM": ["gm"],
                "netpbm": ["tgatoppm", "ppmtotga", "pamcut", "pnminvert",
                           "pamchannel", "pamtopnm", "ppmcolormask",
                           "pamcomp", "pnmpaste"],
                "vips": ["vips"], "vips raw": ["vips"]}
    removes = ["IM.TGA", "GM.TGA", "NP.TGA", "V.v", "VR.raw", "R.v", "B.v",
               "M.v", "K.v", "G.miff", "N.ppm", "N.pbm"]
    return {label: peer(line, programs[label], removes)
            for label, line in ops[op].items()}


def kind_peer_commands(op, source):
    """The image tools' copy of another TGA kind into an uncompressed 24-bit
    picture, or ("merge") their blend of a picture with alpha onto BACK.TGA."""
    im = imagemagick()
    tga_out = " -rgb -norle > NP.TGA"
    if op == "copy":
        ops = {"IM": "%s %s -alpha off -compress None IM.TGA" % (im, source),
               "GM": "gm convert %s -compress None GM.TGA" % source,
               "netpbm": "tgatoppm %s | ppmtotga%s" % (source, tga_out),
               "vips": "vips copy %s V.v" % source}
    else:
        ops = {"IM": "%s BACK.TGA %s -composite -alpha off IM.TGA" % (im, source),
               "GM": "gm composite %s BACK.TGA GM.TGA" % source,
               "netpbm": "tgatoppm -alphaout=A.pgm %s > N.ppm && tgatoppm BACK.TGA"
                         " | pamcomp -alpha=A.pgm N.ppm | ppmtotga%s" % (source, tga_out),
               "vips": "vips composite2 BACK.TGA %s V.v over" % source}
    programs = {"IM": [im], "GM": ["gm"], "netpbm": ["tgatoppm", "ppmtotga", "pamcomp"],
                "vips": ["vips"]}
    removes = ["IM.TGA", "GM.TGA", "NP.TGA", "V.v", "N.ppm", "A.pgm"]
    return {label: peer(line, programs[label], removes) for label, line in ops.items()}


def kind_cases(size, include_peers, wide_h):
    """Inputs of the other TGA kinds: run-length, 32-bit with alpha and
    colour-mapped (pictures written by tga_pictures.make_kind_pictures)."""

    def with_peers(op, source, commands):
        if include_peers:
            commands.update(kind_peer_commands(op, source))
        return commands

    def copy_of(source, width=size, height=size):
        return pavola("/I" + source, "/OOUT.TGA", "/R", output="OUT.TGA",
                      result=("OUT.TGA", width, height))

    return [
        Case("copy run-length 24-bit", with_peers("copy", "RLE.TGA", {
            "pavola": copy_of("RLE.TGA"), "cp": cp("RLE.TGA")}),
            [("peer", 2)], read_once="RLE.TGA"),
        Case("copy run-length 24-bit, stored bottom row first", {
            "pavola": copy_of("RLEUP.TGA"), "cp": cp("RLEUP.TGA")},
            read_once="RLEUP.TGA"),
        Case("copy colour-mapped", with_peers("copy", "MAP.TGA", {
            "pavola": copy_of("MAP.TGA"), "cp": cp("MAP.TGA")}),
            [("peer", 2)]),
        Case("merge 32-bit alpha onto a picture", with_peers("merge", "ALPHA.TGA", {
            "pavola": pavola("/IALPHA.TGA", "/OALPHAOUT.TGA", "/M",
                             restores=[("BACK.TGA", "ALPHAOUT.TGA")],
                             result=("ALPHAOUT.TGA", size, size)),
            "cp": cp("ALPHA.TGA")}),
            [("peer", 2)]),
        # Peak RSS of these two stays within 1 MB of each other.
        Case("copy run-length 100x100", {
            "pavola": copy_of("SMALLRLE.TGA", 100, 100), "cp": cp("SMALLRLE.TGA")}),
        Case("copy run-length 21845x%d" % wide_h, {
            "pavola": copy_of("WIDERLE.TGA", 21845, wide_h), "cp": cp("WIDERLE.TGA")},
            read_once="WIDERLE.TGA"),
    ]


def output_kind_cases(size, include_peers):
    """The output kinds beyond 24-bit uncompressed: 32-bit with alpha (/A)
    and run-length (/FC), against cp of a file of their size, the
    uncompressed write of the same picture, and the image tools' run-length
    writes."""
    im = imagemagick()

    def new_file(source, *options, pixel_bytes=3):
        return pavola("/I" + source, "/OOUT.TGA", "/R", *options, output="OUT.TGA",
                      result=("OUT.TGA", size, size), pixel_bytes=pixel_bytes)
    rle_peers = {}
    if include_peers:
        # The tools that write run-length TGA (GraphicsMagick writes it
        # uncompressed whatever -compress says).
        programs = {"IM": [im], "ffmpeg": ["ffmpeg"], "OIIO": ["oiiotool"]}
        lines = {"IM": "%s IN.TGA -compress RLE IM.TGA" % im,
                 "ffmpeg": "ffmpeg -v error -y -i IN.TGA -c:v targa FF.TGA",
                 "OIIO": "oiiotool IN.TGA --attrib compression rle -o OI.TGA"}
        rle_peers = {label: peer(line, programs[label], ["IM.TGA", "FF.TGA", "OI.TGA"])
                     for label, line in lines.items()}
    return [
        Case("copy 32-bit with alpha /A", {
            "pavola": new_file("ALPHA.TGA", "/A", pixel_bytes=4), "cp": cp("ALPHA.TGA")},
            [("cp+sync", 1.05)]),
        # cp of a 32-bit picture of the same size: what the run writes.
        Case("24-bit written as 32-bit /A", {
            "pavola": new_file("IN.TGA", "/A", pixel_bytes=4), "cp": cp("ALPHA.TGA")},
            [("cp+sync", 1.3)]),
        Case("run-length write /FC", dict({
            "pavola": new_file("IN.TGA", "/FC", pixel_bytes=0), "cp": cp("IN.TGA"),
            "base": new_file("IN.TGA")}, **rle_peers),
            [("base", 1.5), ("peer", 2)]),
        Case("run-length 32-bit write /A /FC", {
            "pavola": new_file("ALPHA.TGA", "/A", "/FC", pixel_bytes=0),
            "cp": cp("ALPHA.TGA"), "base": new_file("ALPHA.TGA", "/A", pixel_bytes=4)},
            [("base", 1.5)]),
    ]


def cut_bands(size, count):
    """Cuts IN.TGA (top row first) into `count` full-width bands, BANDS<count>_<k>.TGA,
    band k holding rows k * size // count up to (k + 1) * size // count."""
    def prepare(work):
        names = []
        row = size * 3
        with open(os.path.join(work, "IN.TGA"), "rb") as source:
            header = source.read(18)
            for k in range(count):
                first, end = k * size // count, (k + 1) * size // count
                name = "BANDS%d_%d.TGA" % (count, k)
                band = header[:14] + struct.pack("<H", end - first) + header[16:]
                with open(os.path.join(work, name), "wb") as out:
                    out.write(band + source.read((end - first) * row))
                names.append(name)
        return names
    return prepare


def runs_of(count, line):
    """`line` run `count` times one after another in one shell, as a script
    runs it; $k counts from 1 (seq is the one process more, started once)."""
    return "for k in $(seq 1 %d); do %s > /dev/null || exit 1; done" % (count, line)


def assembly_cases(size):
    """A frame assembled from full-width bands, one run after another as a
    farm's assembly script runs them: the first band's merge makes the
    frame (/WO /HO), every other one merges into it (/M /YO), each synced
    before the next. The target is held against the same made durable the
    same way (loop+sync): the frame's cp and sync, then each other band put
    in place and synced by a run of its own (band_loop.c), as each merge
    syncs its band before it exits, so that each band's sync is counted as
    its own cost. Beside it, base: cp of the frame (then synced, as
    pavola's frame is), followed by as many starts of pavola as there are
    bands (`--version`), with one sync for them all. The process start
    alone: pavola's `--version` against a static C program that does
    nothing."""
    cases = []
    for count in (4, 16, 64, 256):
        if count > size:
            continue
        first_band = ("./pavola /IBANDS%d_0.TGA /OASM.TGA /M /YO1 /WO%d /HO%d > /dev/null"
                      % (count, size, size))
        others = runs_of(count - 1, "./pavola /IBANDS%d_$k.TGA /OASM.TGA /M /YO$((k * %d / %d + 1))"
                         % (count, size, count))
        cases.append(Case("assembly of %d bands /M" % count, {
            "pavola": Command(shell=first_band + " && " + others, removes=["ASM.TGA"],
                              expects=("ASM.TGA", 18 + size * size * 3)),
            "cp": cp("IN.TGA"),
            "base": Command(shell="cp IN.TGA CPA.TGA && sync CPA.TGA . && "
                            + runs_of(count, "./pavola --version"), removes=["CPA.TGA"]),
            "loop+sync": Command(shell="cp IN.TGA CPL.TGA && sync CPL.TGA . && " + runs_of(
                count - 1, "./band_loop BANDS%d_$k.TGA CPL.TGA $((k * %d / %d))"
                % (count, size, count)), removes=["CPL.TGA"])},
            [("loop+sync", 1.0)], prepare=cut_bands(size, count)))
    cases.append(Case("process start, 256 runs of --version", {
        "pavola": Command(shell=runs_of(256, "./pavola --version")),
        "base": Command(shell=runs_of(256, "./no_op"))}))
    return cases


# The cases that move what a copy moves, held against the bare loop.
COPY_SHAPED = {"copy", "copy, progress into a file", "negate /N", "red /QR", "green /QG",
               "blue /QB", "difference /D onto a copy", "exact key /T0,0,0 onto a picture",
               "exact key /T0,0,0 into a new picture"}


def make_cases(size, include_peers=True):
    c, b, off = size * 3 // 4, size // 2, size // 8
    region = size // 8
    wide_h = size // 2

    def with_peers(op, commands):
        if include_peers:
            commands.update(peer_commands(op, size))
        return commands

    def new_file(*options, width=size, height=size):
        return pavola("/IIN.TGA", "/OOUT.TGA", "/R", *options,
                      output="OUT.TGA", result=("OUT.TGA", width, height))

    def onto(master, target, *options):
        return pavola("/IIN.TGA", "/O" + target, "/M", *options,
                      restores=[(master, target)],
                      result=(target, size, size))

    cases = [
        Case("copy", with_peers("copy", {
            "pavola": new_file(), "cp": cp("IN.TGA"), "dd": dd("IN.TGA")}),
            [("cp+sync", 1.05)]),
        # Scripts rerun into the same names: the old picture is replaced.
        Case("copy over an existing picture", {
            "pavola": pavola("/IIN.TGA", "/OOLD.TGA", "/R", output="OLD.TGA",
                             restores=[("IN.TGA", "OLD.TGA")],
                             result=("OLD.TGA", size, size)),
            "cp": cp("IN.TGA", over_existing=True),
            "dd": Command(argv=["dd", "if=IN.TGA", "of=DD.TGA", "bs=32760",
                                "status=none"], programs=["dd"],
                          removes=["DD.TGA"], restores=[("IN.TGA", "DD.TGA")])}),
        Case("copy, progress into a file", {
            "pavola": pavola("/IIN.TGA", "/OOUT.TGA", "/R", output="OUT.TGA",
                             stdout_file="PROGRESS.TXT",
                             result=("OUT.TGA", size, size)),
            "cp": cp("IN.TGA"), "dd": dd("IN.TGA")},
            [("cp+sync", 1.05)]),
        Case("crop %dx%d" % (c, c), with_peers("crop", {
            "pavola": new_file("/XI1", "/YI1", "/WI%d" % c, "/HI%d" % c,
                               width=c, height=c),
            "cp": cp("IN.TGA"),
            # dd moves as many bytes as the crop writes.
            "dd": dd("IN.TGA", 18 + c * c * 3)}),
            [("cp+sync", 0.75), ("peer", 2)]),
        Case("negate /N", with_peers("negate", {
            "pavola": new_file("/N"), "cp": cp("IN.TGA")}),
            [("cp+sync", 1.05), ("peer", 2)]),
        Case("red /QR", with_peers("red", {
            "pavola": new_file("/QR"), "cp": cp("IN.TGA")}),
            [("cp+sync", 1.05), ("peer", 2)]),
    ]
    for letter, name in (("G", "green"), ("B", "blue")):
        cases.append(Case("%s /Q%s" % (name, letter), {
            "pavola": new_file("/Q" + letter), "cp": cp("IN.TGA")},
            [("cp+sync", 1.05)]))
    cases += [
        Case("difference /D onto a copy", {
            "pavola": onto("IN.TGA", "DIFF.TGA", "/D"), "cp": cp("IN.TGA")},
            [("cp+sync", 1.05)]),
        Case("exact key /T0,0,0 onto a picture", with_peers("key", {
            "pavola": onto("BACK.TGA", "KEY.TGA", "/T0,0,0"),
            "cp": cp("IN.TGA")}),
            [("cp+sync", 1.05), ("peer", 2)]),
        Case("keyed blend /T0,0,0,1,40", {
            "pavola": onto("BACK.TGA", "BLEND.TGA", "/T0,0,0,1,40"),
            "cp": cp("IN.TGA")},
            [("cp+sync", 1.5)]),
        # Keyed into a new picture: black beneath, as fast as onto a copy.
        Case("exact key /T0,0,0 into a new picture", {
            "pavola": new_file("/T0,0,0"), "cp": cp("IN.TGA"),
            "base": onto("BACK.TGA", "KEY.TGA", "/T0,0,0")},
            [("base", 1.05)]),
        Case("keyed blend /T0,0,0,1,40 into a new picture", {
            "pavola": new_file("/T0,0,0,1,40"), "cp": cp("IN.TGA"),
            "base": onto("BACK.TGA", "BLEND.TGA", "/T0,0,0,1,40")},
            [("base", 1.05)]),
    ]
    for letter, name in (("C", "cyan"), ("M", "magenta"), ("Y", "yellow"),
                         ("K", "black")):
        cases.append(Case("%s /Q%s" % (name, letter), {
            "pavola": new_file("/Q" + letter), "cp": cp("IN.TGA")},
            [("cp+sync", 1.5)]))
    cases += [
        Case("keyed blend, other processors busy", {
            "pavola": onto("BACK.TGA", "BLEND.TGA", "/T0,0,0,1,40"),
            "cp": cp("IN.TGA")}, busy=True),
        Case("cyan /QC, other processors busy", {
            "pavola": new_file("/QC"), "cp": cp("IN.TGA")}, busy=True),
    ]
    cases += [
        Case("merge %dx%d in place" % (b, b), with_peers("merge", {
            "pavola": pavola("/IBAND.TGA", "/OBIG.TGA", "/M",
                             "/XO%d" % (off + 1), "/YO%d" % (off + 1),
                             result=("BIG.TGA", size, size)),
            "cp": cp("BACK.TGA")}),
            [("cp+sync", 0.5), ("peer", 2)]),
        Case("merge of a full-width band %dx%d in place" % (size, size // 4), {
            "pavola": pavola("/IFBAND.TGA", "/OBIG.TGA", "/M",
                             "/YO%d" % (off + 1),
                             result=("BIG.TGA", size, size)),
            "cp": cp("BACK.TGA")},
            [("cp+sync", 0.3)]),
        # A farm's first bands at once into a frame not made yet: one run
        # makes the frame, the others wait for it and merge their bands.
        Case("8 first merges at once into a missing frame", {
            "pavola": first_merges(size, 8), "cp": cp("IN.TGA")}),
        Case("listing /C %dx%d" % (region, region), {
            "pavola": pavola("/IIN.TGA", "/C", "/XI1", "/YI1",
                             "/WI%d" % region, "/HI%d" % region),
            "cp": cp("IN.TGA"),
            "IM": peer("%s IN.TGA -crop %dx%d+0+0 txt:- > /dev/null"
                       % (imagemagick(), region, region), [imagemagick()], [])},
            [("peer", 5)]),
        Case("copy 100x100", {
            "pavola": pavola("/ISMALL.TGA", "/OOUT.TGA", "/R",
                             output="OUT.TGA", result=("OUT.TGA", 100, 100)),
            "cp": cp("SMALL.TGA")},
            rss_role="small"),
        Case("copy 21845x%d" % wide_h, {
            "pavola": pavola("/IWIDE.TGA", "/OOUT.TGA", "/R",
                             output="OUT.TGA",
                             result=("OUT.TGA", 21845, wide_h)),
            "cp": cp("WIDE.TGA"), "dd": dd("WIDE.TGA")},
            [("cp+sync", 1.05)], rss_role="wide"),
    ]
    for case in cases:  # the C loop moves what cp moves
        if "cp" in case.commands:
            case.commands["C loop"] = c_loop(case.commands["cp"].argv[1])
            case.commands["loop+sync"] = bare_loop(case.commands["cp"].argv[1])
        # The copy-shaped cases: at the machine's limit for a durable copy.
        if case.name in COPY_SHAPED:
            case.targets.append(("loop+sync", 1.1))
    # The C loop reads uncompressed pictures without an id or a map: of the
    # kinds, the 32-bit one (the alpha merge's input).
    kinds = kind_cases(size, include_peers, wide_h)
    for case in kinds:
        if case.name == "merge 32-bit alpha onto a picture":
            case.commands["C loop"] = c_loop("ALPHA.TGA")
    cases += kinds
    cases += output_kind_cases(size, include_peers)
    cases += assembly_cases(size)
    for case in cases:  # the durable copy too: pavola syncs what it writes
        if "cp" in case.commands:
            copy = case.commands["cp"]
            case.commands["cp+sync"] = cp_sync(
                copy.argv[1], [(s, "CPS.TGA") for s, _ in copy.restores])
    if not include_peers:
        for case in cases:
            case.commands = {label: cmd for label, cmd in case.commands.items()
                             if not cmd.is_peer}
    return cases
