#!/usr/bin/env bash
# scripts/build.sh <preset> [--dir DIR] [cmake options...] [-- targets...]: configures one tree
# from a preset of CMakePresets.json (tests, asan, tsan, fuzz, bench, run, package) and builds
# the given targets, or the preset's own. Every script builds through here; an IDE or
# `cmake --preset <name>` uses the same configurations.
#
# What the presets cannot do is done here: a tree is configured once, and configured again only
# when another preset, folder or option is asked for (the last one is kept in
# <tree>/chengyu-options), so scripts that share a tree do not reconfigure it each time; and
# --dir builds a preset into another folder (an earlier version's tree, for a benchmark's
# comparison). A changed CMakeLists.txt needs nothing from here: the build re-runs cmake itself.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
shift
dir=
if [[ ${1:-} == --dir ]]; then
  dir=$2
  shift 2
fi
options=()
while (($# > 0)) && [[ $1 != -- ]]; do
  options+=("$1")
  shift
done
(($# > 0)) && shift

# The preset's own folder, unless another is given.
tree=${dir:-$(python3 -c 'import json, sys
presets = {p["name"]: p for p in json.load(open("CMakePresets.json"))["configurePresets"]}
name = sys.argv[1]
while "binaryDir" not in presets[name]:
    name = presets[name]["inherits"]
print(presets[name]["binaryDir"].replace("${sourceDir}/", ""))' "$preset")}

stamp=$tree/chengyu-options
wanted=$(printf '%s\n' "$preset" "${options[@]}")
if [[ ! -f $tree/CMakeCache.txt || ! -f $stamp || $(<"$stamp") != "$wanted" ]]; then
  rm -f "$stamp"
  cmake --preset "$preset" -B "$tree" "${options[@]}" >/dev/null
  printf '%s\n' "$wanted" >"$stamp"
fi

build=(cmake --build "$tree" -j "$(nproc)")
if (($# > 0)); then
  for target in "$@"; do build+=(--target "$target"); done
elif [[ -z $dir ]]; then
  build=(cmake --build --preset "$preset" -j "$(nproc)")
fi
"${build[@]}"
