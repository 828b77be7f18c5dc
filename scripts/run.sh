#!/usr/bin/env bash
# Builds the program and starts it on its demo: the service simulator in
# training mode, a CPS test card (SoftHSM2) and a Vitale card in the
# stand-in reader, all on this computer.
#
# Build folder: ${CARVELIN_BUILD_DIR:-build-run}, configured optimised and
# without tests or benchmarks when new; a folder already configured is built
# as it is (only the program and the reader library), never reconfigured but
# to give a build type to one that has none (as earlier runs made it), so
# this never changes what scripts/test.sh builds. CMAKE_BUILD_PARALLEL_LEVEL
# limits the build's jobs (one a core by default).
# Demo state: ${XDG_STATE_HOME:-$HOME/.local/state}/Carvelin2/demo, made on
# the first run and reused; CARVELIN_DEMO_RESET=1 makes it afresh.
# The card in the reader is the doctor's; CARVELIN_DEMO_CARTE=secretariat
# puts the practice secretary's staff card there instead.
# One demo at a time: a second run while one runs says so and exits 1.
# Arguments go to the program; its exit code is this script's.
set -euo pipefail
cd "$(dirname "$0")/.."
state=${XDG_STATE_HOME:-$HOME/.local/state}/Carvelin2/demo
# The demo's patients (the card in the reader, what the simulator was sent
# and answered, the exported documents) and the program's logs are the
# user's alone: the folder is private, and made so again if an earlier run
# left it open.
install -d -m 700 "$(dirname "$state")"
# The lock is this process's alone (the simulator and the program do not
# inherit it, nor what they start, such as a browser): it goes when this
# script ends, however it ends.
exec 9>>"$state.lock"
if ! flock -n 9; then
  echo "La démonstration de Carvelin2 est déjà lancée (sa fenêtre est ouverte) : rien n'a été modifié." >&2
  exit 1
fi
bash scripts/install-deps.sh run
dir=${CARVELIN_BUILD_DIR:-build-run}
# The program as the tests build and check it: optimised, with its symbols.
build_type=RelWithDebInfo
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$build_type -DCARVELIN_TESTS=OFF -DCARVELIN_BENCH=OFF >/dev/null
elif grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$dir/CMakeCache.txt"; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=$build_type >/dev/null
fi
# -j overrides CMAKE_BUILD_PARALLEL_LEVEL: the variable is passed on here.
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target carvelin2 api_lec_stub

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Aucun écran graphique n'est disponible (DISPLAY n'est pas défini) : Carvelin2 ne peut pas s'afficher." >&2
  exit 1
fi

. scripts/demo-env.sh
if [ "${CARVELIN_DEMO_RESET:-}" = 1 ]; then rm -rf "$state"; fi
demo_prepare "$state" "$dir"
trap demo_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The demo's record search also lists a record of the service's first
# generation, which the program declines to open.
DEMO_SCENARIO=$PWD/scripts/demo-scenario.json demo_start

cat <<MSG
Carvelin2 — démonstration (environnement de formation simulé sur cet ordinateur)
  Carte CPS de test : code $DEMO_PIN ($DEMO_CARD_CAPTION)
  Dossier de démonstration : saisir l'INS $DEMO_INS (Mme MARTIN-DURAND Zoé)
  Lire la carte Vitale : le lecteur simulé présente la carte de Mme MARTIN-DURAND et de sa fille
  Simulateur des services : https://127.0.0.1:$DEMO_NATIONAL_PORT (journal : $DEMO_LOG)
  Dossier d'export des documents (DocImport) : $DEMO_STATE/DocImport
MSG

code=0
"$dir/shell/carvelin2" "$@" 9>&- || code=$?
exit "$code"
