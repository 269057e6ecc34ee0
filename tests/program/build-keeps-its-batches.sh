#!/usr/bin/env bash
# scripts/build.sh on a new tree compiles the libraries in batches of units,
# as CI does, and a tree keeps the choice it was given until it is given
# again: the quick loop after CI (the variable unset) configures the tree as
# CI left it, so it rebuilds nothing CI built. Configures a copy of the
# checkout's sources; compiles nothing.
set -euo pipefail
SOURCE="$1"
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
tar -C "$SOURCE" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$SCRATCH" -xf -

fail() { echo "FAIL: $*" >&2; exit 1; }
# A target that compiles nothing: the configuration is what is checked.
configure() { env "$@" bash "$SCRATCH/scripts/build.sh" release list_install_components >/dev/null; }
unity() { sed -n 's/^OSTREL_UNITY:BOOL=//p' "$SCRATCH/build/CMakeCache.txt"; }

# (variable as given, the tree's choice after the build)
for step in "-u OSTREL_UNITY ON" "OSTREL_UNITY=OFF OFF" "-u OSTREL_UNITY OFF"; do
  wanted=${step##* }
  # shellcheck disable=SC2086  # the variable's part is one or two words
  configure ${step% *}
  [ "$(unity)" = "$wanted" ] || fail "after a build with ${step% *} the tree batches: $(unity), expected $wanted"
done
echo "a new tree batches; OFF is kept by a later build with the variable unset"
