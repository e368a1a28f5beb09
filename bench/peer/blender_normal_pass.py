# The peer renderer's side of the whole-run comparison: imports an OBJ as it
# stands (no axis change), looks at it with the camera velquin-preview frames
# it with, renders one sample per pixel with Cycles on the CPU, denoising
# off, and writes the normal pass (with the default passes) to a 32-bit ZIP
# OpenEXR file.
#
#   blender -b --factory-startup --python blender_normal_pass.py -- \
#       MESH.obj OUT.exr WIDTH HEIGHT X,Y,Z,TX,TY,TZ FOV_DEGREES
import math
import sys

import bpy
from mathutils import Matrix, Vector


def camera_matrix(position, target, up):
    # The same frame as velquin-preview's camera: it looks down its own -z,
    # +y up, +x to the right.
    back = (position - target).normalized()
    right = up.cross(back)
    if right.length_squared == 0.0:
        right = Vector((0.0, 1.0, 0.0)).cross(back)
    right.normalize()
    true_up = back.cross(right).normalized()
    m = Matrix.Identity(4)
    for row in range(3):
        m[row][0], m[row][1], m[row][2], m[row][3] = right[row], true_up[row], back[row], position[row]
    return m


def main(argv):
    mesh, out, width, height, camera, fov = argv
    values = [float(v) for v in camera.split(",")]
    scene = bpy.context.scene
    for obj in list(scene.objects):
        bpy.data.objects.remove(obj, do_unlink=True)

    bpy.ops.wm.obj_import(filepath=mesh, forward_axis="Y", up_axis="Z")

    cam_data = bpy.data.cameras.new("camera")
    cam_data.sensor_fit = "VERTICAL"
    cam_data.angle_y = math.radians(float(fov))
    cam = bpy.data.objects.new("camera", cam_data)
    scene.collection.objects.link(cam)
    cam.matrix_world = camera_matrix(Vector(values[0:3]), Vector(values[3:6]), Vector((0.0, 1.0, 0.0)))
    scene.camera = cam

    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 1
    scene.cycles.use_adaptive_sampling = False
    scene.cycles.use_denoising = False
    # A narrow filter puts the one sample near the pixel centre, where
    # velquin-preview takes it.
    scene.cycles.filter_width = 0.01
    scene.render.resolution_x = int(width)
    scene.render.resolution_y = int(height)
    scene.render.resolution_percentage = 100
    scene.view_layers[0].use_pass_normal = True

    settings = scene.render.image_settings
    settings.file_format = "OPEN_EXR_MULTILAYER"
    settings.color_depth = "32"
    settings.exr_codec = "ZIP"
    scene.render.filepath = out
    scene.render.use_file_extension = False
    bpy.ops.render.render(write_still=True)


main(sys.argv[sys.argv.index("--") + 1:])
