#!/usr/bin/env python3
"""Writes a UV sphere as a Wavefront OBJ with normals and texture coordinates.

    scripts/sphere-obj.py OUT.obj [TRIANGLES]

TRIANGLES (default 1000000) is reached to within a ring: segments = 2 x rings.
"""
import math
import sys


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip())
    out = sys.argv[1]
    target = int(sys.argv[2]) if len(sys.argv) == 3 else 1000000
    # 2 * segments * (rings - 1) triangles with segments = 2 * rings.
    rings = max(3, int(round(math.sqrt(target / 4.0))))
    segments = 2 * rings
    lines = []
    for j in range(rings + 1):
        theta = math.pi * j / rings
        for i in range(segments + 1):
            phi = 2 * math.pi * i / segments
            x, y, z = math.sin(theta) * math.cos(phi), math.sin(theta) * math.sin(phi), math.cos(theta)
            lines.append("v %.7f %.7f %.7f\n" % (x, y, z))
            lines.append("vn %.7f %.7f %.7f\n" % (x, y, z))
            lines.append("vt %.7f %.7f\n" % (i / segments, 1 - j / rings))
    row = segments + 1
    count = 0
    for j in range(rings):
        for i in range(segments):
            a, b = j * row + i + 1, j * row + i + 2
            c, d = a + row, b + row
            if j > 0:
                lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d\n" % (a, a, a, c, c, c, b, b, b))
                count += 1
            if j < rings - 1:
                lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d\n" % (b, b, b, c, c, c, d, d, d))
                count += 1
    with open(out, "w") as f:
        f.writelines(lines)
    print("%s: %d triangles" % (out, count))


if __name__ == "__main__":
    main()
