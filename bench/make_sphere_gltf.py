#!/usr/bin/env python3
"""Writes a UV sphere as a binary glTF file (.glb) for the mesh-reading
benchmarks: by default about a million triangles, with POSITION, NORMAL and
TEXCOORD_0 per vertex and 32-bit indices, in one primitive or split into
bands of rings, one primitive each (each band with its own vertices), so that
both one large primitive and many smaller ones can be timed.

Usage: bench/make_sphere_gltf.py OUT.glb [--triangles N] [--primitives P]
"""
import argparse
import array
import json
import math
import struct


def band(stacks, slices, first, last):
    """Rings first .. last (0 is the north pole's ring of one point per slice,
    stacks the south pole's), as positions, normals, texture coordinates and
    the triangles between consecutive rings."""
    pos, nrm, uv, idx = array.array("f"), array.array("f"), array.array("f"), array.array("I")
    for i in range(first, last + 1):
        theta = math.pi * i / stacks
        st, ct = math.sin(theta), math.cos(theta)
        for j in range(slices + 1):
            phi = 2 * math.pi * j / slices
            x, y, z = st * math.cos(phi), ct, st * math.sin(phi)
            pos.extend((x, y, z))
            nrm.extend((x, y, z))
            uv.extend((j / slices, i / stacks))
    row = slices + 1
    for i in range(last - first):
        for j in range(slices):
            a, b = i * row + j, i * row + j + 1
            c, d = a + row, b + row
            if first + i > 0:
                idx.extend((a, b, d))
            if first + i + 1 < stacks:
                idx.extend((a, d, c))
    return pos, nrm, uv, idx


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--triangles", type=int, default=1_000_000)
    parser.add_argument("--primitives", type=int, default=1)
    args = parser.parse_args()

    # 2 * slices * (stacks - 1) triangles, with twice as many slices as stacks.
    stacks = max(2, round(math.sqrt(args.triangles / 4)) + 1)
    slices = max(3, round(args.triangles / (2 * (stacks - 1))))
    parts = max(1, min(args.primitives, stacks))
    blob = bytearray()
    views, accessors, primitives = [], [], []

    def add(data, target, kind, components, lo=None, hi=None):
        while len(blob) % 4:
            blob.append(0)
        raw = data.tobytes()
        views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(raw), "target": target})
        blob.extend(raw)
        accessor = {"bufferView": len(views) - 1, "componentType": 5125 if data.typecode == "I" else 5126,
                    "count": len(data) // components, "type": kind}
        if lo is not None:
            accessor["min"], accessor["max"] = lo, hi
        accessors.append(accessor)
        return len(accessors) - 1

    for p in range(parts):
        first, last = stacks * p // parts, stacks * (p + 1) // parts
        pos, nrm, uv, idx = band(stacks, slices, first, last)
        ys = pos[1::3]
        primitives.append({
            "attributes": {
                "POSITION": add(pos, 34962, "VEC3", 3, [-1.0, min(ys), -1.0], [1.0, max(ys), 1.0]),
                "NORMAL": add(nrm, 34962, "VEC3", 3),
                "TEXCOORD_0": add(uv, 34962, "VEC2", 2),
            },
            "indices": add(idx, 34963, "SCALAR", 1),
            "mode": 4,
        })
    doc = {
        "asset": {"version": "2.0", "generator": "bench/make_sphere_gltf.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": primitives}],
        "buffers": [{"byteLength": len(blob)}],
        "bufferViews": views,
        "accessors": accessors,
    }
    text = json.dumps(doc, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    while len(blob) % 4:
        blob.append(0)
    with open(args.out, "wb") as f:
        f.write(struct.pack("<4sII", b"glTF", 2, 12 + 8 + len(text) + 8 + len(blob)))
        f.write(struct.pack("<I4s", len(text), b"JSON") + text)
        f.write(struct.pack("<I4s", len(blob), b"BIN\0") + bytes(blob))


if __name__ == "__main__":
    main()
