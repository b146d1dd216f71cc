#!/usr/bin/env python3
"""Writes the content of the example project and the engine's and plugin's
content files: glTF maps (JSON with the buffer embedded as base64),
level sequences (*.sequence.json) and materials (*.material.json).

Usage: tools/make_demo_content.py [REPOSITORY_ROOT]
       tools/make_demo_content.py --benchmark-map FILE.gltf

The second form writes only the benchmark's heavier map (about 350,000
triangles), which is too large to keep in the example project.

Only the Python 3 standard library is used. The output is deterministic, so
running the generator again changes nothing unless the generator changed.
The formats are described in docs/content-formats.md.
"""
import base64
import json
import math
import os
import struct
import sys
import zlib


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        json.dump(value, out, indent=2, sort_keys=False)
        out.write("\n")


def png_bytes(width, height, channels, pixel):
    """An 8-bit PNG (RGB or RGBA) whose pixel (x, y), rows from the top, is
    pixel(x, y): a tuple of channels values in 0..255."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    colour_type = {3: 2, 4: 6}[channels]
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def hash01(*values):
    """A deterministic pseudo-random number in [0, 1) from integers."""
    h = 2166136261
    for v in values:
        h = ((h ^ (v & 0xFFFFFFFF)) * 16777619) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0x5BD1E995) & 0xFFFFFFFF
    h ^= h >> 15
    return h / 4294967296.0


def plank_texture(size=256, planks=8):
    """Wood planks running along the texture's u axis, each its own shade,
    with grain and dark seams."""
    width = size // planks

    def pixel(x, y):
        plank = y // width
        shift = int(hash01(plank, 7) * size)
        seam = y % width == 0 or (x + shift) % size == 0
        shade = 0.75 + 0.5 * hash01(plank, 1)
        grain = 0.9 + 0.1 * math.sin((x + shift) * 0.21 + 6 * math.sin(y * 0.37 + plank))
        k = 0.35 if seam else shade * grain
        return tuple(max(0, min(255, int(255 * c * k))) for c in (0.62, 0.42, 0.25))
    return png_bytes(size, size, 3, pixel)


def tile_normal_texture(size=256, tiles=8):
    """Tangent-space normals of square tiles with bevelled edges (x right,
    y up the texture, z out of the surface), as glTF normal textures hold
    them."""
    cell = size / tiles
    bevel = cell * 0.18

    def pixel(x, y):
        u = (x + 0.5) % cell
        v = (y + 0.5) % cell
        nx = ny = 0.0
        if u < bevel:
            nx = -0.6
        elif u > cell - bevel:
            nx = 0.6
        if v < bevel:
            ny = 0.6  # rows from the top: the tile's upper edge faces up the texture
        elif v > cell - bevel:
            ny = -0.6
        nz = 1.0
        length = math.sqrt(nx * nx + ny * ny + nz * nz)
        return tuple(int(round((c / length * 0.5 + 0.5) * 255)) for c in (nx, ny, nz))
    return png_bytes(size, size, 3, pixel)


def lattice_texture(size=128, holes=4):
    """A light lattice with round holes: alpha 0 inside the holes, for a
    masked material."""
    cell = size / holes

    def pixel(x, y):
        u = (x + 0.5) % cell - cell / 2
        v = (y + 0.5) % cell - cell / 2
        inside = u * u + v * v < (cell * 0.38) ** 2
        return (235, 225, 205, 0 if inside else 255)
    return png_bytes(size, size, 4, pixel)


class Gltf:
    """A glTF 2.0 document built node by node, with one embedded buffer."""

    def __init__(self):
        self.doc = {
            "asset": {"version": "2.0", "generator": "TavikServer tools/make_demo_content.py"},
            "scene": 0,
            "scenes": [{"nodes": []}],
            "nodes": [],
            "meshes": [],
            "materials": [],
            "accessors": [],
            "bufferViews": [],
            "buffers": [],
        }
        self.data = bytearray()
        self.material_index = {}
        self.mesh_cache = {}
        self.lights = []
        self.cameras = []
        self.images = []
        self.textures = []
        self.samplers = []
        self.external_files = {}

    def texture(self, name, png, external=None):
        """A texture of a PNG image: embedded in the buffer, or written
        beside the map under the relative path external."""
        if external:
            image = {"name": name, "uri": external}
            self.external_files[external] = png
        else:
            image = {"name": name, "bufferView": self._view(png, None), "mimeType": "image/png"}
        self.images.append(image)
        if not self.samplers:
            # Trilinear, repeating.
            self.samplers.append({"magFilter": 9729, "minFilter": 9987, "wrapS": 10497, "wrapT": 10497})
        self.textures.append({"sampler": 0, "source": len(self.images) - 1})
        return len(self.textures) - 1

    def _view(self, payload, target):
        while len(self.data) % 4:
            self.data.append(0)
        offset = len(self.data)
        self.data.extend(payload)
        view = {"buffer": 0, "byteOffset": offset, "byteLength": len(payload)}
        if target:
            view["target"] = target
        self.doc["bufferViews"].append(view)
        return len(self.doc["bufferViews"]) - 1

    def _accessor(self, values, kind, component, count, target, minmax=False):
        fmt = {5126: "f", 5125: "I"}[component]
        view = self._view(struct.pack("<%d%s" % (len(values), fmt), *values), target)
        accessor = {"bufferView": view, "componentType": component, "count": count, "type": kind}
        if minmax:
            width = {"VEC4": 4, "VEC3": 3, "VEC2": 2, "SCALAR": 1}[kind]
            columns = [values[i::width] for i in range(width)]
            accessor["min"] = [round(min(c), 6) for c in columns]
            accessor["max"] = [round(max(c), 6) for c in columns]
        self.doc["accessors"].append(accessor)
        return len(self.doc["accessors"]) - 1

    def material(self, name, color, metallic=0.0, roughness=0.6, alpha=1.0, mode=None, emissive=None, extras=None,
                 base_texture=None, normal_texture=None, cutoff=None):
        if name in self.material_index:
            return self.material_index[name]
        material = {
            "name": name,
            "pbrMetallicRoughness": {
                "baseColorFactor": [color[0], color[1], color[2], alpha],
                "metallicFactor": metallic,
                "roughnessFactor": roughness,
            },
        }
        if mode:
            material["alphaMode"] = mode
        if cutoff is not None:
            material["alphaCutoff"] = cutoff
        if base_texture is not None:
            material["pbrMetallicRoughness"]["baseColorTexture"] = {"index": base_texture}
        if normal_texture is not None:
            material["normalTexture"] = {"index": normal_texture}
        if emissive:
            material["emissiveFactor"] = emissive
        if extras:
            material["extras"] = extras
        self.doc["materials"].append(material)
        self.material_index[name] = len(self.doc["materials"]) - 1
        return self.material_index[name]

    def mesh(self, name, shape, material, uv_scale=1.0, tangents=False):
        """A mesh of one shape; uv_scale repeats textures that many times
        per unit of the shape's own UV range."""
        key = (shape, material, uv_scale, tangents)
        if key in self.mesh_cache:
            return self.mesh_cache[key]
        positions, normals, uvs, indices, tangent_values = shape_geometry(shape)
        uvs = [round(c * uv_scale, 6) for c in uvs]
        count = len(positions) // 3
        attributes = {
            "POSITION": self._accessor(positions, "VEC3", 5126, count, 34962, minmax=True),
            "NORMAL": self._accessor(normals, "VEC3", 5126, count, 34962),
            "TEXCOORD_0": self._accessor(uvs, "VEC2", 5126, count, 34962),
        }
        if tangents:
            attributes["TANGENT"] = self._accessor(tangent_values, "VEC4", 5126, count, 34962)
        primitive = {
            "attributes": attributes,
            "indices": self._accessor(indices, "SCALAR", 5125, len(indices), 34963),
            "material": material,
        }
        self.doc["meshes"].append({"name": name, "primitives": [primitive]})
        self.mesh_cache[key] = len(self.doc["meshes"]) - 1
        return self.mesh_cache[key]

    def node(self, name, translation=None, rotation=None, scale=None, mesh=None, children=None, extras=None,
             camera=None, light=None, root=True):
        node = {"name": name}
        if translation:
            node["translation"] = list(translation)
        if rotation:
            node["rotation"] = [round(v, 7) for v in rotation]
        if scale:
            node["scale"] = list(scale)
        if mesh is not None:
            node["mesh"] = mesh
        if camera is not None:
            node["camera"] = camera
        if light is not None:
            node["extensions"] = {"KHR_lights_punctual": {"light": light}}
        if children:
            node["children"] = children
        if extras:
            node["extras"] = extras
        self.doc["nodes"].append(node)
        index = len(self.doc["nodes"]) - 1
        if root:
            self.doc["scenes"][0]["nodes"].append(index)
        return index

    def camera(self, name, yfov_degrees, aspect=None):
        perspective = {"yfov": round(math.radians(yfov_degrees), 7), "znear": 0.05, "zfar": 500.0}
        if aspect:
            perspective["aspectRatio"] = aspect
        self.cameras.append({"name": name, "type": "perspective", "perspective": perspective})
        return len(self.cameras) - 1

    def ambient_sky(self, color, intensity):
        """The uniform sky around the map (radiance = colour x intensity)."""
        self.doc["scenes"][0]["extras"] = {"ambientSky": {"color": list(color), "intensity": intensity}}

    def light(self, name, kind, color, intensity, range_m=None, inner=None, outer=None):
        light = {"name": name, "type": kind, "color": list(color), "intensity": intensity}
        if range_m:
            light["range"] = range_m
        if kind == "spot":
            light["spot"] = {"innerConeAngle": inner, "outerConeAngle": outer}
        self.lights.append(light)
        return len(self.lights) - 1

    def write(self, path):
        doc = dict(self.doc)
        if self.cameras:
            doc["cameras"] = self.cameras
        for key in ("images", "textures", "samplers"):
            if getattr(self, key):
                doc[key] = getattr(self, key)
        if self.lights:
            doc["extensionsUsed"] = ["KHR_lights_punctual"]
            doc["extensions"] = {"KHR_lights_punctual": {"lights": self.lights}}
        doc["buffers"] = [{
            "byteLength": len(self.data),
            "uri": "data:application/octet-stream;base64," + base64.b64encode(bytes(self.data)).decode("ascii"),
        }]
        for key in ("meshes", "materials"):
            if not doc[key]:
                del doc[key]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            json.dump(doc, out, indent=1)
            out.write("\n")
        for relative, payload in sorted(self.external_files.items()):
            target = os.path.join(os.path.dirname(path), relative)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as out:
                out.write(payload)


def _cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def _dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def _handedness(normal, tangent, up):
    """The glTF tangent's w: the bitangent cross(normal, tangent) * w points
    up the texture (towards smaller v)."""
    return 1.0 if _dot(_cross(normal, tangent), up) >= 0 else -1.0


class _Builder:
    def __init__(self):
        self.positions, self.normals, self.uvs, self.indices, self.tangents = [], [], [], [], []

    def vertex(self, p, n, uv, t, up):
        self.positions.extend(round(c, 6) for c in p)
        self.normals.extend(round(c, 6) for c in n)
        self.uvs.extend(uv)
        self.tangents.extend([round(c, 6) for c in t] + [_handedness(n, t, up)])
        return len(self.positions) // 3 - 1

    def triangle(self, a, b, c):
        """Adds the triangle with its front face towards its vertices' normals."""
        p = [self.positions[3 * i:3 * i + 3] for i in (a, b, c)]
        face = _cross([p[1][k] - p[0][k] for k in range(3)], [p[2][k] - p[0][k] for k in range(3)])
        if _dot(face, face) < 1e-18:
            return
        n = [sum(self.normals[3 * i + k] for i in (a, b, c)) for k in range(3)]
        self.indices.extend((a, b, c) if _dot(face, n) >= 0 else (a, c, b))

    def grid(self, columns, rows, point):
        """A (columns + 1) x (rows + 1) vertex grid from point(i, j) ->
        (position, normal, uv, tangent, up), two triangles per cell."""
        base = len(self.positions) // 3
        for j in range(rows + 1):
            for i in range(columns + 1):
                self.vertex(*point(i, j))
        for j in range(rows):
            for i in range(columns):
                a = base + j * (columns + 1) + i
                b = a + columns + 1
                self.triangle(a, b, a + 1)
                self.triangle(a + 1, b, b + 1)

    def result(self):
        return self.positions, self.normals, self.uvs, self.indices, self.tangents


def shape_geometry(shape):
    """Positions, normals, UVs, indices and tangents of a shape, in metres.

    ("box", sx, sy, sz): a box centred on the origin.
    ("cylinder", radius, height, segments): a capped cylinder standing on y = 0.
    ("sphere", radius, segments, rings): a UV sphere centred on the origin.
    ("torus", major, minor, segments, sides): a ring lying in the xz plane,
    centred on the origin.
    """
    out = _Builder()
    if shape[0] == "box":
        hx, hy, hz = shape[1] / 2, shape[2] / 2, shape[3] / 2
        faces = [
            ((1, 0, 0), (0, 0, -1), (0, 1, 0)), ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
            ((0, 1, 0), (1, 0, 0), (0, 0, -1)), ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
            ((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
        ]
        for n, u, v in faces:
            base = len(out.positions) // 3
            for su, sv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = [n[i] * (hx, hy, hz)[i] + su * u[i] * (hx, hy, hz)[i] + sv * v[i] * (hx, hy, hz)[i] for i in range(3)]
                out.vertex(p, n, ((su + 1) / 2, (1 - sv) / 2), u, v)
            out.indices.extend((base, base + 1, base + 2, base, base + 2, base + 3))
    elif shape[0] == "cylinder":
        radius, height, segments = shape[1], shape[2], shape[3]
        for i in range(segments + 1):
            a = 2 * math.pi * i / segments
            x, z = math.cos(a), -math.sin(a)
            for y in (0.0, height):
                out.vertex((radius * x, y, radius * z), (x, 0.0, z), (i / segments, 1.0 - y / height),
                           (-math.sin(a), 0.0, -math.cos(a)), (0, 1, 0))
        for i in range(segments):
            b = i * 2
            out.indices.extend((b, b + 2, b + 1, b + 1, b + 2, b + 3))
        for y, ny in ((height, 1.0), (0.0, -1.0)):
            centre = out.vertex((0.0, y, 0.0), (0.0, ny, 0.0), (0.5, 0.5), (1, 0, 0), (0, 0, 1))
            for i in range(segments + 1):
                a = 2 * math.pi * i / segments
                out.vertex((radius * math.cos(a), y, -radius * math.sin(a)), (0.0, ny, 0.0),
                           (0.5 + 0.5 * math.cos(a), 0.5 + 0.5 * math.sin(a)), (1, 0, 0), (0, 0, 1))
            for i in range(segments):
                if ny > 0:
                    out.indices.extend((centre, centre + 1 + i, centre + 2 + i))
                else:
                    out.indices.extend((centre, centre + 2 + i, centre + 1 + i))
    elif shape[0] == "sphere":
        radius, segments, rings = shape[1], shape[2], shape[3]

        def point(i, j):
            phi, theta = 2 * math.pi * i / segments, math.pi * j / rings
            n = (math.sin(theta) * math.cos(phi), math.cos(theta), -math.sin(theta) * math.sin(phi))
            up = (-math.cos(theta) * math.cos(phi), math.sin(theta), math.cos(theta) * math.sin(phi))
            return [radius * c for c in n], n, (i / segments, j / rings), (-math.sin(phi), 0.0, -math.cos(phi)), up
        out.grid(segments, rings, point)
    elif shape[0] == "torus":
        major, minor, segments, sides = shape[1], shape[2], shape[3], shape[4]

        def point(i, j):
            a, b = 2 * math.pi * i / segments, 2 * math.pi * j / sides
            out_dir = (math.cos(a), 0.0, -math.sin(a))
            n = (math.cos(b) * out_dir[0], math.sin(b), math.cos(b) * out_dir[2])
            p = [major * out_dir[k] + minor * n[k] for k in range(3)]
            up = (math.sin(b) * out_dir[0], -math.cos(b), math.sin(b) * out_dir[2])
            return p, n, (i / segments, j / sides), (-math.sin(a), 0.0, -math.cos(a)), up
        out.grid(segments, sides, point)
    return out.result()


def quat_y(degrees):
    """A rotation about glTF +Y (up), as [x, y, z, w]."""
    h = math.radians(degrees) / 2
    return [0.0, math.sin(h), 0.0, math.cos(h)]


def quat_x(degrees):
    h = math.radians(degrees) / 2
    return [math.sin(h), 0.0, 0.0, math.cos(h)]


def quat_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return [aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw, aw * bw - ax * bx - ay * by - az * bz]


def chair(g, name, x, z, yaw, wood, fabric, extras=None):
    seat = g.mesh("ChairSeat", ("box", 0.45, 0.06, 0.45), fabric)
    back = g.mesh("ChairBack", ("box", 0.45, 0.5, 0.05), wood)
    leg = g.mesh("ChairLeg", ("cylinder", 0.02, 0.45, 8), wood)
    children = [
        g.node("Seat", translation=(0, 0.48, 0), mesh=seat, root=False),
        g.node("Back", translation=(0, 0.76, -0.2), mesh=back, root=False),
    ]
    for i, (lx, lz) in enumerate(((-0.19, -0.19), (0.19, -0.19), (0.19, 0.19), (-0.19, 0.19))):
        children.append(g.node("Leg%d" % (i + 1), translation=(lx, 0, lz), mesh=leg, root=False))
    return g.node(name, translation=(x, 0, z), rotation=quat_y(yaw), children=children, extras=extras)


def living_room(path):
    g = Gltf()
    planks = g.texture("FloorPlanks", plank_texture(), external="Textures/FloorPlanks.png")
    tiles = g.texture("WallTilesNormal", tile_normal_texture())
    lattice = g.texture("Lattice", lattice_texture())
    floor_m = g.material("Floor", (1.0, 1.0, 1.0), roughness=0.7, base_texture=planks)
    wall_m = g.material("Wall", (0.85, 0.83, 0.78), roughness=0.9)
    tiled_wall_m = g.material("TiledWall", (0.8, 0.82, 0.85), roughness=0.4, normal_texture=tiles)
    chrome_m = g.material("Chrome", (0.95, 0.93, 0.88), metallic=1.0, roughness=0.12)
    clay_m = g.material("Clay", (0.7, 0.33, 0.22), roughness=0.95)
    enamel_m = g.material("Enamel", (0.15, 0.55, 0.3), roughness=0.3)
    lattice_m = g.material("Lattice", (1.0, 1.0, 1.0), roughness=0.8, mode="MASK", cutoff=0.5, base_texture=lattice)
    wood_m = g.material("Wood", (0.35, 0.2, 0.1), roughness=0.5)
    fabric_m = g.material("Fabric", (0.2, 0.3, 0.6), roughness=0.95)
    metal_m = g.material("Metal", (0.8, 0.8, 0.82), metallic=1.0, roughness=0.25)
    shade_m = g.material("LampShade", (1.0, 0.95, 0.8), roughness=0.8, emissive=[1.0, 0.9, 0.7])
    glass_m = g.material("Glass", (0.9, 0.95, 1.0), roughness=0.05, alpha=0.25, mode="BLEND",
                         extras={"material": "/Game/Materials/Glass.Glass", "specular": 0.9,
                                 "translucentCustomDepth": True})
    marker_m = g.material("Marker", (1.0, 0.0, 1.0))

    g.node("Floor", translation=(0, -0.05, 0), mesh=g.mesh("Floor", ("box", 6, 0.1, 6), floor_m, uv_scale=3.0))
    wall_ns = g.mesh("WallLong", ("box", 6, 2.8, 0.1), wall_m)
    wall_ew = g.mesh("WallShort", ("box", 0.1, 2.8, 6), wall_m)
    g.node("Walls", children=[
        g.node("Wall_North", translation=(0, 1.4, 3.05),
               mesh=g.mesh("WallTiled", ("box", 6, 2.8, 0.1), tiled_wall_m, uv_scale=4.0, tangents=True), root=False),
        g.node("Wall_South", translation=(0, 1.4, -3.05), mesh=wall_ns, root=False),
        g.node("Wall_East", translation=(-3.05, 1.4, 0), mesh=wall_ew, root=False),
        g.node("Wall_West", translation=(3.05, 1.4, 0), mesh=wall_ew, root=False),
    ])

    top = g.mesh("TableTop", ("box", 1.4, 0.05, 0.8), wood_m)
    table_leg = g.mesh("TableLeg", ("cylinder", 0.03, 0.72, 8), wood_m)
    legs = [g.node("Leg%d" % (i + 1), translation=(lx, 0, lz), mesh=table_leg, root=False)
            for i, (lx, lz) in enumerate(((-0.62, -0.32), (0.62, -0.32), (0.62, 0.32), (-0.62, 0.32)))]
    g.node("Table", translation=(0, 0, 0.5), children=[g.node("Top", translation=(0, 0.745, 0), mesh=top, root=False)] + legs,
           extras={"renderCustomDepth": True, "customStencil": 2})

    chair(g, "Chair", 0, 1.05, 180, wood_m, fabric_m, extras={"renderCustomDepth": True, "customStencil": 1})
    chair(g, "Chair_2", 0, -0.05, 0, wood_m, fabric_m)

    g.node("Glass", translation=(0.3, 0.77, 0.55), mesh=g.mesh("Glass", ("cylinder", 0.035, 0.12, 16), glass_m),
           extras={"castShadow": False})

    # Curved, smooth-shaded objects: a metal and a rough dielectric sphere,
    # a glossy torus; a lattice screen cut out by its texture's alpha.
    g.node("ChromeBall", translation=(-0.4, 0.89, 0.45), mesh=g.mesh("ChromeBall", ("sphere", 0.12, 48, 24), chrome_m))
    g.node("ClayBall", translation=(1.3, 0.3, 1.2), mesh=g.mesh("ClayBall", ("sphere", 0.3, 48, 24), clay_m))
    g.node("Torus", translation=(0.0, 0.805, 0.3), rotation=quat_x(20),
           mesh=g.mesh("Torus", ("torus", 0.1, 0.035, 48, 24), enamel_m))
    g.node("LatticeScreen", translation=(-1.6, 0.9, 2.2), rotation=quat_y(30),
           mesh=g.mesh("LatticeScreen", ("box", 1.2, 1.8, 0.02), lattice_m, uv_scale=2.0))

    lamp_light = g.light("LampBulb", "point", (1.0, 0.9, 0.75), 60.0, range_m=8.0)
    g.node("Lamp", translation=(-2.2, 0, 2.2), children=[
        g.node("Base", mesh=g.mesh("LampBase", ("cylinder", 0.18, 0.04, 16), metal_m), root=False),
        g.node("Pole", translation=(0, 0.04, 0), mesh=g.mesh("LampPole", ("cylinder", 0.015, 1.4, 8), metal_m), root=False),
        g.node("Shade", translation=(0, 1.35, 0), mesh=g.mesh("LampShade", ("cylinder", 0.22, 0.3, 16), shade_m), root=False,
               extras={"castShadow": False}),
        g.node("LampLight", translation=(0, 1.5, 0), light=lamp_light, root=False),
    ])

    sun = g.light("Sun", "directional", (1.0, 0.97, 0.9), 3.0)
    g.node("Sun", rotation=quat_mul(quat_y(-30), quat_x(-50)), light=sun)
    g.ambient_sky((0.55, 0.7, 1.0), 0.12)
    spot = g.light("CeilingSpot", "spot", (1.0, 1.0, 1.0), 120.0, range_m=10.0, inner=0.3, outer=0.6)
    g.node("CeilingSpot", translation=(0, 2.7, 0.5), rotation=quat_x(-90), light=spot)

    view = g.camera("ViewCamera", 40.0, aspect=1.7777778)
    g.node("ViewCamera", translation=(2.4, 1.6, -2.4), rotation=quat_mul(quat_y(135), quat_x(-12)), camera=view,
           extras={"cine": True, "sensorWidth": 36.0, "sensorHeight": 20.25, "aperture": 2.8, "focusDistance": 3.5})

    # Present in the map but hidden in the editor.
    g.node("EditorOnlyMarker", translation=(2.5, 0.1, 2.5), mesh=g.mesh("Marker", ("box", 0.2, 0.2, 0.2), marker_m),
           extras={"hiddenInEditor": True})
    # An actor whose mesh is not visible, and one with no mesh at all.
    g.node("InvisibleBlocker", translation=(0, 1.0, -2.9), mesh=g.mesh("Blocker", ("box", 2.0, 2.0, 0.1), marker_m),
           extras={"visible": False})
    g.node("RoomCenter", translation=(0, 0, 0))
    g.node("DustParticles", translation=(0, 1.5, 0), extras={"particleSystem": True, "castShadow": False})
    g.node("ShotPlayer", extras={"levelSequence": "/Game/Sequences/Shot_0010.Shot_0010", "autoPlay": False})
    g.write(path)


def courtyard(path):
    g = Gltf()
    ground_m = g.material("Ground", (0.3, 0.35, 0.25), roughness=1.0)
    crate_m = g.material("Crate", (0.55, 0.4, 0.2), roughness=0.8)
    stone_m = g.material("Stone", (0.6, 0.6, 0.58), roughness=0.9)
    g.node("Ground", translation=(0, -0.05, 0), mesh=g.mesh("Ground", ("box", 20, 0.1, 20), ground_m))
    crate = g.mesh("Crate", ("box", 1, 1, 1), crate_m)
    g.node("Crate", translation=(1.5, 0.5, 2), mesh=crate)
    g.node("Crate", translation=(-1.5, 0.5, 3), rotation=quat_y(25), mesh=crate)
    g.node("Pillar", translation=(0, 0, 6), mesh=g.mesh("Pillar", ("cylinder", 0.4, 4, 24), stone_m))
    sun = g.light("Sun", "directional", (1.0, 0.96, 0.88), 4.0)
    g.node("Sun", rotation=quat_mul(quat_y(40), quat_x(-35)), light=sun)
    g.ambient_sky((0.5, 0.65, 1.0), 0.3)
    cam = g.camera("Overview", 50.0, aspect=1.7777778)
    g.node("Overview", translation=(0, 2, -6), rotation=quat_mul(quat_y(180), quat_x(-8)), camera=cam)
    g.write(path)


def benchmark_map(path, columns=7, rows=5):
    """A heavier map for the renderer's benchmark: a grid of finely
    tessellated spheres and tori (about 10,000 triangles each, five distinct
    meshes shared between them) on a floor, about 350,000 triangles in all,
    with a camera that sees the whole grid."""
    g = Gltf()
    floor_m = g.material("Floor", (0.5, 0.5, 0.5), roughness=0.8)
    colours = [(0.8, 0.3, 0.2), (0.2, 0.6, 0.3), (0.25, 0.35, 0.8), (0.85, 0.75, 0.2), (0.7, 0.7, 0.72)]
    shapes = [("sphere", 0.45, 100, 50), ("torus", 0.4, 0.12, 100, 50), ("sphere", 0.35, 100, 50),
              ("torus", 0.35, 0.15, 100, 50), ("sphere", 0.5, 100, 50)]
    meshes = [g.mesh("Shape%d" % i, shapes[i], g.material("Paint%d" % i, colours[i], metallic=1.0 if i == 4 else 0.0,
                                                            roughness=0.3 + 0.1 * i))
              for i in range(len(shapes))]
    g.node("Floor", translation=(0, -0.05, 0), mesh=g.mesh("Floor", ("box", 2 * columns + 4, 0.1, 2 * rows + 4), floor_m))
    for r in range(rows):
        for c in range(columns):
            k = r * columns + c
            g.node("Object_%02d" % k, translation=(2.0 * (c - (columns - 1) / 2), 0.55, 2.0 * (r - (rows - 1) / 2)),
                   rotation=quat_x(60 * (k % 3)), mesh=meshes[k % len(meshes)])
    cam = g.camera("Overview", 45.0, aspect=1.7777778)
    g.node("Overview", translation=(0, 7.0, -11.0), rotation=quat_mul(quat_y(180), quat_x(-32)), camera=cam)
    sun = g.light("Sun", "directional", (1.0, 0.96, 0.9), 3.0)
    g.node("Sun", rotation=quat_mul(quat_y(30), quat_x(-45)), light=sun)
    g.ambient_sky((0.5, 0.65, 1.0), 0.2)
    g.write(path)


def plugin_test_map(path):
    g = Gltf()
    grey = g.material("Grey", (0.5, 0.5, 0.5))
    g.node("Cube", translation=(0, 0.5, 0), mesh=g.mesh("Cube", ("box", 1, 1, 1), grey))
    cam = g.camera("TestCamera", 45.0, aspect=1.0)
    g.node("TestCamera", translation=(0, 0.5, -4), rotation=quat_y(180), camera=cam)
    g.write(path)


def sequences(game, plugin):
    # A 100-frame shot at 24 fps: a spawned cine camera dollies across the
    # room while it racks its focal length.
    write_json(os.path.join(game, "Sequences/Shot_0010.sequence.json"), {
        "displayName": "Shot 0010",
        "displayRate": "24",
        "tickResolution": "24000",
        "playbackRange": {"startFrame": 0, "endFrame": 100},
        "timecodeSource": {"timecode": "01:00:00:00", "dropFrame": False},
        "bindings": [{
            "name": "ShotCam",
            "spawnable": "CineCameraActor",
            "tracks": [
                {"type": "transform", "keys": [
                    {"frame": 0, "location": [-240, -240, 160], "rotation": [-10, 45, 0], "interp": "cubic"},
                    {"frame": 50, "location": [-100, -260, 150], "rotation": [-8, 70, 0], "interp": "cubic"},
                    {"frame": 99, "location": [60, -240, 140], "rotation": [-6, 100, 0], "interp": "cubic"},
                ]},
                {"type": "focalLength", "keys": [{"frame": 0, "value": 24}, {"frame": 99, "value": 50}]},
                {"type": "filmback", "keys": [{"frame": 0, "sensorWidth": 36, "sensorHeight": 20.25}]},
            ],
        }],
        "cameraCuts": [{"binding": "ShotCam", "startFrame": 0, "endFrame": 100}],
    })
    # Animates the chair but cuts to no camera.
    write_json(os.path.join(game, "Sequences/ChairSlide_NoCamera.sequence.json"), {
        "displayRate": "30",
        "tickResolution": "30000",
        "playbackRange": {"startFrame": 0, "endFrame": 60},
        "bindings": [{
            "name": "Chair",
            "actor": "Chair",
            "tracks": [{"type": "transform", "keys": [
                {"frame": 0, "location": [105, 0, 0]},
                {"frame": 59, "location": [140, 30, 0], "rotation": [0, 200, 0]},
            ]}],
        }],
    })
    # Locked against edits; NTSC rate with a drop-frame timecode; looks
    # through the map's own camera.
    write_json(os.path.join(game, "Sequences/Approved/Shot_0020_ReadOnly.sequence.json"), {
        "displayName": "Shot 0020 (approved)",
        "displayRate": "30000/1001",
        "tickResolution": "60000",
        "playbackRange": {"startFrame": 0, "endFrame": 48},
        "timecodeSource": {"timecode": "00:59:58;00", "dropFrame": True},
        "readOnly": True,
        "bindings": [{
            "name": "ViewCamera",
            "actor": "ViewCamera",
            "tracks": [{"type": "fieldOfView", "keys": [{"frame": 0, "value": 60}, {"frame": 47, "value": 45}]}],
        }],
        "cameraCuts": [{"binding": "ViewCamera", "startFrame": 0, "endFrame": 48}],
    })
    write_json(os.path.join(plugin, "Sequences/ServerTestSequence.sequence.json"), {
        "displayName": "Server test sequence",
        "displayRate": "24",
        "tickResolution": "24000",
        "playbackRange": {"startFrame": 0, "endFrame": 10},
        "bindings": [{
            "name": "Camera",
            "spawnable": "CameraActor",
            "tracks": [
                {"type": "transform", "keys": [{"frame": 0, "location": [-400, 0, 50]}]},
                {"type": "fieldOfView", "keys": [{"frame": 0, "value": 60}]},
            ],
        }],
        "cameraCuts": [{"binding": "Camera", "startFrame": 0, "endFrame": 10}],
    })


def materials(root, game, engine_content, mrp_content, plugin):
    write_json(os.path.join(game, "Materials/Glass.material.json"), {
        "blendMode": "Translucent",
        "baseColor": [0.9, 0.95, 1.0],
        "opacity": 0.25,
        "metallic": 0.0,
        "roughness": 0.05,
        "specular": 0.9,
        "twoSided": True,
        "translucentCustomDepth": True,
    })
    buffer_outputs = ["BaseColor", "MaterialAO", "Metallic", "Opacity", "PostTonemapHDRColor", "PreTonemapHDRColor",
                      "Roughness", "SceneColor", "SceneDepth", "SeparateTranslucencyA", "SeparateTranslucencyRGB",
                      "Specular"]
    for output in buffer_outputs:
        write_json(os.path.join(engine_content, "BufferVisualization/%s.material.json" % output), {
            "domain": "PostProcess",
            "output": output,
            "blendableLocation": "BeforeTranslucency" if output.startswith("SeparateTranslucency") else "AfterTonemapping",
        })
    write_json(os.path.join(mrp_content, "Materials/MovieRenderQueue_AmbientOcclusion.material.json"), {
        "domain": "PostProcess", "output": "AmbientOcclusion"})
    write_json(os.path.join(mrp_content, "Materials/MovieRenderQueue_MotionVectors.material.json"), {
        "domain": "PostProcess", "output": "Velocity"})
    # Both blank whatever lies outside a stencil layer (custom stencil 1):
    # the cut-out after a layer's own image, the background after each of
    # its post-process images.
    outside_layer = {"domain": "PostProcess", "output": "Constant", "constantColor": [0, 0, 0, 0],
                     "stencilTest": {"compare": "NotEqual", "reference": 1}}
    write_json(os.path.join(mrp_content, "Materials/MoviePipeline_StencilCutout.material.json"), outside_layer)
    write_json(os.path.join(plugin, "Materials/Orsem_StencilBackground.material.json"), outside_layer)
    write_json(os.path.join(plugin, "Materials/DiffuseColor.material.json"), {"domain": "PostProcess", "output": "DiffuseColor"})
    write_json(os.path.join(plugin, "Materials/Orsem_WorldDepth.material.json"), {
        "domain": "PostProcess", "output": "WorldDepth", "scalarParameters": {"UnitScale": 1.0}})
    write_json(os.path.join(plugin, "Materials/Orsem_WorldNormal.material.json"), {"domain": "PostProcess", "output": "WorldNormal"})
    write_json(os.path.join(plugin, "Materials/Orsem_WorldPos.material.json"), {
        "domain": "PostProcess", "output": "WorldPosition", "scalarParameters": {"UnitScale": 1.0}})


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--benchmark-map":
        benchmark_map(os.path.abspath(sys.argv[2]))
        return
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    game = os.path.join(root, "examples/DemoProject/Content")
    engine_content = os.path.join(root, "engine/Content")
    mrp_content = os.path.join(root, "engine/Plugins/MovieRenderPipeline/Content")
    plugin = os.path.join(root, "plugins/TavikServer/Content")
    living_room(os.path.join(game, "Maps/LivingRoom.gltf"))
    courtyard(os.path.join(game, "Maps/Outdoor/Courtyard.gltf"))
    plugin_test_map(os.path.join(plugin, "Maps/ServerTestMap.gltf"))
    sequences(game, plugin)
    materials(root, game, engine_content, mrp_content, plugin)


if __name__ == "__main__":
    main()
