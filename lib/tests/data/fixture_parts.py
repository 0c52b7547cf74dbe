#!/usr/bin/env python3
"""Parts of the image fixtures that no packaged tool writes: gradient pictures (PPM, for cjpeg),
Nikon and Canon maker-note blocks (for exiftool's MakerNotes tag) and TIFF-based raw-like files
that carry an RGB strip, JPEG previews in sub-IFDs, an Exif IFD and a maker note.
Used by make-fixtures.sh; writes to standard output or to the named file."""
import struct
import sys


def ppm(width, height):
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes((x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), 128))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)


class Ifd:
    """One IFD at a known position; values longer than 4 bytes follow the entries."""

    TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 7: 1}

    def __init__(self, order):
        self.order = order
        self.entries = []

    def add(self, tag, type_, values):
        if type_ == 2:
            data = values.encode() + b"\0"
            count = len(data)
        elif type_ == 7:
            data = bytes(values)
            count = len(data)
        else:
            values = values if isinstance(values, list) else [values]
            data = b"".join(struct.pack(self.order + {3: "H", 4: "I"}[type_], v) for v in values)
            count = len(values)
        self.entries.append((tag, type_, count, data))
        return self

    def size(self):
        return 2 + 12 * len(self.entries) + 4 + sum((len(d) + 1) & ~1 for _, _, _, d in self.entries if len(d) > 4)

    def build(self, position, next_ifd=0):
        out = struct.pack(self.order + "H", len(self.entries))
        extra = b""
        data_at = position + 2 + 12 * len(self.entries) + 4
        for tag, type_, count, data in sorted(self.entries):
            if len(data) <= 4:
                out += struct.pack(self.order + "HHI", tag, type_, count) + data.ljust(4, b"\0")
            else:
                out += struct.pack(self.order + "HHII", tag, type_, count, data_at + len(extra))
                extra += data + (b"\0" if len(data) % 2 else b"")
        return out + struct.pack(self.order + "I", next_ifd) + extra


def nikon_note(serial, shutter_count):
    ifd = Ifd(">").add(0x0001, 7, b"0211").add(0x001D, 2, serial).add(0x00A7, 4, shutter_count)
    return b"Nikon\0\x02\x10\0\0" + b"MM\0\x2a" + struct.pack(">I", 8) + ifd.build(8)


def canon_note(base, order, serial, model_offset, info_size, shutter_count):
    """A Canon maker-note IFD placed at base in its TIFF stream (offsets count from the header)."""
    info = bytearray(info_size)
    struct.pack_into(order + "I", info, model_offset, shutter_count)
    ifd = Ifd(order).add(0x000C, 4, serial).add(0x000D, 7, info)
    return ifd.build(base)


def raw_like(order, layout):
    """A TIFF file: IFD0 (with an RGB strip when layout has "strip"), one sub-IFD per JPEG preview
    (tags 513/514, or a JPEG strip for names ending "-strip"), an Exif IFD (with a pixel size when
    layout has "pixels") holding the maker note, then the picture data."""
    pictures = [(name, open(path, "rb").read()) for name, path in layout["jpegs"]]
    if "strip" in layout:
        width, height = layout["strip"]
        pictures.append(("strip", ppm(width, height).split(b"\n", 3)[3]))

    def ifds(at):
        """The IFDs in file order, given the positions of everything (zeros to learn sizes)."""
        ifd0 = Ifd(order).add(271, 2, layout["make"]).add(272, 2, layout["model"])
        if "strip" in layout:
            width, height = layout["strip"]
            ifd0.add(254, 4, 1).add(256, 3, width).add(257, 3, height).add(258, 3, [8, 8, 8])
            ifd0.add(259, 3, 1).add(262, 3, 2).add(273, 4, at["strip"]).add(277, 3, 3)
            ifd0.add(278, 3, height).add(279, 4, width * height * 3)
        subs = [at["sub" + str(i)] for i in range(len(layout["jpegs"]))]
        ifd0.add(330, 4, subs if len(subs) > 1 else subs[0]).add(34665, 4, at["exif"])
        result = [("ifd0", ifd0)]
        for i, (name, data) in enumerate(pictures[: len(layout["jpegs"])]):
            sub = Ifd(order).add(254, 4, 1)
            if name.endswith("-strip"):
                sub.add(259, 3, 7).add(262, 3, 6).add(273, 4, at[name]).add(279, 4, len(data))
            else:
                sub.add(259, 3, 6).add(513, 4, at[name]).add(514, 4, len(data))
            result.append(("sub" + str(i), sub))
        exif = Ifd(order)
        if "pixels" in layout:
            exif.add(40962, 4, layout["pixels"][0]).add(40963, 4, layout["pixels"][1])
        if layout["note_kind"] == "nikon":
            note = open(layout["note"], "rb").read()
        else:
            # The Canon note sits right after the Exif IFD's entries; its offsets count from the header.
            note = canon_note(at["exif"] + 2 + 12 * (len(exif.entries) + 1) + 4, order, *layout["canon"])
        exif.add(37500, 7, note)
        result.append(("exif", exif))
        return result

    at = {}
    for _ in range(2):
        position = 8
        for name, ifd in ifds(at or {k: 0 for k in ["strip", "exif"] + [n for n, _ in pictures] +
                                     ["sub" + str(i) for i in range(len(layout["jpegs"]))]}):
            at[name] = position
            position += ifd.size()
        for name, data in pictures:
            at[name] = position
            position += (len(data) + 1) & ~1
    out = (b"II" if order == "<" else b"MM") + struct.pack(order + "HI", 42, 8)
    for name, ifd in ifds(at):
        assert len(out) == at[name]
        out += ifd.build(at[name])
    for name, data in pictures:
        assert len(out) == at[name]
        out += data + (b"\0" if len(data) % 2 else b"")
    return out


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "ppm":
        sys.stdout.buffer.write(ppm(int(args[0]), int(args[1])))
    elif command == "nikon-note":
        sys.stdout.buffer.write(nikon_note(args[0], int(args[1])))
    elif command == "canon-note":
        base, serial, offset, size, count = (int(a) for a in args[:5])
        sys.stdout.buffer.write(canon_note(base, ">", serial, offset, size, count))
    elif command == "raw-nikon":
        out, thumb, preview, full, note = args
        layout = {"make": "NIKON CORPORATION", "model": "NIKON Z 6", "strip": (80, 60),
                  "jpegs": [("thumb", thumb), ("preview", preview), ("full-strip", full)],
                  "note_kind": "nikon", "note": note}
        open(out, "wb").write(raw_like(">", layout))
    elif command == "raw-canon":
        out, thumb = args
        layout = {"make": "Canon", "model": "Canon EOS R7", "jpegs": [("thumb", thumb)],
                  "pixels": (6000, 4000), "note_kind": "canon", "canon": (2130706433, 3219, 4608, 73100)}
        open(out, "wb").write(raw_like("<", layout))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
