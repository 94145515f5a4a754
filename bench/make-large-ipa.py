#!/usr/bin/env python3
"""Writes a large synthetic IPA for the unpack-versus-inspect benchmark.

The package looks like a big real app: a 160 MB arm64 executable, 24 embedded frameworks, 6,000 small
images, an asset catalog, 1,200 JSON files and 400 property lists full of URLs, and 40 localisations.
Content is pseudo-random but seeded, so every run writes the same bytes.
"""
import json
import plistlib
import random
import struct
import sys
import zipfile

MB = 1000 * 1000


def blob(rng, size):
    """Half random, half repetitive: compresses roughly like machine code."""
    out = bytearray()
    while len(out) < size:
        chunk = rng.randbytes(4096)
        out += chunk + chunk[: 2048] * 2
    return bytes(out[:size])


def macho(rng, size, dylibs):
    commands = b""
    for name in dylibs:
        raw = name.encode() + b"\0"
        raw += b"\0" * (-(24 + len(raw)) % 8)
        commands += struct.pack("<IIIIII", 0xC, 24 + len(raw), 24, 2, 0x10000, 0x10000) + raw
    commands += struct.pack("<IIIIII", 0x2C, 24, 16384, 16384, 0, 0)
    count = len(dylibs) + 1
    header = struct.pack("<IIIIIIII", 0xFEEDFACF, 0x0100000C, 0, 2, count, len(commands), 0, 0)
    head = header + commands
    return head + blob(rng, size - len(head))


def folder_entries(z, names, mode):
    """Explicit entries for every folder above `names`, with `mode` stored as it is (no type bits),
    as some scripting tools write them."""
    folders = sorted({name[: i + 1] for name in names for i, c in enumerate(name) if c == "/"})
    for folder in folders:
        info = zipfile.ZipInfo(folder)
        info.create_system = 3
        info.external_attr = mode << 16
        z.writestr(info, b"")


class Recorder:
    """Writes entries into the archive, or only records their names (for the folder entries ahead)."""

    def __init__(self, z):
        self.z = z
        self.names = []

    def writestr(self, name, data):
        self.names.append(name)
        if self.z is not None:
            self.z.writestr(name, data)


def write_entries(z, rng, scale=1):
    """`scale` below 1 writes the small variant: the same layout with fewer and smaller files."""
    app = "Payload/Bench.app/"
    n = lambda count: max(1, int(count * scale))
    frameworks = [f"Kit{i:02d}" for i in range(n(24))]
    z.writestr(app + "Info.plist", plistlib.dumps({
        "CFBundleIdentifier": "com.example.bench", "CFBundleName": "Bench",
        "CFBundleShortVersionString": "9.1.0", "CFBundleVersion": "4711", "MinimumOSVersion": "16.0",
        "NSCameraUsageDescription": "camera", "NSLocationWhenInUseUsageDescription": "location",
        "CFBundleURLTypes": [{"CFBundleURLSchemes": ["bench", "fb1234"]}],
    }, fmt=plistlib.FMT_BINARY))
    z.writestr(app + "Bench", macho(rng, n(160 * MB), ["/usr/lib/libSystem.B.dylib", "/usr/lib/swift/libswiftCore.dylib"]
                                    + [f"@rpath/{f}.framework/{f}" for f in frameworks]))
    for f in frameworks:
        base = f"{app}Frameworks/{f}.framework/"
        z.writestr(base + f, macho(rng, n(3 * MB), ["/usr/lib/libSystem.B.dylib"]))
        z.writestr(base + "Info.plist", plistlib.dumps({"CFBundleIdentifier": f"com.example.{f.lower()}"}))
    z.writestr(app + "Assets.car", blob(rng, n(24 * MB)))
    for i in range(n(6000)):
        z.writestr(f"{app}Images/img{i:05d}@2x.png", b"\x89PNG\r\n\x1a\n" + rng.randbytes(rng.randint(2000, 14000)))
    for i in range(n(1200)):
        doc = {"id": i, "endpoints": [f"https://api{i % 97}.example{i % 13}.com/v{i % 5}/items?page={j}" for j in range(8)],
               "text": "lorem ipsum " * 60}
        z.writestr(f"{app}Data/feed{i:04d}.json", json.dumps(doc))
    for i in range(n(400)):
        z.writestr(f"{app}Config/settings{i:03d}.plist", plistlib.dumps({
            "server": f"https://cfg{i}.example.net/config.json", "mirrors": [f"http://m{k}.example.org/{i}" for k in range(6)],
            "flags": {f"flag{k}": bool(k % 2) for k in range(40)}}, fmt=plistlib.FMT_BINARY if i % 2 else plistlib.FMT_XML))
    for lang in [f"l{i:02d}" for i in range(n(40))]:
        z.writestr(f"{app}{lang}.lproj/Localizable.strings", "".join(f'"key{k}" = "value {k}";\n' for k in range(300)))
    # A 1 MB text file for the browser benchmark.
    z.writestr(app + "Licenses.txt", "".join(f"Component {k}: permission is hereby granted, free of charge.\n"
                                            for k in range(17500))[:1000000])


def main(path, folder_mode=None, scale=1):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        if folder_mode is not None:
            names = Recorder(None)
            write_entries(names, random.Random(20261213))
            folder_entries(z, names.names, folder_mode)
        write_entries(z, random.Random(20261213), scale)


if __name__ == "__main__":
    # make-large-ipa.py OUT.ipa [--folder-mode 0600 | --small]
    mode = int(sys.argv[3], 8) if len(sys.argv) > 3 and sys.argv[2] == "--folder-mode" else None
    # The small variant (a hundredth: a 1.6 MB executable, 60 images, …) for batch runs of many copies.
    main(sys.argv[1], mode, 0.01 if sys.argv[2:3] == ["--small"] else 1)
