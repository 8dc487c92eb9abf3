#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks that exactly the module and
# the two host headers land there, the headers under the project's own folder
# INCLUDE_DIR/cri_client, then builds a host against that folder alone and runs
# it on the installed module.
# Usage: install_test.sh CMAKE BUILD_DIR MODULE INCLUDE_DIR HOST_SOURCE CXX [FLAG...]
# MODULE and INCLUDE_DIR are relative to the prefix.
set -euo pipefail
cmake=$1 build=$2 module=$3 include=$4 source=$5 cxx=$6
shift 6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
headers=$include/cri_client

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install"; }

expected=$(printf '%s\n' "$module" "$headers/client/ICRIInterfaceBase.h" \
  "$headers/containerd/ContainerdNativeInfo.h" | sort)
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] || fail "installed files:
$installed
expected:
$expected"
# Folders with these generic names would be shared with other packages.
for generic in client containerd; do
  [ ! -e "$prefix/$include/$generic" ] || fail "$include/$generic created"
done

# Compiled from a copy, so that nothing beside the source file can be found.
cp "$source" "$scratch/host.cc"
"$cxx" -std=c++17 -Wall -Wextra -Werror "$@" -I "$prefix/$headers" "$scratch/host.cc" \
  -o "$scratch/host" -ldl
"$scratch/host" "$prefix/$module"
