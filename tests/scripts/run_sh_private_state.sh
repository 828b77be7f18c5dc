#!/bin/bash
# The demo's state (the card in the stand-in reader, the simulator's record
# of what it was sent and answered, the exported documents) and the
# program's logs beside it are the user's alone: scripts/run.sh makes the
# folder that holds them private, and puts back in shape one an earlier run
# left open to others. cmake is a stand-in that stops the run at the build.
#
#   run_sh_private_state.sh SOURCE-FOLDER
set -uo pipefail
SOURCE=$(cd "$1" && pwd)
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$ROOT/bin"
printf '#!/bin/sh\nexit 1\n' >"$ROOT/bin/cmake"
chmod +x "$ROOT/bin/cmake"
umask 022

# the folder before the run: "none" (absent) or its mode
for Before in none 755; do
  State=$ROOT/state-$Before
  if [ "$Before" != none ]; then mkdir -p -m "$Before" "$State/Carvelin2"; fi
  PATH=$ROOT/bin:$PATH XDG_STATE_HOME=$State CARVELIN_BUILD_DIR=$ROOT/build \
    bash "$SOURCE/scripts/run.sh" >"$ROOT/out" 2>&1 && fail "run.sh went on past a failed build"
  Mode=$(stat -c %a "$State/Carvelin2") || fail "[$Before] no state folder: $(cat "$ROOT/out")"
  [ "$Mode" = 700 ] || fail "[$Before] the state folder has mode $Mode, others can read the demo's patients"
done
echo "run_sh_private_state: passed"
