# Run inside Blender: blender -b --factory-startup --python-expr "$(cat tools/blender-check-import.py)" -- ARGS
# ARGS: ASSET.gltf|.glb OUT.png SIZE EXPECT [MORVIA.png]
#   EXPECT: comma-separated slots the imported material must have a texture in, from
#   base,metallicroughness,normal,occlusion (the others must have none; metallicroughness is
#   the one texture that feeds Metallic and Roughness), and optionally tiling=U:V: every image
#   is then read through a Mapping node that scales Blender's UVs (whose v runs up the picture,
#   as Morvia's does) by U and V without moving them, which is Morvia's tiling.
# Imports the asset into an empty scene, reports which image feeds each slot of the material,
# and renders it with Workbench (flat, texture colours) from the 3D preview's starting camera
# (yaw 0, pitch 0.4, distance 5, vertical field of view 45 degrees, looking at the origin),
# over the preview's background colour. With MORVIA.png (Morvia's render of the same model from
# the same camera, morvia-cli render --lighting 0), compares the layouts: the model covers the
# same pixels (intersection over union of the non-background pixels at least 0.9), it is
# textured, and its texture agrees with Morvia's better than the mirrored render does.
# Prints "BLENDER-CHECK OK" or "BLENDER-CHECK FAIL ...".
import math
import sys

import bpy
import mathutils
import numpy

# Debian 12's Blender 3.4 importer still uses numpy.bool, which its numpy (1.24) no longer has.
if "bool" not in numpy.__dict__:
    numpy.bool = bool

argv = sys.argv[sys.argv.index("--") + 1:]
asset, out, size, expect = argv[0], argv[1], int(argv[2]), set(filter(None, argv[3].split(",")))
reference = argv[4] if len(argv) > 4 else None
# "--lit" instead of MORVIA.png: a picture rather than a check, Eevee with a key light.
lit = reference == "--lit"
if lit:
    reference = None
tiling = None
for item in list(expect):
    if item.startswith("tiling="):
        expect.discard(item)
        tiling = tuple(float(t) for t in item[len("tiling="):].split(":"))

bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=asset)

materials = [m for m in bpy.data.materials if m.use_nodes]
problems = []
if len(materials) != 1:
    problems.append("expected one material, got %d" % len(materials))
found = {}
if materials:
    tree = materials[0].node_tree

    def images_upstream(socket, seen=None):
        seen = seen if seen is not None else set()
        names = set()
        for link in socket.links:
            node = link.from_node
            if node.name in seen:
                continue
            seen.add(node.name)
            if node.type == "TEX_IMAGE" and node.image:
                names.add(bpy.path.basename(node.image.filepath or node.image.name))
            for s in node.inputs:
                names |= images_upstream(s, seen)
        return names

    principled = [n for n in tree.nodes if n.type == "BSDF_PRINCIPLED"]
    if not principled:
        problems.append("no Principled BSDF")
    else:
        p = principled[0]
        found["base"] = images_upstream(p.inputs["Base Color"])
        found["metallicroughness"] = images_upstream(p.inputs["Metallic"]) | images_upstream(p.inputs["Roughness"])
        found["normal"] = images_upstream(p.inputs["Normal"])
    # The importer keeps occlusion in a node group of its own ("glTF Settings" or
    # "glTF Material Output"), input "Occlusion".
    found["occlusion"] = set()
    for n in tree.nodes:
        if n.type == "GROUP" and "Occlusion" in n.inputs:
            found["occlusion"] |= images_upstream(n.inputs["Occlusion"])
if materials:
    mappings = [n for n in materials[0].node_tree.nodes if n.type == "MAPPING"]
    images = [n for n in materials[0].node_tree.nodes if n.type == "TEX_IMAGE"]
    for n in mappings:
        scale, location = n.inputs["Scale"].default_value, n.inputs["Location"].default_value
        print("BLENDER-TILING scale %.4f %.4f location %.4f %.4f" % (scale[0], scale[1], location[0], location[1]))
        if tiling and not (abs(scale[0] - tiling[0]) < 1e-4 and abs(scale[1] - tiling[1]) < 1e-4
                           and abs(location[0]) < 1e-4 and abs(location[1]) < 1e-4):
            problems.append("a texture is tiled %.4f x %.4f from %.4f, %.4f instead of %g x %g"
                            % (scale[0], scale[1], location[0], location[1], tiling[0], tiling[1]))
    if tiling and len(mappings) < len(images):
        problems.append("%d of %d images are not tiled" % (len(images) - len(mappings), len(images)))
    if not tiling and mappings:
        problems.append("the textures are tiled")
for slot in ("base", "metallicroughness", "normal", "occlusion"):
    images = sorted(found.get(slot, set()))
    print("BLENDER-SLOT %s: %s" % (slot, ", ".join(images) if images else "-"))
    if (slot in expect) != bool(images):
        problems.append("slot %s %s" % (slot, "has no texture" if slot in expect else "has a texture"))

meshes = [o for o in bpy.data.objects if o.type == "MESH"]
if len(meshes) != 1:
    problems.append("expected one mesh object, got %d" % len(meshes))
else:
    uv = meshes[0].data.uv_layers
    print("BLENDER-MESH %d vertices, %d faces, %d uv layer(s)" % (len(meshes[0].data.vertices), len(meshes[0].data.polygons), len(uv)))

# The preview's camera; glTF's +Y up is Blender's +Z up, glTF's +Z is Blender's -Y.
scene = bpy.context.scene
yaw, pitch, distance = 0.0, 0.4, 5.0
gx, gy, gz = math.cos(yaw) * math.cos(pitch) * distance, math.sin(pitch) * distance, math.sin(yaw) * math.cos(pitch) * distance
eye = mathutils.Vector((gx, -gz, gy))
camera_data = bpy.data.cameras.new("Camera")
camera_data.sensor_fit = "VERTICAL"
camera_data.angle = math.radians(45.0)
camera_data.clip_start = 0.01
camera = bpy.data.objects.new("Camera", camera_data)
scene.collection.objects.link(camera)
camera.location = eye
camera.rotation_euler = (mathutils.Vector((0.0, 0.0, 0.0)) - eye).to_track_quat("-Z", "Y").to_euler()
scene.camera = camera
scene.render.engine = "BLENDER_WORKBENCH"
scene.display.shading.light = "FLAT"
scene.display.shading.color_type = "TEXTURE"
scene.display.shading.background_type = "VIEWPORT"
# The preview clears to (0.5, 0.6, 0.7) as displayed; Blender takes linear colours.
scene.display.shading.background_color = tuple(c ** 2.2 for c in (0.5, 0.6, 0.7))
scene.view_settings.view_transform = "Standard"
scene.render.resolution_x = size
scene.render.resolution_y = size
scene.render.resolution_percentage = 100
scene.render.film_transparent = False
world = bpy.data.worlds.new("World")
world.color = scene.display.shading.background_color
scene.world = world
if lit:
    scene.render.engine = "BLENDER_EEVEE"
    scene.eevee.taa_render_samples = 16
    sun = bpy.data.objects.new("Key", bpy.data.lights.new("Key", "SUN"))
    sun.data.energy = 3.0
    sun.rotation_euler = (math.radians(50), math.radians(10), math.radians(40))
    scene.collection.objects.link(sun)
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Color"].default_value = (0.22, 0.32, 0.46, 1.0)
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.6
scene.render.filepath = out
bpy.ops.render.render(write_still=True)
print("BLENDER-RENDER %s" % out)


def pixels(path):
    image = bpy.data.images.load(path, check_existing=False)
    image.colorspace_settings.name = "Non-Color"  # the stored values, as written
    w, h = image.size
    a = numpy.array(image.pixels[:], dtype=numpy.float32).reshape(h, w, 4)[:, :, :3]
    return a


def foreground(a):
    # Pixels that differ from the corner's background colour.
    return numpy.abs(a - a[0, 0]).max(axis=2) > 0.08


if reference:
    ours, theirs = pixels(out), pixels(reference)
    if ours.shape != theirs.shape:
        problems.append("render sizes differ: %s and %s" % (ours.shape, theirs.shape))
    else:
        m1, m2 = foreground(ours), foreground(theirs)
        union = numpy.logical_or(m1, m2).sum()
        iou = numpy.logical_and(m1, m2).sum() / union if union else 0.0
        both = numpy.logical_and(m1, m2)
        grey1, grey2 = ours.mean(axis=2), theirs.mean(axis=2)
        spread = float(grey1[m1].std()) if m1.any() else 0.0
        direct = float(numpy.abs(grey1 - grey2)[both].mean()) if both.any() else 1.0
        mirrored_grey = grey1[:, ::-1]
        both_m = numpy.logical_and(m1[:, ::-1], m2)
        mirrored = float(numpy.abs(mirrored_grey - grey2)[both_m].mean()) if both_m.any() else 1.0
        # Contrast-free agreement: correlation of the grey values over the shared pixels.
        def correlation(x, y):
            x = x - x.mean()
            y = y - y.mean()
            d = math.sqrt(float((x * x).sum()) * float((y * y).sum()))
            return float((x * y).sum()) / d if d > 0 else 0.0
        corr = correlation(grey1[both], grey2[both]) if both.any() else 0.0
        corr_m = correlation(mirrored_grey[both_m], grey2[both_m]) if both_m.any() else 0.0
        print("BLENDER-COMPARE coverage %.3f of the frame, IoU %.3f, texture spread %.3f, grey difference %.4f "
              "(mirrored %.4f), correlation %.3f (mirrored %.3f)"
              % (m1.mean(), iou, spread, direct, mirrored, corr, corr_m))
        if m1.mean() < 0.02:
            problems.append("the model is not visible")
        if iou < 0.9:
            problems.append("the model covers other pixels than in Morvia (IoU %.3f)" % iou)
        if spread < 0.02:
            problems.append("the model is not textured")
        if not (corr > 0.5 and corr > corr_m + 0.2):
            problems.append("the texture does not agree with Morvia's render (correlation %.3f, mirrored %.3f)"
                            % (corr, corr_m))
if problems:
    print("BLENDER-CHECK FAIL " + "; ".join(problems))
else:
    print("BLENDER-CHECK OK")
