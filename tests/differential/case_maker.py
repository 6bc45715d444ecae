"""One random case from its seed: the files a run starts with, its command
line (switches grouped or not, some in definition files), and how it runs
(stage threads on or off, a file-size limit, a full standard output).
The same seed always gives the same case; nothing here touches the disk."""

import random
import shlex

import random_pictures as pictures

FLAG_LETTERS = "MPRNZL?"  # switches without a value
SWITCH_CHARS = "/-+"
# Letters the tool does not know, for the unknown-option message; letters a
# later change may claim (A, F) are left out so that they stay meaningful.
UNKNOWN_LETTERS = "KJV:5"
# Names of the input as stored on disk and as typed: exact spellings, no
# extension, another case (found by the case-insensitive lookup), `\` as `/`.
INPUT_NAMES = [("IN.TGA", "IN.TGA"), ("IN.TGA", "IN"), ("in.tga", "in.tga"), ("in.tga", "IN"),
               ("in.tga", "In.Tga"), ("sub/Band.tga", "SUB\\BAND"), ("pic.", "pic."),
               ("FRAME.TGA", "frame")]
OUTPUT_NAMES = [("OUT.TGA", "OUT.TGA"), ("OUT.TGA", "OUT"), ("out.tga", "out"),
                ("out.tga", "OUT.TGA"), ("sub/frame.tga", "sub/FRAME.TGA"), ("DATA.TGA", None)]
DEFINITION_NAMES = ["ARGS.DEF", "args", "Opts.txt", "sub/more.def"]
SEPARATORS = [" ", " ", "\n", "\r\n", "\t", " \n\n ", "\x01", "\xa0"]


class Case:
    """Everything one case runs with."""

    def __init__(self, seed):
        self.seed = seed
        self.files = {}          # relative path: bytes, or ("link", target)
        self.args = []           # the reference's arguments
        self.candidate_args = []  # the same, with any candidate-only switches
        self.threads = True      # stage threads forced on, else held to one processor
        self.file_size_limit = None
        self.stdout_full = False  # standard output on /dev/full
        self.definitions = []    # names of the definition files among the files

    def conditions(self):
        parts = ["threads " + ("on" if self.threads else "off")]
        if self.file_size_limit is not None:
            parts.append("file-size limit %d bytes" % self.file_size_limit)
        if self.stdout_full:
            parts.append("stdout /dev/full")
        return ", ".join(parts)

    def command(self, args=None):
        return " ".join(shlex.quote(a) for a in ["pavola", *(self.args if args is None else args)])


def number(rng, low, high, base, broken=0.04):
    """A position or size typed by the user: mostly within [low, high]
    counted from `base`, sometimes a value that is refused or wraps."""
    if rng.random() < broken:
        return rng.choice(["0", "-3", "65535", "70000", "5X", " 7", "", "+2", str(high + 9)])
    return str(rng.randint(low, max(low, high)) + base)


def fraction(rng):
    return rng.choice(["0", "1", "0.5", "%.3f" % rng.random(), "%.1f" % rng.random(), ".25"])


def key_value(rng, colours):
    if colours and rng.random() < 0.7:
        r, g, b = rng.choice(colours)
    else:
        r, g, b = rng.choice([(0, 0, 0), (255, 255, 255)] +
                             [tuple(rng.randrange(256) for _ in range(3))])
    if rng.random() < 0.1:  # a near colour, for the fading distance
        r = max(0, min(255, r + rng.randint(-6, 6)))
    value = "%d,%d,%d" % (r, g, b)
    pick = rng.random()
    if pick < 0.04:
        return value + rng.choice([",1.5", ",-0.1", ",1,-1", ",x"])
    if pick < 0.3:
        return value
    value += "," + fraction(rng)
    if rng.random() < 0.6:
        value += "," + rng.choice(["0", "1", str(rng.randint(1, 60)), "%.1f" % (rng.random() * 90),
                                   "1000"])
    return value


def colour_switches(rng, colours):
    """/T /U /G /D /Q /N: what a run does to the colours."""
    out = []
    if rng.random() < 0.35:
        for _ in range(rng.choice([1, 1, 1, 2, 3, 5])):
            out.append((rng.choice("TTU"), key_value(rng, colours)))
    if rng.random() < 0.12:
        out.append(("G", rng.choice([fraction(rng)] * 8 + ["1.01", "-0.5", ""])))
    if rng.random() < 0.12:
        out.append(("D", rng.choice(["", "", "0,0,0", "255", "300,-1", "1,2,3,4",
                                     "%d,%d,%d" % tuple(rng.randrange(256) for _ in range(3))])))
    if rng.random() < 0.14:
        out.append(("Q", rng.choice(list("RGBCMYK") + list("rgbcmyk") + ["X", ""])))
    if rng.random() < 0.14:
        out.append(("N", None))
    return out


def picture_size(rng):
    """Mostly small pictures; some taller than a window; some whose rows
    are near or above the transfer sizes (32760 and 262144 bytes)."""
    pick = rng.random()
    if pick < 0.62:
        return rng.randint(1, 40), rng.randint(1, 30)
    if pick < 0.92:
        return rng.randint(60, 1500), rng.randint(10, 250)
    width = rng.choice([5461, 8738, 10919, 10920, 10921, 16383, 21845, 21845, 21846,
                        rng.randint(10000, 21845)])
    return width, rng.randint(1, 12)


def input_picture(rng, width, height):
    pick = rng.random()
    if pick < 0.45:
        picture = pictures.random_picture(rng, width, height, plain=True)
    elif pick < 0.85:
        picture = pictures.random_picture(rng, width, height)
    elif pick < 0.95:
        picture = pictures.band_picture(rng, width, height)
    else:
        picture = pictures.refused_picture(rng, width, height)
    if rng.random() < 0.08:
        picture.data = pictures.cut(rng, picture.data)
    return picture


def existing_output(rng, width, height):
    """The bytes of an output picture that is there before the run, or None."""
    pick = rng.random()
    if pick < 0.45:
        return None
    if pick < 0.82:
        return pictures.random_picture(rng, width, height, plain=True).data
    if pick < 0.86:  # plain pixels after an id field and a colour map
        head = pictures.header(width, height, 2, 24, rng.choice((0x20, 0)), id_length=3,
                               map_type=1, map_length=2, map_bits=24)
        return head + b"ID!" + rng.randbytes(6) + rng.randbytes(width * height * 3)
    if pick < 0.94:
        return pictures.random_picture(rng, width, height).data
    if pick < 0.97:
        return rng.randbytes(rng.randrange(18))
    return pictures.cut(rng, pictures.random_picture(rng, width, height, plain=True).data)


def geometry(rng, case_flags, width, height, out_size, base):
    """/XI /YI /WI /HI and /XO /YO /WO /HO, mostly inside the pictures."""
    out = []
    x = y = 0
    if rng.random() < 0.35:
        x = rng.randrange(width)
        out.append(("X", "I" + number(rng, x, x, base)))
    if rng.random() < 0.35:
        y = rng.randrange(height)
        out.append(("Y", "I" + number(rng, y, y, base)))
    w, h = width - x, height - y
    if rng.random() < 0.3:
        w = rng.randint(1, w)
        out.append(("W", "I" + number(rng, w, w, 0)))
    if rng.random() < 0.3:
        h = rng.randint(1, h)
        out.append(("H", "I" + number(rng, h, h, 0)))
    placed = "M" in case_flags or "P" in case_flags
    ow, oh = out_size
    if placed or rng.random() < 0.15:
        if rng.random() < 0.6:
            out.append(("X", "O" + number(rng, 0, max(0, ow - w), base)))
        if rng.random() < 0.6:
            out.append(("Y", "O" + number(rng, 0, max(0, oh - h), base)))
    if rng.random() < (0.25 if not placed else 0.08):
        widths = [str(ow), str(ow + rng.randint(0, 30))] * 15 + ["21846"]
        out.append(("W", "O" + rng.choice(widths)))
    if rng.random() < (0.25 if not placed else 0.08):
        out.append(("H", "O" + rng.choice([str(oh), str(oh + rng.randint(0, 30))])))
    if rng.random() < 0.02:
        out.append((rng.choice("XYWH"), rng.choice(["A5", "", "Q"])))
    return out


def render_command_line(rng, switches):
    """Switches as arguments: any switch character, any case, values
    attached or in the next argument, flags grouped with what follows.
    Returns units (lists of arguments) and, for each, whether it ends with
    a value-taking letter still open to the next argument."""
    units = []
    i = 0
    while i < len(switches):
        letter, value = switches[i]
        char = rng.choice(SWITCH_CHARS) if rng.random() < 0.3 else "/"
        text = char + letter
        while letter in FLAG_LETTERS and i + 1 < len(switches) and rng.random() < 0.35:
            i += 1
            letter, value = switches[i]
            text += letter
        args = [text + (value or "")]
        open_value = letter not in FLAG_LETTERS and not value
        if value and value[0] not in SWITCH_CHARS and rng.random() < 0.15:
            args = [text, value]
        if rng.random() < 0.15:
            args = [a.lower() for a in args]
        units.append((args, open_value))
        i += 1
    return units


def definition_file(rng, switches):
    """A definition file holding `switches`, one token each, between any
    separators; sometimes words that are skipped, a Ctrl-Z end, no final
    line end."""
    parts = []
    for letter, value in switches:
        if rng.random() < 0.05:
            parts.append(rng.choice(["word", "12", "x.tga"]))
        token = rng.choice(SWITCH_CHARS) + letter + (value or "")
        parts.append(token.lower() if rng.random() < 0.2 else token)
    text = "".join(p + rng.choice(SEPARATORS) for p in parts)
    if rng.random() < 0.3:
        text = text.rstrip()
    if rng.random() < 0.1:
        text += "\x1a/K junk after the end"
    return text.encode("latin-1")


def help_case(rng, case):
    case.args = rng.choice([[], ["/?"], ["-?"], ["--help"], ["--version"], ["/?", "/N"]])


def run_switches(rng, case, shape):
    """The switches of a run, listing or header report, and its files."""
    width, height = picture_size(rng)
    picture = input_picture(rng, width, height)
    stored, typed = rng.choice(INPUT_NAMES)
    case.files[stored] = picture.data
    base = 0 if rng.random() < 0.15 else 1
    switches = [("I", typed)] if rng.random() < 0.97 else []
    if shape == "info":
        switches.insert(0, ("?", None))
        return switches + ([("Z", None)] if base == 0 else [])
    flags = [f for f, p in (("M", 0.35), ("P", 0.12), ("R", 0.15), ("L", 0.12)) if rng.random() < p]
    if "M" in flags and "P" in flags and rng.random() < 0.7:
        flags.remove(rng.choice("MP"))
    if base == 0:
        flags.append("Z")
    out_size = (width, height)
    if "M" in flags and rng.random() < 0.5:
        out_size = (width + rng.randint(0, 40), height + rng.randint(0, 30))
    switches += geometry(rng, flags, width, height, out_size, base)
    switches += [(f, None) for f in flags]
    if shape == "listing":
        if width * height > 3000:  # a short listing: a small clip
            switches += [("W", "I%d" % min(width, 40)), ("H", "I%d" % min(height, 20))]
        switches.append(("C", rng.choice(["", "", "255", "100", "1", "-5", "0", "abc"])))
        if rng.random() < 0.5:
            switches.append(("S", rng.choice(["RGB", "CMYK", "cmyk", "HSV", ""])))
    elif rng.random() < 0.01:
        switches.append(("S", "RGB"))
    switches += colour_switches(rng, picture.colours)
    if rng.random() < 0.02:
        switches.append((rng.choice(UNKNOWN_LETTERS), None))
    stored_out, typed_out = rng.choice(OUTPUT_NAMES)
    if typed_out and rng.random() < 0.98:
        switches.append(("O", typed_out))
    elif rng.random() < 0.1:
        switches.append(("O", typed))  # the input's own name
    old = existing_output(rng, *out_size)
    if old is not None and "M" not in flags and "R" not in flags and rng.random() < 0.8:
        switches.append(("R", None))
    if old is None and stored_out.startswith("sub/") and rng.random() < 0.8:
        case.files["sub/notes.txt"] = b"a file beside the pictures\n"
    if old is not None:
        if rng.random() < 0.04:
            case.files["sub/real.tga"] = old
            case.files[stored_out] = ("link", "sub/real.tga" if "/" not in stored_out
                                      else "real.tga")
        else:
            case.files[stored_out] = old
    case.expected_bytes = 18 + out_size[0] * out_size[1] * 3
    rng.shuffle(switches)
    return switches


def place_switches(rng, case, switches):
    """Some switches into definition files at their place in the order,
    the rest on the command line."""
    units = []
    i = 0
    while i < len(switches):
        count = rng.randint(1, min(3, len(switches) - i))
        if rng.random() < 0.08:
            count = rng.randint(1, len(switches) - i)
            name = rng.choice([n for n in DEFINITION_NAMES if n not in case.files] or ["last.def"])
            case.files[name] = definition_file(rng, switches[i:i + count])
            case.definitions.append(name)
            units.append(([name if rng.random() < 0.8 else name.upper()], False))
        else:
            units += render_command_line(rng, switches[i:i + count])
        i += count
    return units


def make_case(seed, extra_switches=()):
    """The case of `seed` (a text); `extra_switches` (arguments only the candidate
    knows) are each added, at random, to the candidate's command line."""
    rng = random.Random(seed)
    case = Case(seed)
    case.expected_bytes = 1000
    shape = rng.choices(["run", "listing", "info", "help"], [88, 5, 5, 2])[0]
    if shape == "help":
        help_case(rng, case)
        units = [([a], False) for a in case.args]
    else:
        switches = run_switches(rng, case, shape)
        units = place_switches(rng, case, switches)
        if rng.random() < 0.01:
            units.append((["missing.def"], False))
    case.args = [a for unit, _ in units for a in unit]
    # A generator of their own, so that a case is the same case with them.
    pick = random.Random(seed + "/extra")
    places = [0] + [k + 1 for k, (_, open_value) in enumerate(units) if not open_value]
    # Never between a letter and the value it may still take.
    extras = [(pick.choice(places), extra) for extra in extra_switches if pick.random() < 0.5]
    case.candidate_args = []
    for k in range(len(units) + 1):
        case.candidate_args += [extra for place, extra in extras if place == k]
        if k < len(units):
            case.candidate_args += units[k][0]
    case.threads = rng.random() < 0.5
    if shape != "help" and rng.random() < 0.06:
        case.file_size_limit = rng.randrange(case.expected_bytes + 200)
    case.stdout_full = rng.random() < 0.02
    return case
