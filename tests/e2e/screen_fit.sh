#!/bin/bash
# carvelin2 on a laptop's 1366 x 768 screen whose bottom 40 pixels are the
# desktop's panel (the root window's work area says so, as a desktop's
# window manager does): the main window, the log window ("/log") and a
# document window showing a picture open inside the free area, with room
# for their frames; a main window stored mostly off the screen comes back
# onto it. Closing the main window ends the program, the log window open.
#
#   screen_fit.sh BUILD_DIR
set -euo pipefail
export E2E_SCREEN=1366x768x24
. "$(dirname "$0")/common.bash"

FREE_WIDTH=1366 FREE_HEIGHT=728
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, $FREE_WIDTH, $FREE_HEIGHT"

# The window $1 ($2 in messages) lies inside the free area, its top at
# least a title bar's height below the screen's top.
inside_free_area() {
  local X Y W H
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  X=$X Y=$Y W=$WIDTH H=$HEIGHT
  [ "$X" -ge 0 ] && [ "$Y" -ge 20 ] && [ $((X + W)) -le "$FREE_WIDTH" ] && [ $((Y + H)) -le "$FREE_HEIGHT" ] ||
    fail "$2 at $X,$Y, $W x $H, is not inside the free area ${FREE_WIDTH} x ${FREE_HEIGHT}"
  echo "$2: $X,$Y, $W x $H"
}

demo_screens

# ---- The main window and the log window, then the main window closed.
SCENARIO=log-window
doctor_login /log
Log=$(window '^LogMessage$') || fail "no log window"
inside_free_area "$Main" "the main window"
inside_free_area "$Log" "the log window"
INS=166082A00401774  # CASANOVA Ange: his TIFF is a picture of two pages
open_document "$INS" 1.2.250.1.213.1.1.1.1.999.2.11.9
# Read off the window's thread: its page box shows once its pages are counted.
poll 10 locate "Choix de la page" "" >/dev/null || fail "the TIFF's first page did not show"
shot document-picture
inside_free_area "$Viewer" "the document window of a picture"
close_document
"$PYTHON" "$E2E_HERE/close_window.py" "$Main"
expect_exit_0 "$Program" "the main window closed, the log window open"

# ---- A main window stored mostly off the screen comes back.
SCENARIO=stored-off-screen
sed -i 's/^TDMPMain\.Left=.*/TDMPMain.Left=1200/; s/^TDMPMain\.Top=.*/TDMPMain.Top=650/' "$CARVELIN_INI"
grep -q '^TDMPMain.Left=1200$' "$CARVELIN_INI" || fail "no stored placement of the main window"
start "$BUILD/shell/carvelin2"
Main=$(window "$MAIN_WINDOW") || fail "no main window"
inside_free_area "$Main" "the main window stored off the screen"
close_windows "$P"
expect_exit_0 "$P" "closed"
echo "screen fit: windows inside the free area, the program ended with its main window"
