#!/usr/bin/env bash
# Starts the built program under Xvfb from a scratch copy of its program folder, waits for the
# main window, takes a screenshot of the screen and checks that something was drawn. Then shoots
# the import wizard, the check-result viewer, the table editor, the management-information
# editor, the login dialog (the last three belong to other editions than the one the program
# starts), Qt's own file, folder and print dialogs and the calendar of a date cell through
# build/korvel-screens, which reads their captions and also the contents of their lists and date
# fields (column titles, kinds of files, dates, month and day names) and measures their column
# titles. The pictures are kept in build/screenshots/. Fails when a window does not appear, a
# picture is blank, a window shows an English text or a column cuts its title.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${KORVEL_BUILD_DIR:-build}"
PROGRAM="$BUILD_DIR/program/KORVEL"
SCREENS="$BUILD_DIR/korvel-screens"
OUT_DIR="$BUILD_DIR/screenshots"
TITLE="Pondal Pro 1.2.0"

for built in "$PROGRAM" "$SCREENS"; do
  if [ ! -x "$built" ]; then
    echo "test-screenshot: $built is not built" >&2
    exit 1
  fi
done
for tool in xvfb-run xwininfo import identify; do
  command -v "$tool" >/dev/null || { echo "test-screenshot: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/korvel-shot-XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
# The programs get a home folder of the scratch folder's: Qt's file dialogs keep their history in
# the home's .config/QtProject.conf.
mkdir -p "$SCRATCH/prog" "$SCRATCH/tmp" "$SCRATCH/run" "$SCRATCH/home" "$OUT_DIR"
chmod 700 "$SCRATCH/run"
cp "$PROGRAM" "$SCRATCH/prog/KORVEL"
cp -r "$BUILD_DIR/program/CONFIG" "$SCRATCH/prog/CONFIG"
SHOT="$SCRATCH/main-window.png"

# Everything that needs the display runs inside xvfb-run.
export SCRATCH TITLE SHOT
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  HOME="$SCRATCH/home" XDG_CONFIG_HOME="$SCRATCH/home/.config" TMPDIR="$SCRATCH/tmp" XDG_RUNTIME_DIR="$SCRATCH/run" QT_QPA_PLATFORM=xcb \
    "$SCRATCH/prog/KORVEL" >"$SCRATCH/program.log" 2>&1 &
  pid=$!
  # The waits below end on what they wait for; the bound only ends a run that hangs.
  deadline=$((SECONDS + 120))
  found=0
  while [ "$SECONDS" -lt "$deadline" ]; do
    if xwininfo -root -tree 2>/dev/null | grep -qF "\"$TITLE\""; then found=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # The window is mapped before it is painted: take pictures until one shows the painted window.
  while [ "$found" = 1 ]; do
    import -window root "$SHOT"
    [ "$(identify -format "%k" "$SHOT")" -ge 16 ] && break
    [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  code=$?
  [ "$found" = 1 ] || { echo "test-screenshot: the main window did not appear" >&2; cat "$SCRATCH/program.log" >&2; exit 1; }
  [ "$code" = 0 ] || { echo "test-screenshot: the program ended with $code" >&2; cat "$SCRATCH/program.log" >&2; exit 1; }
'

# A blank screen has one or two colours; the window with its texts has many.
colours=$(identify -format "%k" "$SHOT")
if [ "$colours" -lt 16 ]; then
  echo "test-screenshot: the screenshot looks blank ($colours colours)" >&2
  exit 1
fi
cp "$SHOT" "$OUT_DIR/main-window.png"
echo "test-screenshot: main window shown; picture in $OUT_DIR/main-window.png ($colours colours)"

# The other windows, each grabbed by the driver on the X display.
SCREENS_OUT="$SCRATCH/screens"
export SCREENS SCREENS_OUT
screens_code=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  HOME="$SCRATCH/home" XDG_CONFIG_HOME="$SCRATCH/home/.config" TMPDIR="$SCRATCH/tmp" XDG_RUNTIME_DIR="$SCRATCH/run" QT_QPA_PLATFORM=xcb \
    "$SCREENS" "$SCRATCH/prog" tests/fixtures/checkresult "$SCREENS_OUT" >"$SCRATCH/screens.out" 2>"$SCRATCH/screens.log"
' || screens_code=$?
if grep -q "^english" "$SCRATCH/screens.out"; then
  echo "test-screenshot: windows show English texts in captions, lists or dates (are Qt's translations installed?):" >&2
  grep "^english" "$SCRATCH/screens.out" >&2
  exit 1
fi
if grep -q "^cut" "$SCRATCH/screens.out"; then
  echo "test-screenshot: column titles cut at the windows' opening size:" >&2
  grep "^cut" "$SCRATCH/screens.out" >&2
  exit 1
fi
if [ "$screens_code" != 0 ]; then
  echo "test-screenshot: the window driver ended with $screens_code" >&2
  cat "$SCRATCH/screens.out" "$SCRATCH/screens.log" >&2
  exit 1
fi
for name in import-wizard check-viewer table-editor manage-editor login-dialog file-dialog folder-dialog print-dialog page-setup print-preview date-calendar; do
  picture="$SCREENS_OUT/$name.png"
  if [ ! -f "$picture" ]; then
    echo "test-screenshot: no picture of $name" >&2
    exit 1
  fi
  colours=$(identify -format "%k" "$picture")
  if [ "$colours" -lt 16 ]; then
    echo "test-screenshot: the picture of $name looks blank ($colours colours)" >&2
    exit 1
  fi
  cp "$picture" "$OUT_DIR/$name.png"
  echo "test-screenshot: $name shown in Japanese; picture in $OUT_DIR/$name.png ($colours colours)"
done
