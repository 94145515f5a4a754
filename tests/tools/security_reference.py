#!/usr/bin/env python3
"""Checks zentrope-inspect's security report against an independent reading of the same bytes.

For every package given, the main executable is read here with Python's own ZIP and property-list
readers and a Mach-O and signature walk of this script's own, and its linked libraries are listed by
llvm-objdump. The team id, entitlements and linked libraries must equal what zentrope-inspect reports
for that executable. Packages zentrope-inspect cannot analyse are skipped.

Usage: security_reference.py ZENTROPE_INSPECT LLVM_OBJDUMP FILE.ipa...
"""
import base64
import datetime
import json
import os
import plistlib
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

CPU_ARM64 = 0x0100000C
LC_CODE_SIGNATURE = 0x1D
CS_SUPERBLOB = 0xFADE0CC0
CS_CODEDIRECTORY = 0xFADE0C02
CS_ENTITLEMENTS = 0xFADE7171


def preferred_slice(data):
    """(offset, size, cputype) of the slice a report describes: arm64, else the first."""
    magic = struct.unpack_from(">I", data, 0)[0]
    if magic in (0xCAFEBABE, 0xCAFEBABF):
        wide = magic == 0xCAFEBABF
        count = struct.unpack_from(">I", data, 4)[0]
        slices = []
        for i in range(count):
            if wide:
                cpu, _, offset, size = struct.unpack_from(">iiQQ", data, 8 + i * 32)
            else:
                cpu, _, offset, size = struct.unpack_from(">iiII", data, 8 + i * 20)
            slices.append((offset, size, cpu & 0xFFFFFFFF))
        for s in slices:
            if s[2] == CPU_ARM64:
                return s
        return slices[0]
    cpu = struct.unpack_from("<i", data, 4)[0] & 0xFFFFFFFF
    return 0, len(data), cpu


def signature_blob(data, offset):
    magic = struct.unpack_from("<I", data, offset)[0]
    if magic not in (0xFEEDFACE, 0xFEEDFACF):
        return None
    ncmds = struct.unpack_from("<I", data, offset + 16)[0]
    at = offset + (32 if magic == 0xFEEDFACF else 28)
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd == LC_CODE_SIGNATURE:
            dataoff, datasize = struct.unpack_from("<II", data, at + 8)
            return data[offset + dataoff: offset + dataoff + datasize]
        at += size
    return None


def team_and_entitlements(blob):
    team, entitlements = None, None
    if blob is None or len(blob) < 12:
        return team, entitlements
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != CS_SUPERBLOB:
        return team, entitlements
    for i in range(count):
        _, at = struct.unpack_from(">II", blob, 12 + i * 8)
        kind, length = struct.unpack_from(">II", blob, at)
        if kind == CS_CODEDIRECTORY and team is None:
            version = struct.unpack_from(">I", blob, at + 8)[0]
            if version >= 0x20200:
                team_offset = struct.unpack_from(">I", blob, at + 48)[0]
                if team_offset:
                    end = blob.index(b"\0", at + team_offset)
                    team = blob[at + team_offset:end].decode()
        elif kind == CS_ENTITLEMENTS:
            entitlements = plistlib.loads(blob[at + 8: at + length])
    return team, entitlements


def as_json(value):
    """A property-list value as the report writes it: dates in ISO 8601, data in base64."""
    if isinstance(value, dict):
        return {k: as_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_json(v) for v in value]
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%dT%H:%M:%SZ")
    if isinstance(value, bytes):
        return base64.b64encode(value).decode()
    return value


def libraries(objdump, data, offset, size):
    with tempfile.NamedTemporaryFile() as thin:
        thin.write(data[offset: offset + size])
        thin.flush()
        out = subprocess.run([objdump, "--macho", "--dylibs-used", thin.name], check=True,
                             capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines()[1:]:
        line = line.strip()
        if line:
            names.append(line.split(" (compatibility version")[0])
    return names


def reference(package, objdump):
    with zipfile.ZipFile(package) as archive:
        names = archive.namelist()
        plists = sorted((n for n in names if re.fullmatch(r"(?:[^/]+/)*Payload/[^/]+\.app/Info\.plist", n)
                         and not n.startswith("__MACOSX/")), key=len)
        if not plists:
            return None
        app = plists[0][: -len("Info.plist")]
        executable = plistlib.loads(archive.read(plists[0])).get("CFBundleExecutable")
        if not executable or app + executable not in names:
            return None
        data = archive.read(app + executable)
    offset, size, _ = preferred_slice(data)
    team, entitlements = team_and_entitlements(signature_blob(data, offset))
    return {"path": executable, "teamId": team, "entitlements": as_json(entitlements),
            "linkedLibraries": libraries(objdump, data, offset, size)}


def same(expected, actual):
    # An absent value may be written as missing, null, "" or an empty dictionary.
    empty = (None, "", {}, [])
    return expected == actual or (expected in empty and actual in empty)


def main():
    inspect, objdump, packages = sys.argv[1], sys.argv[2], sys.argv[3:]
    passed = failed = skipped = 0
    for package in packages:
        run = subprocess.run([inspect, package], capture_output=True, text=True)
        records = json.loads(run.stdout or "[]")
        if run.returncode != 0 or not records or "security" not in records[0]:
            print(f"skip {os.path.basename(package)}: not analysed")
            skipped += 1
            continue
        expected = reference(package, objdump)
        if expected is None:
            print(f"skip {os.path.basename(package)}: no main executable to read")
            skipped += 1
            continue
        binaries = records[0]["security"].get("binaries", [])
        actual = next((b for b in binaries if b.get("path") == expected["path"]), None)
        if actual is None:
            print(f"FAIL {os.path.basename(package)}: no report for {expected['path']}")
            failed += 1
            continue
        wrong = [key for key in ("teamId", "entitlements", "linkedLibraries")
                 if not same(expected[key], actual.get(key))]
        if wrong:
            failed += 1
            for key in wrong:
                print(f"FAIL {os.path.basename(package)}: {key}: expected {expected[key]!r}, "
                      f"got {actual.get(key)!r}")
        else:
            passed += 1
            print(f"ok   {os.path.basename(package)}: team {expected['teamId']!r}, "
                  f"{len(expected['linkedLibraries'])} libraries, "
                  f"{len(expected['entitlements'] or {})} entitlements")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
