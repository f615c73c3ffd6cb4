#!/usr/bin/env bash
# Mutation fuzzing of Morvia's image and mesh decoding through the helper process.
#
#   tools/fuzz-decoders.sh [BUILD_DIR] [EXECUTIONS_PER_KIND] [JOBS] [SECONDS]
#
# Seeds: small files of every image layout written by Morvia's own writer, more made by
# ImageMagick's convert when it is installed (compressed TIFF, progressive JPEG, interlaced
# PNG, RLE BMP/TGA, GIF, PCX, PSD, ICO, 16-bit PNM), hand-written OBJ and MTL files, and the
# small OBJ, 3DS and FBX models of Debian's assimp-testmodels when present. Each of JOBS
# processes per kind runs its share of the executions (or stops after SECONDS), with its own
# random seed and its own helper. The fuzzing program is the caller: a crash or hang of it is
# counted as a caller failure, which must stay at zero. Inputs that crashed, hung or stopped the
# helper at its memory limit are kept under BUILD_DIR/fuzz/keep for reproduction.
set -u
build=${1:-build}
executions=${2:-100000}
jobs=${3:-4}
budget=${4:-3600}
fuzzer=$build/tools/fuzz/morvia-fuzz-decoders
if [ ! -x "$fuzzer" ] || [ ! -x "$build/tools/decode/morvia-decode" ]; then
  echo "build first: cmake --build $build --target morvia-fuzz-decoders morvia-decode" >&2
  exit 2
fi
root=$build/fuzz
rm -rf "$root"
mkdir -p "$root/seeds/image" "$root/seeds/mesh" "$root/keep" "$root/work"

# ---- image seeds
"$fuzzer" --make-image-seeds "$root/seeds/image" >/dev/null
if command -v convert >/dev/null 2>&1; then
  img=$root/seeds/image
  src="$img/rgb8.png"
  convert "$src" -compress lzw "$img/lzw.tif" 2>/dev/null
  convert "$src" -compress zip "$img/zip.tif" 2>/dev/null
  convert "$src" -compress jpeg "$img/jpeg.tif" 2>/dev/null
  convert "$src" -interlace Plane "$img/progressive.jpg" 2>/dev/null
  convert "$src" -interlace PNG "$img/interlaced.png" 2>/dev/null
  convert "$src" -colors 16 -compress RLE "BMP3:$img/rle8.bmp" 2>/dev/null
  convert "$src" -compress RLE "$img/rle.tga" 2>/dev/null
  convert "$src" "$img/palette.gif" 2>/dev/null
  convert "$src" "$img/image.pcx" 2>/dev/null
  convert "$src" "$img/image.psd" 2>/dev/null
  convert "$src" -resize 16x16 "$img/icon.ico" 2>/dev/null
  convert "$img/grey16.png" -depth 16 "$img/grey16.pgm" 2>/dev/null
fi

# ---- mesh seeds
mesh=$root/seeds/mesh
cat > "$mesh/quads.obj" <<'OBJ'
mtllib fuzz.mtl
o quads
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 3 0 0
v 4 0 0
v 4 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
vn 0 0 1
usemtl stone
f 1/1/1 2/2/1 3/3/1 4/4/1
g second
usemtl wood
f 5/1/1 6/2/1 7/3/1
OBJ
cat > "$mesh/plain.obj" <<'OBJ'
v -1 -1 0
v 1 -1 0
v 0 1 0
v 0 0 2
f 1 2 3
f 1 2 4
f 2 3 4
l 1 4
p 3
OBJ
cat > "$mesh/stone.mtl" <<'MTL'
newmtl stone
Kd 0.5 0.5 0.5
Ks 0.1 0.1 0.1
Ns 10
map_Kd stone.png
map_Bump -bm 0.5 stone_n.png
newmtl wood
Kd 0.6 0.4 0.2
d 0.9
MTL
cat > "$mesh/early.mtl" <<'MTL'
map_Kd first.png
newmtl stone
Kd 1 1 1
MTL
models=/usr/share/assimp/models
if [ -d "$models" ]; then
  find "$models/OBJ" "$models/3DS" "$models/FBX" -maxdepth 1 -type f -size -60k \
    \( -iname '*.obj' -o -iname '*.3ds' -o -iname '*.fbx' -o -iname '*.mtl' \) -print0 2>/dev/null |
    while IFS= read -r -d '' f; do cp "$f" "$mesh/$(basename "$(dirname "$f")")-$(basename "$f")"; done
fi

echo "seeds: $(ls "$root/seeds/image" | wc -l) image files, $(ls "$mesh" | wc -l) mesh files"

# ---- the runs
share=$(( (executions + jobs - 1) / jobs ))
pids=()
for kind in image mesh; do
  for j in $(seq 1 "$jobs"); do
    random=$j
    [ "$kind" = mesh ] && random=$((j + 1000))
    log=$root/$kind-$j
    mkdir -p "$root/work/$kind-$j"
    ( timeout --signal=KILL $(( budget + 300 )) "$fuzzer" --kind "$kind" --seeds "$root/seeds/$kind" \
        --work "$root/work/$kind-$j" --keep "$root/keep" --executions "$share" --seconds "$budget" \
        --random "$random" >"$log.out" 2>"$log.err"
      echo $? >"$log.rc" ) &
    pids+=($!)
  done
done
wait "${pids[@]}"

# ---- the figures
status=0
for kind in image mesh; do
  awk -v kind="$kind" '
    { for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] += kv[2] } }
    END { printf "%s: %d executions, %d loaded, %d refused with an Error, %d helper crashes, %d helper hangs stopped, %d helper memory stops\n",
          kind, v["executions"], v["loaded"], v["refused"], v["helper_crashes"], v["timeouts"], v["memory_stops"] }' \
    "$root"/"$kind"-*.out
  callers=0
  for rc in "$root"/"$kind"-*.rc; do
    if [ "$(cat "$rc")" != 0 ]; then callers=$((callers + 1)); status=1; fi
  done
  echo "$kind: $callers caller crashes or hangs (of $jobs runs)"
done
echo "kept inputs: $root/keep ($(ls "$root/keep" | wc -l) files)"
exit $status
