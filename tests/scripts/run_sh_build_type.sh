#!/bin/bash
# scripts/run.sh builds the program it starts optimised, as the tests build
# it: a folder it makes gets a build type, and so does a folder an earlier
# run made without one; a folder configured with a type is built as it is.
# It builds with the jobs CMAKE_BUILD_PARALLEL_LEVEL gives, else one a core.
# cmake is a stand-in that keeps its arguments and stops the run at the build.
#
#   run_sh_build_type.sh SOURCE-FOLDER
set -uo pipefail
SOURCE=$(cd "$1" && pwd)
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$ROOT/bin"
cat >"$ROOT/bin/cmake" <<'SH'
#!/bin/sh
echo "$*" >>"$CMAKE_CALLS"
case " $* " in
  *" --build "*) exit 1 ;;
  *" -B "*)
    Dir=$(printf '%s\n' "$@" | sed -n '/^-B$/{n;p}')
    Type=$(printf '%s\n' "$@" | sed -n 's/^-DCMAKE_BUILD_TYPE=//p')
    mkdir -p "$Dir"
    # A folder configured again keeps its type unless the call names one.
    [ -n "$Type" ] || ! [ -f "$Dir/CMakeCache.txt" ] || exit 0
    printf 'CMAKE_BUILD_TYPE:STRING=%s\n' "$Type" >"$Dir/CMakeCache.txt" ;;
esac
SH
chmod +x "$ROOT/bin/cmake"

# folder's cache before the run ("none": no folder) | build type after it
cases=(
  "none|RelWithDebInfo"
  "|RelWithDebInfo"
  "Debug|Debug"
)
for Case in "${cases[@]}"; do
  Before=${Case%%|*} After=${Case#*|}
  Dir=$ROOT/build-$RANDOM
  if [ "$Before" != none ]; then
    mkdir "$Dir"
    printf 'CMAKE_BUILD_TYPE:STRING=%s\n' "$Before" >"$Dir/CMakeCache.txt"
  fi
  export CMAKE_CALLS=$ROOT/calls-$RANDOM
  : >"$CMAKE_CALLS"
  PATH=$ROOT/bin:$PATH XDG_STATE_HOME=$ROOT/state CARVELIN_BUILD_DIR=$Dir \
    bash "$SOURCE/scripts/run.sh" >"$ROOT/out" 2>&1 && fail "run.sh went on past a failed build"
  grep -q -- '--build' "$CMAKE_CALLS" || fail "[$Before] run.sh never built: $(cat "$ROOT/out")"
  Type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$Dir/CMakeCache.txt")
  [ "$Type" = "$After" ] || fail "[$Before] the folder is built as '$Type', not '$After': $(cat "$CMAKE_CALLS")"
done
# Jobs asked | jobs of the build
for Case in "|$(nproc)" "2|2"; do
  Jobs=${Case%%|*} Expected=${Case#*|}
  export CMAKE_CALLS=$ROOT/calls-$RANDOM
  : >"$CMAKE_CALLS"
  env ${Jobs:+CMAKE_BUILD_PARALLEL_LEVEL=$Jobs} PATH=$ROOT/bin:$PATH XDG_STATE_HOME=$ROOT/state \
    CARVELIN_BUILD_DIR=$ROOT/build-jobs bash "$SOURCE/scripts/run.sh" >"$ROOT/out" 2>&1
  grep -q -- "--build .* -j $Expected " "$CMAKE_CALLS" ||
    fail "[${Jobs:-unset}] the build does not run $Expected jobs: $(cat "$CMAKE_CALLS")"
done
echo "run_sh_build_type: passed"
