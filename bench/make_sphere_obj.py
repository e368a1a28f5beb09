#!/usr/bin/env python3
"""Writes a UV sphere as a Wavefront OBJ file for the mesh-reading and render
benchmarks: by default about a million triangles, with positions, normals and
texture coordinates on every corner ("f v/vt/vn"). The texture coordinates
are a latitude-longitude unwrap that overlaps nowhere: the seam column is
written twice (u = 0 and u = 1) and each pole triangle has its own pole
point, so a bake of the sphere covers every texel at most once.

Usage: bench/make_sphere_obj.py OUT.obj [--triangles N] [--plain] [--flat] [--bumps A] [--uv-scale K] [--reverse F ...]
  --plain     positions and faces only (no vn, no vt)
  --bumps A   with --plain: the radius varies by up to A in a pattern of bumps
              (1 + A sin 8 theta cos 12 phi), a detailed source for projection bakes
  --uv-scale K texture coordinates times K: the unwrap spans K x K UDIM tiles
  --flat      one normal per face from its winding, as a flat-shaded export writes them
  --reverse F winds face F (counted from 0 in file order) backwards
"""
import argparse
import math


class Lines:
    """Lines written to a file as they come, in blocks, so that a sphere of
    tens of millions of triangles is never held whole in memory."""

    def __init__(self, f):
        self.f, self.block = f, []

    def append(self, line):
        self.block.append(line)
        if len(self.block) >= 65536:
            self.flush()

    def __iadd__(self, lines):
        for line in lines:
            self.append(line)
        return self

    def flush(self):
        if self.block:
            self.f.write("\n".join(self.block) + "\n")
            self.block = []


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--triangles", type=int, default=1_000_000)
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--flat", action="store_true")
    parser.add_argument("--bumps", type=float, default=0.0)
    parser.add_argument("--uv-scale", type=int, default=1)
    parser.add_argument("--reverse", type=int, action="append", default=[])
    args = parser.parse_args()
    if args.bumps and not args.plain:
        parser.error("--bumps goes with --plain (the reader computes the bumps' normals)")

    # 2 * slices * (stacks - 1) triangles, with twice as many slices as stacks.
    stacks = max(2, round(math.sqrt(args.triangles / 4)) + 1)
    slices = max(3, round(args.triangles / (2 * (stacks - 1))))
    with open(args.out, "w") as f:
        lines = Lines(f)
        write(args, stacks, slices, lines)
        lines.flush()


def write(args, stacks, slices, lines):
    points = []  # kept for --flat's face normals only
    lines.append("# UV sphere: %d stacks, %d slices, %d triangles" % (stacks, slices, 2 * slices * (stacks - 1)))
    # Rings 1 .. stacks-1 of `slices` vertices, then the two poles.
    for i in range(1, stacks):
        theta = math.pi * i / stacks
        for j in range(slices):
            phi = 2 * math.pi * j / slices
            r = 1 + args.bumps * math.sin(8 * theta) * math.cos(12 * phi)
            x, y, z = r * math.sin(theta) * math.cos(phi), r * math.cos(theta), r * math.sin(theta) * math.sin(phi)
            if args.flat:
                points.append((x, y, z))
            lines.append("v %.6f %.6f %.6f" % (x, y, z))
            if not args.plain and not args.flat:
                lines.append("vn %.6f %.6f %.6f" % (x, y, z))
    points += [(0, 1, 0), (0, -1, 0)]
    lines += ["v 0 1 0", "v 0 -1 0"]
    if not args.plain and not args.flat:
        lines += ["vn 0 1 0", "vn 0 -1 0"]
        k = args.uv_scale
        # Rings 1 .. stacks-1 of slices + 1 points (u = 0 .. 1), then a
        # point per slice at each pole, in the middle of its slice.
        for i in range(1, stacks):
            for j in range(slices + 1):
                lines.append("vt %.6f %.6f" % (k * j / slices, k * (1 - i / stacks)))
        for v in (1, 0):
            for j in range(slices):
                lines.append("vt %.6f %d" % (k * (j + 0.5) / slices, k * v))
    top = (stacks - 1) * slices + 1
    bottom = top + 1

    def ring(i, j):  # 1-based index of ring i (1 ..), slice j
        return (i - 1) * slices + (j % slices) + 1

    # The texture point of each position corner: slice j of ring i keeps
    # j + 1 = slices on the seam's far side; the poles take their slice's.
    def uv(i, j):
        return (i - 1) * (slices + 1) + j + 1

    def pole_uv(v_index, j):
        return (stacks - 1) * (slices + 1) + v_index * slices + j + 1

    faces = 0

    def face(*corners, uvs=None):
        nonlocal faces
        if faces in args.reverse:
            corners = corners[::-1]
            uvs = uvs[::-1] if uvs else uvs
        faces += 1
        if args.plain:
            return "f " + " ".join(str(c) for c in corners)
        if args.flat:
            # The face's own normal, then the face with it at every corner
            # (no texture coordinates).
            p, q, r = (points[c - 1] for c in corners)
            u = [q[k] - p[k] for k in range(3)]
            v = [r[k] - p[k] for k in range(3)]
            n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
            length = math.sqrt(sum(k * k for k in n)) or 1.0
            return "vn %.6f %.6f %.6f\nf %s" % (n[0] / length, n[1] / length, n[2] / length,
                                                 " ".join("%d//%d" % (c, faces) for c in corners))
        return "f " + " ".join("%d/%d/%d" % (c, t, c) for c, t in zip(corners, uvs))

    for j in range(slices):
        lines.append(face(top, ring(1, j + 1), ring(1, j), uvs=(pole_uv(0, j), uv(1, j + 1), uv(1, j))))
    for i in range(1, stacks - 1):
        for j in range(slices):
            a, b, c, d = ring(i, j), ring(i, j + 1), ring(i + 1, j + 1), ring(i + 1, j)
            ta, tb, tc, td = uv(i, j), uv(i, j + 1), uv(i + 1, j + 1), uv(i + 1, j)
            lines.append(face(a, b, c, uvs=(ta, tb, tc)))
            lines.append(face(a, c, d, uvs=(ta, tc, td)))
    for j in range(slices):
        lines.append(face(bottom, ring(stacks - 1, j), ring(stacks - 1, j + 1),
                          uvs=(pole_uv(1, j), uv(stacks - 1, j), uv(stacks - 1, j + 1))))


if __name__ == "__main__":
    main()
