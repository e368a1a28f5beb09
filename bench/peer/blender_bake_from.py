# The peer's side of the projection-bake comparison: imports a detailed
# source mesh and a coarse target mesh from OBJ files as they stand (no axis
# change, so object data equals the files' coordinates), bakes the source's
# normals onto the target's UVs with Cycles' selected-to-active bake on the
# CPU (one sample), and writes the image to a 32-bit float RGBA OpenEXR file.
#
#   blender -b --factory-startup --python blender_bake_from.py -- \
#       SOURCE.obj TARGET.obj OUT.exr SIZE object|tangent RAY_DISTANCE PADDING
#
# Rays: Blender starts each ray at the target pushed out by cage_extrusion
# and runs it inward for max_ray_distance; cage_extrusion = RAY_DISTANCE and
# max_ray_distance = 2 * RAY_DISTANCE search the band from RAY_DISTANCE
# outside the target to RAY_DISTANCE inside it. The margin is PADDING texels,
# extended outward from each island. The image starts as (0, 0, 0, 0) and
# is not cleared (a clear would set alpha 1 everywhere), so the texels the
# bake leaves alone keep alpha 0. Blender's image rows run from v = 0 up;
# its EXR holds them from the top (v = 1) down, as velquin-preview writes an
# OBJ target's bake, and both encode a normal as 0.5 + 0.5 n with x, y, z in
# red, green, blue.
import sys
import time

import bpy


def import_obj(path):
    bpy.ops.object.select_all(action="DESELECT")
    bpy.ops.wm.obj_import(filepath=path, forward_axis="Y", up_axis="Z")
    objects = list(bpy.context.selected_objects)
    if len(objects) != 1:
        raise SystemExit("blender_bake_from.py: %s gave %d objects, not one" % (path, len(objects)))
    obj = objects[0]
    # Smooth shading: normals interpolated across faces, as velquin-preview
    # shades a mesh with vertex normals.
    obj.data.polygons.foreach_set("use_smooth", [True] * len(obj.data.polygons))
    return obj


def main(argv):
    source_path, target_path, out, size, space, ray_distance, padding = argv
    size, ray_distance, padding = int(size), float(ray_distance), int(padding)
    started = time.perf_counter()
    scene = bpy.context.scene
    for obj in list(scene.objects):
        bpy.data.objects.remove(obj, do_unlink=True)

    source = import_obj(source_path)
    target = import_obj(target_path)
    # The target keeps Blender's own smooth vertex normals rather than the
    # file's as custom split normals: with custom normals on the active
    # object, Blender's tangent-space bake turns the result by 1.6 to 2.3
    # degrees (its tangent frame and its normal disagree). For a smooth mesh
    # whose file normals are its vertex normals (the benchmark's spheres) the
    # two agree to well under a tenth of a degree.
    bpy.context.view_layer.objects.active = target
    bpy.ops.mesh.customdata_custom_splitnormals_clear()
    imported = time.perf_counter()

    image = bpy.data.images.new("bake", width=size, height=size, alpha=True, float_buffer=True)
    image.generated_color = (0.0, 0.0, 0.0, 0.0)
    image.colorspace_settings.name = "Non-Color"
    material = bpy.data.materials.new("bake")
    material.use_nodes = True
    node = material.node_tree.nodes.new("ShaderNodeTexImage")
    node.image = image
    material.node_tree.nodes.active = node
    target.data.materials.clear()
    target.data.materials.append(material)

    bpy.ops.object.select_all(action="DESELECT")
    source.select_set(True)
    target.select_set(True)
    bpy.context.view_layer.objects.active = target

    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 1
    scene.cycles.use_adaptive_sampling = False
    scene.cycles.use_denoising = False
    bpy.ops.object.bake(type="NORMAL", normal_space=space.upper(), normal_r="POS_X", normal_g="POS_Y",
                        normal_b="POS_Z", use_selected_to_active=True, use_cage=False,
                        cage_extrusion=ray_distance, max_ray_distance=2.0 * ray_distance, margin=padding,
                        margin_type="EXTEND", use_clear=False, target="IMAGE_TEXTURES", save_mode="INTERNAL")
    baked = time.perf_counter()

    scene.view_settings.view_transform = "Standard"
    settings = scene.render.image_settings
    settings.file_format = "OPEN_EXR"
    settings.color_mode = "RGBA"
    settings.color_depth = "32"
    settings.exr_codec = "ZIP"
    image.save_render(out, scene=scene)
    saved = time.perf_counter()
    print("blender_bake_from: import %.3f s, bake %.3f s, save %.3f s" %
          (imported - started, baked - imported, saved - baked))


main(sys.argv[sys.argv.index("--") + 1:])
