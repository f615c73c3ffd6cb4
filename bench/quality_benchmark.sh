#!/usr/bin/env bash
# Quality benchmark of the synthesis methods, run by hand (see README, "Quality benchmark").
#
# Real textures from Debian's cube2-data package (fetched here, never committed; the README's own
# sample set comes from elsewhere) are brought to 256 x 256 and synthesised to 512 x 512 by
# Morvia's blended, cut-out and optimised methods (defaults) and by G'MIC's
# syntexturize_matchpatch. Morvia runs with the seeds 1 .. SEEDS, G'MIC draws its own; every figure
# is the median over the runs. Sections (SECTIONS, default all):
#
#   energy    patch energy tail25 (bench/patch_energy), copy measure and detail ratio
#             (bench/texture_measures) and wall time, per texture and method;
#   guided    planks and bricks under a direction field turning from 0 deg at the left to 90 deg at
#             the right: detail ratio and orientation error;
#   scale     grey standard deviation ratio under a uniform scale map of 0.5 and for an output
#             half its source's size;
#   seams     share of seam edges on straight axis-aligned runs, bricks and tiles 128 -> 256;
#   constant  constant grey images of every 8-bit value: how many come back changed;
#   speed     the four-layer 512 -> 1024 job, optimised against blended in the same run, on all
#             cores and on one (taskset), with the share of processor time spent in the kernel.
#
#     bash bench/quality_benchmark.sh [BUILD_DIR [WORK_DIR]]
#
# Needs: a built tree (morvia-cli, patch_energy, texture_measures), gmic, imagemagick, dpkg-deb,
# taskset, /usr/bin/time; apt-get fetches cube2-data (about 170 MB) once into WORK_DIR. With
# PICTURES=dir it also writes one picture per section into dir (source, then one column per method).
# GMIC_REUSE=1 keeps G'MIC's outputs from an earlier run in WORK_DIR (G'MIC takes most of the time).
# CLI=path measures another morvia-cli with the same tools (an older build, say).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/morvia-quality}"
cli="${CLI:-$build/tools/cli/morvia-cli}"
energy="$build/bench/patch_energy"
measures="$build/bench/texture_measures"
sections="${SECTIONS:-energy guided scale seams constant speed}"
seeds=$(seq 1 "${SEEDS:-3}")
for tool in "$cli" "$energy" "$measures"; do
    [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done
for tool in gmic convert montage dpkg-deb taskset; do
    command -v "$tool" > /dev/null || { echo "missing $tool: apt-get install gmic imagemagick" >&2; exit 2; }
done
mkdir -p "$work"
cd "$work"
pictures="${PICTURES:-}"
[ -z "$pictures" ] || mkdir -p "$pictures"

# ---- Data: twelve kinds of real texture -----------------------------------------------------
if [ ! -d cube2 ]; then
    ls cube2-data_*.deb > /dev/null 2>&1 || apt-get download cube2-data
    mkdir -p cube2
    dpkg-deb -x cube2-data_*.deb cube2
fi
pk=cube2/usr/share/games/cube2/packages
declare -A files=(
    [bark]=yo_frankie/trees_bark_001_col.jpg
    [bricks]=gk/fantasy/castell_wall_gk_v01/castell_wall_gk_v01_cc.jpg
    [brickmoss]=gor/cr_env_tex_003_cc.jpg
    [cliff]=gk/fantasy/rock_formation_gk_v01/rock_formation_gk_v01_cc.jpg
    [dirt]=yo_frankie/generic_dirt1_col.jpg
    [grass]=yo_frankie/generic_grass1_col.jpg
    [metal]=gk/fantasy/iron_plates_gk_v01/iron_plates_gk_v01_cc.jpg
    [planks]=gk/fantasy/wooden_planks_gk_v01/wooden_planks_gk_v01_cc.png
    [plate]=gk/future/diamond_plate_gk/diamond_plate_gk_cc.png
    [roof]=gk/fantasy/wooden_roof_tiles_gk_v01/wooden_roof_tiles_gk_v01_cc.jpg
    [stonewall]=gor/cr_env_tex_005_cc.jpg
    [tiles]=gk/fantasy/stone_ground_tiles_gk_v01/stone_ground_tiles_gk_v01_cc.jpg
)
order=(bark bricks brickmoss cliff dirt grass metal planks plate roof stonewall tiles)
mkdir -p in out maps
for t in "${order[@]}"; do
    [ -f "in/$t.png" ] || convert "$pk/${files[$t]}" -resize '256x256!' -type TrueColor "in/$t.png"
    [ -f "in/$t-128.png" ] || convert "$pk/${files[$t]}" -resize '128x128!' -type TrueColor "in/$t-128.png"
done
[ -f in/ground-1024.png ] \
    || convert "$pk/gk/fantasy/stone_ground_gk_v01/stone_ground_gk_v01_cc.jpg" -resize '1024x1024!' -type TrueColor \
        in/ground-1024.png
# Direction 0 deg at the left to 90 deg at the right: R = 0.5 + 0.5 sin a, G = 0.5 + 0.5 cos a.
[ -f maps/turn.png ] || convert -size 256x256 xc:gray50 -colorspace sRGB \
    -channel R -fx '0.5+0.5*sin(i/(w-1)*pi/2)' -channel G -fx '0.5+0.5*cos(i/(w-1)*pi/2)' +channel \
    PNG24:maps/turn.png
# Scale 0.5 (the map value is doubled: 0.25 grey).
[ -f maps/half.png ] || convert -size 64x64 xc:'gray(25%)' -type Grayscale maps/half.png

# ---- Helpers --------------------------------------------------------------------------------
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# synth METHOD SOURCE SIZE SEED DIR [options...]: one output Color.png in DIR.
synth() {
    local m="$1" src="$2" size="$3" seed="$4" dir="$5"
    shift 5
    mkdir -p "$dir"
    if [ "$m" = gmic ] && [ -n "${GMIC_REUSE:-}" ] && [ -f "$dir/Color.png" ]; then
        return 0 # G'MIC's outputs of an earlier run (its times are then not measured again)
    elif [ "$m" = gmic ]; then
        gmic "$src" syntexturize_matchpatch "${size%x*},${size#*x}" o "$dir/Color.png" > /dev/null 2>&1
    else
        "$cli" synth --method "$m" --size "$size" --seed "$seed" --out "$dir" "$@" "Color=$src" > "$dir.log" 2>&1 \
            || { echo "failed: $m $src $* (see $dir.log)" >&2; return 1; }
    fi
}
# picture NAME ROWS...: each row "label source output1 output2 ...", crops of 192 px.
picture() {
    [ -n "$pictures" ] || return 0
    local name="$1"
    shift
    local rows=()
    for r in "$@"; do
        read -r -a cells <<< "$r"
        local args=()
        for c in "${cells[@]}"; do args+=("(" "$c" -crop 192x192+0+0 +repage -resize 192x192 ")"); done
        convert "${args[@]}" -bordercolor white -border 2 +append "row-$name-${#rows[@]}.png"
        rows+=("row-$name-${#rows[@]}.png")
    done
    convert "${rows[@]}" -append -strip -quality 88 "$pictures/$name.jpg"
    echo "picture: $pictures/$name.jpg"
}

# ---- Energy, copying and detail -------------------------------------------------------------
if [[ " $sections " == *" energy "* ]]; then
    echo
    echo "Patch energy tail25 / copy measure / detail ratio (time), 256 -> 512, median of the runs"
    echo
    echo "| texture | blended | cut-out | optimised | G'MIC | optimised / G'MIC energy | optimised − G'MIC copy |"
    echo "|---|---|---|---|---|---|---|"
    rows=()
    for t in "${order[@]}"; do
        row="| $t"
        declare -A e=() c=()
        for m in blended cutout optimised gmic; do
            es="" cs="" ds="" ts=""
            for r in $seeds; do
                d="out/$t-$m-$r"
                s=$(now)
                synth "$m" "in/$t.png" 512x512 "$r" "$d"
                ts="$ts $(seconds "$s" "$(now)")"
                es="$es $("$energy" "in/$t.png" "$d/Color.png" | awk '{ print $3 }')"
                cs="$cs $("$measures" copy "in/$t.png" "$d/Color.png")"
                ds="$ds $("$measures" detail "in/$t.png" "$d/Color.png" | awk '{ print $1 }')"
            done
            e[$m]=$(echo $es | median)
            c[$m]=$(echo $cs | median)
            row="$row | ${e[$m]} / ${c[$m]} / $(echo $ds | median) ($(echo $ts | median) s)"
        done
        echo "$row | $(ratio "${e[optimised]}" "${e[gmic]}") | $(awk -v a="${c[optimised]}" -v b="${c[gmic]}" 'BEGIN { printf "%+.2f", a - b }') |"
        rows+=("in/$t.png out/$t-blended-1/Color.png out/$t-cutout-1/Color.png out/$t-optimised-1/Color.png out/$t-gmic-1/Color.png")
    done
    picture quality-energy "${rows[@]}"
fi

# ---- Guided ---------------------------------------------------------------------------------
if [[ " $sections " == *" guided "* ]]; then
    echo
    echo "Turning direction field 0 -> 90 deg, 256 -> 512: detail ratio / orientation error (deg)"
    echo
    echo "| texture | blended | cut-out | optimised |"
    echo "|---|---|---|---|"
    rows=()
    for t in planks bricks; do
        row="| $t"
        for m in blended cutout optimised; do
            ds="" os=""
            for r in $seeds; do
                d="out/$t-turn-$m-$r"
                synth "$m" "in/$t.png" 512x512 "$r" "$d" --direction-map maps/turn.png
                ds="$ds $("$measures" detail "in/$t.png" "$d/Color.png" | awk '{ print $1 }')"
                os="$os $("$measures" orient "in/$t.png" "$d/Color.png" 0 90)"
            done
            row="$row | $(echo $ds | median) / $(echo $os | median)"
        done
        echo "$row |"
        rows+=("in/$t.png out/$t-turn-blended-1/Color.png out/$t-turn-cutout-1/Color.png out/$t-turn-optimised-1/Color.png")
    done
    picture quality-guided "${rows[@]}"
fi

# ---- Scale map and smaller outputs ----------------------------------------------------------
if [[ " $sections " == *" scale "* ]]; then
    echo
    echo "Grey standard deviation of the output over the source's"
    echo
    echo "| case | blended | cut-out | optimised |"
    echo "|---|---|---|---|"
    row1="| scale map 0.5, tiles 256 -> 512" row2="| half size, ground 1024 -> 512"
    for m in blended cutout optimised; do
        s1="" s2=""
        for r in $seeds; do
            synth "$m" in/tiles.png 512x512 "$r" "out/scale-$m-$r" --scale-map maps/half.png
            s1="$s1 $("$measures" detail in/tiles.png "out/scale-$m-$r/Color.png" | awk '{ print $2 }')"
            synth "$m" in/ground-1024.png 512x512 "$r" "out/small-$m-$r"
            s2="$s2 $("$measures" detail in/ground-1024.png "out/small-$m-$r/Color.png" | awk '{ print $2 }')"
        done
        row1="$row1 | $(echo $s1 | median)"
        row2="$row2 | $(echo $s2 | median)"
    done
    echo "$row1 |"
    echo "$row2 |"
    picture quality-scale "in/tiles.png out/scale-blended-1/Color.png out/scale-cutout-1/Color.png out/scale-optimised-1/Color.png" \
        "in/ground-1024.png out/small-blended-1/Color.png out/small-cutout-1/Color.png out/small-optimised-1/Color.png"
fi

# ---- Straight seams -------------------------------------------------------------------------
if [[ " $sections " == *" seams "* ]]; then
    echo
    echo "Share of seam edges on straight axis-aligned runs of 16 px or more, 128 -> 256"
    echo
    echo "| texture | optimised | G'MIC |"
    echo "|---|---|---|"
    rows=()
    for t in bricks tiles roof; do
        row="| $t"
        for m in optimised gmic; do
            ss=""
            for r in $seeds; do
                synth "$m" "in/$t-128.png" 256x256 "$r" "out/$t-seam-$m-$r"
                ss="$ss $("$measures" seams "in/$t-128.png" "out/$t-seam-$m-$r/Color.png")"
            done
            row="$row | $(echo $ss | median)"
        done
        echo "$row |"
        rows+=("in/$t-128.png out/$t-seam-optimised-1/Color.png out/$t-seam-gmic-1/Color.png")
    done
    picture quality-seams "${rows[@]}"
fi

# ---- Constant images ------------------------------------------------------------------------
if [[ " $sections " == *" constant "* ]]; then
    echo
    echo "Constant grey images 0 .. 255 (32 -> 48): values that come back changed"
    echo
    echo "| method | changed | one level low |"
    echo "|---|---|---|"
    for m in blended cutout optimised; do
        changed=0 low=0
        for v in $(seq 0 255); do
            convert -size 32x32 "xc:rgb($v,$v,$v)" -type TrueColor "const.png"
            "$cli" synth --method "$m" --size 48x48 --patch 16 --boundary 4 --seed 1 --out const-out "Color=const.png" \
                > /dev/null 2>&1
            got=$(convert const-out/Color.png -format '%[fx:minima.r*255] %[fx:maxima.r*255]' info:)
            read -r lo hi <<< "$got"
            if [ "${lo%.*}" != "$v" ] || [ "${hi%.*}" != "$v" ]; then changed=$((changed + 1)); fi
            if [ "${hi%.*}" = "$((v - 1))" ]; then low=$((low + 1)); fi
        done
        echo "| $m | $changed of 256 | $low |"
    done
fi

# ---- Speed ----------------------------------------------------------------------------------
if [[ " $sections " == *" speed "* ]]; then
    echo
    echo "Four-layer 512 -> 1024 job (median wall time; kernel share of processor time)"
    echo
    if [ ! -f in/four-normal.png ]; then
        convert "$pk/${files[stonewall]}" -resize '512x512!' -type TrueColor in/four-color.png
        convert in/four-color.png -colorspace Gray -type Grayscale in/four-height.png
        convert in/four-height.png -negate in/four-rough.png
        convert in/four-height.png -blur 0x1 -morphology Convolve Sobel:0 -evaluate add 50% in/four-nx.png
        convert in/four-height.png -blur 0x1 -morphology Convolve Sobel:90 -evaluate add 50% in/four-ny.png
        convert in/four-nx.png in/four-ny.png -size 512x512 xc:white -combine -type TrueColor in/four-normal.png
    fi
    four=(Color=in/four-color.png Normal=in/four-normal.png Height=in/four-height.png Rough=in/four-rough.png)
    echo "| method | all cores | one core | all / one | kernel share (all cores) |"
    echo "|---|---|---|---|---|"
    for m in blended optimised; do
        all="" one="" ks=""
        for r in $seeds; do
            /usr/bin/time -f '%e %U %S' -o t.txt "$cli" synth --method "$m" --size 1024x1024 --seed "$r" --normal Normal \
                --out "out/four-$m" "${four[@]}" > /dev/null 2>&1
            read -r e u k < t.txt
            all="$all $e"
            ks="$ks $(awk -v u="$u" -v k="$k" 'BEGIN { printf "%.3f", k / (u + k) }')"
            /usr/bin/time -f '%e' -o t.txt taskset -c 0 "$cli" synth --method "$m" --size 1024x1024 --seed "$r" \
                --normal Normal --out "out/four-$m-one" "${four[@]}" > /dev/null 2>&1
            one="$one $(cat t.txt)"
        done
        a=$(echo $all | median) o=$(echo $one | median)
        echo "| $m | $a s | $o s | $(ratio "$o" "$a") | $(echo $ks | median) |"
    done
    /usr/bin/time -f '%e %M' -o t.txt "$cli" synth --method optimised --size 4096x4096 --seed 1 --normal Normal \
        --out out/four-4096 "${four[@]}" > /dev/null 2>&1
    read -r e kb < t.txt
    echo
    echo "4096 x 4096 optimised, four layers: $e s, $(awk -v k="$kb" 'BEGIN { printf "%.0f MB peak, %.1f MB per output megapixel", k / 1024, k / 1024 / 16.777 }')"
fi
