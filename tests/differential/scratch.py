"""A case's scratch directory: its files written, and what a run left in it
taken down and compared. A temporary the tool leaves (.NAME.pavola-XXXXXX)
has a random suffix, so it is compared under the name .NAME.pavola-*."""

import os
import re
import stat

TEMPORARY = re.compile(r"^(\..*\.pavola-)[A-Za-z0-9]{6}$")


def write_files(directory, files):
    """`files`: relative path -> bytes, or ("link", target) for a symbolic link."""
    os.makedirs(directory, exist_ok=True)
    for name, data in sorted(files.items()):
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, tuple):
            os.symlink(data[1], path)
        else:
            with open(path, "wb") as f:
                f.write(data)


def snapshot(directory):
    """relative path -> (kind, permission bits, bytes or link target)."""
    found = {}
    for top, dirs, names in os.walk(directory):
        dirs.sort()
        for name in sorted(dirs + names):
            path = os.path.join(top, name)
            relative = os.path.relpath(path, directory)
            shown = os.path.join(os.path.dirname(relative),
                                 TEMPORARY.sub(r"\1*", os.path.basename(relative)))
            info = os.lstat(path)
            mode = stat.S_IMODE(info.st_mode)
            if stat.S_ISLNK(info.st_mode):
                entry = ("link", mode, os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                entry = ("directory", mode, b"")
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    entry = ("file", mode, f.read())
            else:
                entry = ("other", mode, b"")
            if shown in found:  # two temporaries of one picture
                shown += " (again)"
            found[shown] = entry
    return found


def compare_snapshots(reference, candidate, byte_difference):
    """One line for each file that differs in presence, kind, permissions
    or bytes."""
    lines = []
    for name in sorted(set(reference) | set(candidate)):
        a, b = reference.get(name), candidate.get(name)
        if a is None or b is None:
            lines.append("file %s: only the %s left it" % (name, "candidate" if a is None
                                                           else "reference"))
        elif a[0] != b[0]:
            lines.append("file %s: a %s in the reference, a %s in the candidate"
                         % (name, a[0], b[0]))
        elif a[1] != b[1]:
            lines.append("file %s: permissions %o in the reference, %o in the candidate"
                         % (name, a[1], b[1]))
        elif a[2] != b[2]:
            lines.append("file %s: %s" % (name, byte_difference(a[2], b[2])))
    return lines
