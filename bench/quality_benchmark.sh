#!/usr/bin/env bash
# Quality benchmark of the synthesis methods, run by hand (see README, "Quality benchmark").
#
# Six photographed textures from Debian's torcs-data package (fetched here, never committed) are
# brought to 256 x 256 and synthesised to 512 x 512 by Morvia's blended, cut-out and optimised
# methods (defaults) and by G'MIC's syntexturize_matchpatch, five times each (Morvia with the
# seeds 1 .. 5; G'MIC draws its own). For every output the patch energy (bench/patch_energy:
# 3000 seeded 8 x 8 windows, smallest RMS difference to any source window) and the wall time are
# measured in the same run; the Markdown table gives the median tail25 and the median time.
#
#     bash bench/quality_benchmark.sh [BUILD_DIR [WORK_DIR]]
#
# Needs: a built tree (morvia-cli, patch_energy), gmic, imagemagick, dpkg-deb; apt-get fetches
# torcs-data (about 330 MB) once into WORK_DIR. With PICTURE=path it also writes the
# side-by-side picture of the README (crops of stones and planks, one column per method).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
work="${2:-/tmp/morvia-quality}"
cli="$build/tools/cli/morvia-cli"
energy="$build/bench/patch_energy"
for tool in "$cli" "$energy"; do
    [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 2; }
done
for tool in gmic convert dpkg-deb; do
    command -v "$tool" > /dev/null || { echo "missing $tool: apt-get install gmic imagemagick" >&2; exit 2; }
done
mkdir -p "$work"
cd "$work"

# ---- Data: six kinds of real texture --------------------------------------------------------
if [ ! -d torcs ]; then
    ls torcs-data_*.deb > /dev/null 2>&1 || apt-get download torcs-data
    mkdir -p torcs
    dpkg-deb -x torcs-data_*.deb torcs
fi
tracks=torcs/usr/share/games/torcs/tracks
declare -A files=(
    [stones]=road/alpine-2/rockwall.png
    [planks]=dirt/dirt-3/bridgeplanks.png
    [ground]=dirt/dirt-3/stone1.png
    [grass]=dirt/dirt-3/newgrass.png
    [tiles]=dirt/dirt-2/concretetile.png
    [concrete]=dirt/dirt-2/wall-concrete.png
)
order=(stones planks ground grass tiles concrete)
mkdir -p in out
for t in "${order[@]}"; do
    [ -f "in/$t.png" ] || convert "$tracks/${files[$t]}" -resize '256x256!' -type TrueColor "in/$t.png"
done

# ---- Runs -----------------------------------------------------------------------------------
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
tail25() { "$energy" "$1" "$2" | awk '{ print $3 }'; }

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
runs=(1 2 3 4 5)

echo "| texture | blended | cut-out | optimised | G'MIC | optimised / G'MIC | optimised / cut-out |"
echo "|---|---|---|---|---|---|---|"
for t in "${order[@]}"; do
    row="| $t"
    declare -A e=()
    for m in blended cutout optimised gmic; do
        energies="" times=""
        for r in "${runs[@]}"; do
            s=$(now)
            if [ "$m" = gmic ]; then
                mkdir -p "out/$t-gmic-$r"
                gmic "in/$t.png" syntexturize_matchpatch 512,512 o "out/$t-gmic-$r/Color.png" > /dev/null 2>&1
            else
                "$cli" synth --method "$m" --size 512x512 --seed "$r" --out "out/$t-$m-$r" "Color=in/$t.png" > /dev/null 2>&1
            fi
            times="$times $(seconds "$s" "$(now)")"
            energies="$energies $(tail25 "in/$t.png" "out/$t-$m-$r/Color.png")"
        done
        e[$m]=$(echo $energies | median)
        row="$row | ${e[$m]} ($(echo $times | median) s)"
    done
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
    echo "$row | $(ratio "${e[optimised]}" "${e[gmic]}") | $(ratio "${e[optimised]}" "${e[cutout]}") |"
done

# ---- Picture --------------------------------------------------------------------------------
if [ -n "${PICTURE:-}" ]; then
    rows=()
    for t in stones planks; do
        crops=("in/$t.png")
        for m in blended cutout optimised gmic; do crops+=("out/$t-$m-1/Color.png"); done
        args=()
        for c in "${crops[@]}"; do args+=("(" "$c" -crop 160x160+0+0 +repage ")"); done
        convert "${args[@]}" -bordercolor white -border 2 +append "row-$t.png"
        rows+=("row-$t.png")
    done
    convert "${rows[@]}" -append -strip -colors 256 "PNG8:$PICTURE"
    echo "picture: $PICTURE (columns: source, blended, cut-out, optimised, G'MIC)"
fi
