#!/usr/bin/env bash
# Checks morvia-cli export against real tools:
#   - the Khronos glTF validator (npm package gltf-validator, installed into BUILD/gltf-validator)
#     must report 0 errors and 0 warnings on every exported asset;
#   - Blender (Debian package blender), run as blender -b --python-expr, must import the .gltf
#     with the textures the surface has, and its render must match Morvia's in layout.
# usage: bash tools/check-export.sh [BUILD_DIR [WORK_DIR]]
# PICTURE=docs/export-blender.png also writes Morvia's preview beside Blender's render.
# Installs blender and python3-numpy with apt-get when missing (CI runs this script as a step of
# its own, so the ordinary build does not pay for Blender). Skips the validator, with a message,
# only when the npm registry cannot be reached. Exit status 1 on any failed check.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="${2:-$(mktemp -d /tmp/morvia-export-check.XXXXXX)}"
mkdir -p "$work"
cli="$build/tools/cli/morvia-cli"
[ -x "$cli" ] || { echo "no morvia-cli in $build; build first" >&2; exit 1; }
cd "$root" # bridge and tree are read from ./data
failed=0

# Surfaces: the example stone wall with made-up AO and metalness (all six layers), and the same
# without AO, metalness and normal.
src="$root/data/Examples/StoneWall"
convert "$src/Height.png" -negate -level 0%,140% -colorspace Gray "$work/AO.png"
convert "$src/Roughness.png" -threshold 60% -colorspace Gray "$work/Metalness.png"
full=(Color="$src/Color.png" Normal="$src/Normal.png" Height="$src/Height.png" Roughness="$src/Roughness.png"
  AmbientOcclusion="$work/AO.png" Metalness="$work/Metalness.png")
bare=(Color="$src/Color.png" Height="$src/Height.png" Roughness="$src/Roughness.png")

assets=()
export_one() { # NAME ARGS...
  local name="$1"; shift
  "$cli" export --out "$work/out" --name "$name" "$@" >"$work/$name.log" 2>&1 || {
    echo "FAIL: morvia-cli export --name $name $*"; cat "$work/$name.log"; failed=1; return; }
  assets+=("$(ls "$work/out/$name"/*.gl[tb]* | grep -v '\.bin$')")
}
for preset in gltf unreal unity; do
  for format in gltf glb; do
    export_one "full-$preset-$format" --preset "$preset" --format "$format" --model sphere --tiling 2,3 "${full[@]}"
    export_one "bare-$preset-$format" --preset "$preset" --format "$format" --model plane "${bare[@]}"
  done
done
export_one "bridge" --preset gltf --model bridge "${full[@]}"
export_one "cube" --preset gltf --model cube --tiling 1.5 "${full[@]}"
export_one "stone" --preset gltf --model sphere Color="$src/Color.png" Normal="$src/Normal.png" \
  Height="$src/Height.png" Roughness="$src/Roughness.png"

# Packed textures unpacked by ImageMagick equal their source layers channel for channel, and the
# DirectX normal is the OpenGL one with green inverted (sources and exports are 8-bit, same size).
same() { # WHAT A B
  local diff; diff="$(compare -metric AE "$2" "$3" null: 2>&1 || true)"
  if [ "$diff" = "0" ]; then echo "unpacked: $1 equal"; else echo "FAIL: unpacked $1 differ in $diff pixels"; failed=1; fi
}
u="$work/out/full-unreal-gltf/full-unreal-gltf"
m="$work/out/full-unity-gltf/full-unity-gltf"
convert "$work/AO.png" -colorspace Gray -depth 8 "$work/ref-ao.pgm"
convert "$src/Roughness.png" -colorspace Gray -depth 8 "$work/ref-rough.pgm"
convert "$work/Metalness.png" -colorspace Gray -depth 8 "$work/ref-metal.pgm"
convert "$src/Roughness.png" -colorspace Gray -negate -depth 8 "$work/ref-smooth.pgm"
for c in R:ao G:rough B:metal; do
  convert "${u}_ORM.png" -channel "${c%%:*}" -separate -depth 8 "$work/orm-${c##*:}.pgm"
  same "ORM ${c%%:*} = ${c##*:}" "$work/orm-${c##*:}.pgm" "$work/ref-${c##*:}.pgm"
done
for c in R:metal G:ao A:smooth; do
  convert "${m}_MaskMap.png" -channel "${c%%:*}" -separate -depth 8 "$work/mask-${c##*:}.pgm"
  same "MaskMap ${c%%:*} = ${c##*:}" "$work/mask-${c##*:}.pgm" "$work/ref-${c##*:}.pgm"
done
convert "${u}_Normal.png" -channel G -negate +channel -depth 8 "$work/normal-flipped.ppm"
convert "${u}_Normal_DirectX.png" -depth 8 "$work/normal-dx.ppm"
same "DirectX normal = OpenGL normal with green inverted" "$work/normal-dx.ppm" "$work/normal-flipped.ppm"

# The validator, through npm (Debian's npm when the machine has none).
if ! command -v npm >/dev/null; then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm >/dev/null 2>&1 || true
fi
validator="$build/gltf-validator"
mkdir -p "$validator"
if [ -f "$validator/node_modules/gltf-validator/package.json" ] || \
   (command -v npm >/dev/null && npm install --prefix "$validator" --no-audit --no-fund --silent gltf-validator >"$work/npm.log" 2>&1); then
  echo "gltf-validator $(node -p "require('$validator/node_modules/gltf-validator/package.json').version")"
  NODE_PATH="$validator/node_modules" node "$root/tests/export/validate-gltf.js" "${assets[@]}" || failed=1
else
  echo "SKIP: the glTF validator: npm or its registry cannot be reached ($(tail -1 "$work/npm.log" 2>/dev/null || echo 'no npm'))"
fi

# Blender.
if ! command -v blender >/dev/null || ! python3 -c "import numpy" 2>/dev/null; then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends blender python3-numpy
fi
blender --version | head -1
run_display() { if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1024x768x24" "$@"; fi; }
blender_check() { # ASSET EXPECT MODEL LAYERS...
  local asset="$1" expect="$2" model="$3"; shift 3
  local stem; stem="$(basename "${asset%.*}")"
  run_display "$cli" render --out "$work/$stem-morvia.png" --model "$model" --size 256x256 --lighting 0 "$@" >/dev/null
  run_display blender -b --factory-startup --python-expr "$(cat "$root/tools/blender-check-import.py")" -- \
    "$asset" "$work/$stem-blender.png" 256 "$expect" "$work/$stem-morvia.png" >"$work/$stem-blender.log" 2>&1 || true
  grep '^BLENDER-' "$work/$stem-blender.log" | sed "s|^|$stem: |"
  grep -q '^BLENDER-CHECK OK' "$work/$stem-blender.log" || { failed=1; tail -20 "$work/$stem-blender.log"; }
}
# Workbench draws the image without its mapping, so the tiled exports are compared with
# Morvia's untiled render and their tiling is checked on the imported nodes.
blender_check "$work/out/full-gltf-gltf/full-gltf-gltf.gltf" base,metallicroughness,normal,occlusion,tiling=2:3 sphere Color="$src/Color.png"
blender_check "$work/out/full-unity-glb/full-unity-glb.glb" base,metallicroughness,normal,occlusion,tiling=2:3 sphere Color="$src/Color.png"
blender_check "$work/out/cube/cube.gltf" base,metallicroughness,normal,occlusion,tiling=1.5:1.5 cube Color="$src/Color.png"
blender_check "$work/out/bare-unreal-gltf/bare-unreal-gltf.gltf" base,metallicroughness plane Color="$src/Color.png"
blender_check "$work/out/bridge/bridge.gltf" base,metallicroughness,normal,occlusion bridge Color="$src/Color.png"
blender_check "$work/out/stone/stone.gltf" base,metallicroughness,normal sphere Color="$src/Color.png"

if [ -n "${PICTURE:-}" ]; then
  run_display "$cli" render --out "$work/picture-morvia.png" --model sphere --size 384x384 --lighting 3 \
    Color="$src/Color.png" Normal="$src/Normal.png" Roughness="$src/Roughness.png" >/dev/null
  run_display blender -b --factory-startup --python-expr "$(cat "$root/tools/blender-check-import.py")" -- \
    "$work/out/stone/stone.gltf" "$work/picture-blender.png" 384 base,metallicroughness,normal --lit >/dev/null 2>&1 || true
  convert "$work/picture-morvia.png" "$work/picture-blender.png" +append "$root/$PICTURE"
  echo "wrote $PICTURE"
fi
[ "$failed" -eq 0 ] && echo "export checks passed" || echo "export checks FAILED"
exit "$failed"
