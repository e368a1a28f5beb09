#!/usr/bin/env python3
"""Writes a UV sphere as a Wavefront OBJ with texture coordinates.

    scripts/sphere-obj.py OUT.obj [--triangles N] [--flat] [--reverse F ...]

--triangles (default 1000000) is reached to within a ring (segments = 2 x
rings); normals are the sphere's own per vertex, or with --flat one per face
from its winding, as a flat-shaded export writes them; --reverse winds face F
(counted from 0) backwards.
"""
import argparse
import math


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--triangles", type=int, default=1000000)
    parser.add_argument("--flat", action="store_true")
    parser.add_argument("--reverse", type=int, action="append", default=[])
    args = parser.parse_args()
    # 2 * segments * (rings - 1) triangles with segments = 2 * rings.
    rings = max(3, int(round(math.sqrt(args.triangles / 4.0))))
    segments = 2 * rings
    lines, points = [], []
    for j in range(rings + 1):
        theta = math.pi * j / rings
        for i in range(segments + 1):
            phi = 2 * math.pi * i / segments
            x, y, z = math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta)
            points.append((x, y, z))
            lines.append("v %.7f %.7f %.7f\n" % (x, y, z))
            if not args.flat:
                lines.append("vn %.7f %.7f %.7f\n" % (x, y, z))
            lines.append("vt %.7f %.7f\n" % (i / segments, 1 - j / rings))
    row = segments + 1
    reverse = set(args.reverse)
    faces = []
    for j in range(rings):
        for i in range(segments):
            a, b = j * row + i + 1, j * row + i + 2
            c, d = a + row, b + row
            if j > 0:
                faces.append((a, c, b))
            if j < rings - 1:
                faces.append((b, c, d))
    for face, (a, b, c) in enumerate(faces):
        n_index = face + 1
        if face in reverse:
            b, c = c, b
        if args.flat:
            p, q, r = points[a - 1], points[b - 1], points[c - 1]
            u = [q[k] - p[k] for k in range(3)]
            v = [r[k] - p[k] for k in range(3)]
            n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
            length = math.sqrt(sum(k * k for k in n)) or 1.0
            lines.append("vn %.7f %.7f %.7f\n" % tuple(k / length for k in n))
            lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d\n" % (a, a, n_index, b, b, n_index, c, c, n_index))
        else:
            lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d\n" % (a, a, a, b, b, b, c, c, c))
    with open(args.out, "w") as f:
        f.writelines(lines)
    print("%s: %d triangles" % (args.out, len(faces)))


if __name__ == "__main__":
    main()
