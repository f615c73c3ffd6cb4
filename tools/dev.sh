#!/usr/bin/env bash
# Sets up a Debian 12 machine for Morvia, builds it, and runs it or its tests.
#   tools/dev.sh run    install what is missing, build, open the Morvia window
#   tools/dev.sh test   install what is missing, build, run every test (GL tests under Xvfb)
#   tools/dev.sh sanitize  every suite again under AddressSanitizer and UndefinedBehaviorSanitizer
#                          (the window and OpenGL suites under Xvfb)
# All are idempotent: packages already installed and an up-to-date build cost seconds.
# Settings, as environment variables:
#   MORVIA_BUILD_DIR  the build folder (default build/)
#   MORVIA_JOBS       parallel compile and test jobs (default: every processor), for a smaller
#                     or a shared machine
#   MORVIA_WERROR=ON  compiler warnings fail the build (CI sets it)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MORVIA_BUILD_DIR:-$root/build}"
jobs="${MORVIA_JOBS:-$(nproc 2>/dev/null || echo 2)}"
werror=()
[ -n "${MORVIA_WERROR:-}" ] && werror=(-DMORVIA_WERROR="$MORVIA_WERROR")

packages=(g++ cmake pkg-config qtbase5-dev qtbase5-dev-tools libfreeimage-dev libtiff-dev
  libassimp-dev libtinyxml2-dev zlib1g-dev libgtest-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri libgl-dev mesa-utils fonts-dejavu-core assimp-testmodels imagemagick
  clang-format python3 strace)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  local dir="$1"; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${werror[@]}" "$@"
  elif [ ${#werror[@]} -gt 0 ]; then
    cmake "${werror[@]}" "$dir" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs"
}

# Qt wants a private runtime directory; GL needs an X server, which Xvfb provides when the
# machine has no display of its own.
with_display() {
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/morvia-xdg.XXXXXX)}"
  chmod 0700 "$XDG_RUNTIME_DIR"
  if [ -n "${DISPLAY:-}" ]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
  fi
}

cmd="${1:-run}"
case "$cmd" in
  run)
    install_missing
    configure_and_build "$build"
    # The program reads its built-in meshes and environment maps from ./data.
    cd "$root"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display: set DISPLAY (or run under xvfb-run) to open the Morvia window." >&2
      exit 1
    fi
    exec "$build/app/morvia"
    ;;
  test)
    install_missing
    configure_and_build "$build"
    cd "$build"
    with_display ctest --output-on-failure -j "$jobs"
    ;;
  sanitize)
    # Every suite once more with AddressSanitizer and UndefinedBehaviorSanitizer: the headless
    # ones with leak detection, then the window and OpenGL ones under a display. The window
    # suites run without leak detection: their leak reports come from libdbus, fontconfig and the
    # GL driver, not from Morvia, while a use-after-free or overflow in a view or a panel still
    # stops them.
    install_missing
    local_dir="$root/build-sanitize"
    if [ ! -f "$local_dir/CMakeCache.txt" ]; then
      cmake -S "$root" -B "$local_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVIA_SANITIZE=ON -DMORVIA_BUILD_BENCH=OFF \
        "${werror[@]}"
    elif [ ${#werror[@]} -gt 0 ]; then
      cmake "${werror[@]}" "$local_dir" >/dev/null
    fi
    targets="$(cmake --build "$local_dir" --target help)"
    headless=()
    for t in image_tests decode_tests synthesis_tests project_tests foundation_tests mesh_tests mapedit_tests export_tests; do
      grep -q "\.\.\. $t\$" <<<"$targets" && headless+=("$t")
    done
    windowed=()
    for t in app_tests views2d_gl_tests preview3d_gl_tests synthesis_panels_tests; do
      grep -q "\.\.\. $t\$" <<<"$targets" && windowed+=("$t")
    done
    cmake --build "$local_dir" -j "$jobs" --target "${headless[@]}" "${windowed[@]}"
    cd "$local_dir"
    labels="$(IFS='|'; echo "${headless[*]}")"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --output-on-failure -j "$jobs" -L "^($labels)\$"
    if [ ${#windowed[@]} -gt 0 ]; then
      labels="$(IFS='|'; echo "${windowed[*]}")"
      ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        with_display ctest --output-on-failure -j "$jobs" -L "^($labels)\$"
    fi
    ;;
  *)
    echo "usage: tools/dev.sh run|test|sanitize" >&2
    exit 2
    ;;
esac
