#!/usr/bin/env bash
# Types Japanese into the two editors through a real input method, as an office user does: ibus
# with its Japanese engine (anthy, romaji input) under Xvfb, keys and clicks sent through the X
# server. Each case opens one editor on a scratch copy of a fixture site (build/korvel-ime-host),
# clicks a cell that holds a value without opening it, types, leaves the cell by a way out of the
# window (Enter then 保存, 保存 during a composition, 終了 during a composition answered either
# way) and reads the saved document: the word typed arrives whole (its first key included) and no
# way out empties the cell or drops the composed word. Pictures of a composition in each editor
# are kept in build/screenshots/ (ime-*.png) beside those of scripts/test-screenshot.sh.
# Every case runs in a session of its own (a private session bus, home and ibus), so that the
# engine's mode and its learning start the same in every case.
#   bash scripts/test-ime.sh            every case
#   bash scripts/test-ime.sh NAME...    the cases named
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${KORVEL_BUILD_DIR:-build}"
HOST="$BUILD_DIR/korvel-ime-host"
OUT_DIR="$BUILD_DIR/screenshots"
# The waits end on what they wait for; the bound only ends a run that hangs.
BOUND=60

# name | editor | engine mode | keys typed | way out | word the input method makes | cell saved
# Keys: "type:<romaji>" or "key:<xdotool key>"; the engine mode is its input mode's number
# (0 hiragana, 1 katakana, 4 wide Latin).
# The table editor's cell 路線名 holds 国道99号 and a typed word replaces it; the management editor's
# cell 図面名 holds 縦断 and a typed word goes after it, as a typed key does in each.
CASES=(
  "table-hiragana|table|0|type:tesuto key:Return|enter-save|てすと|てすと"
  "table-kanji|table|0|type:yamada key:space key:Return|enter-save|山田|山田"
  "table-katakana|table|1|type:aoki key:Return|enter-save|アオキ|アオキ"
  "table-wide-latin|table|4|type:kanri key:Return|enter-save|ｋａｎｒｉ|ｋａｎｒｉ"
  "table-save-composing|table|0|type:aoki|save|あおき|あおき"
  "table-exit-composing|table|0|type:aoki|exit-no-save|あおき|あおき"
  "table-exit-discarding|table|0|type:aoki|exit-discard|あおき|国道99号"
  "manage-hiragana|manage|0|type:tesuto key:Return|enter-save|てすと|縦断てすと"
  "manage-kanji|manage|0|type:yamada key:space key:Return|enter-save|山田|縦断山田"
  "manage-katakana|manage|1|type:aoki key:Return|enter-save|アオキ|縦断アオキ"
  "manage-wide-latin|manage|4|type:kanri key:Return|enter-save|ｋａｎｒｉ|縦断ｋａｎｒｉ"
  "manage-save-composing|manage|0|type:yamada|save|やまだ|縦断やまだ"
  "manage-exit-composing|manage|0|type:aoki|exit-yes|あおき|縦断あおき"
  "manage-exit-discarding|manage|0|type:aoki|exit-discard|あおき|縦断"
)

# --- one case, inside its own session bus and X display -------------------------------------

fail() {
  echo "test-ime: FAIL $CASE_NAME: $*"
  exit 1
}

# wait_line REGEX: waits until a line of the host's output matches (grep -E); prints it.
wait_line() {
  local deadline=$((SECONDS + BOUND)) line
  while :; do
    if line=$(grep -E -m1 -- "$1" "$LOG" 2>/dev/null); then
      printf '%s\n' "$line"
      return 0
    fi
    kill -0 "$HOST_PID" 2>/dev/null || { grep -E -q -- "$1" "$LOG" && continue; return 1; }
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# point NAME KIND: the "x y" of a cell or button the host reported.
point() {
  awk -F'\t' -v k="$2" -v n="$1" '$1 == k && $2 == n { print $3, $4; exit }' "$LOG"
}

click_at() {
  xdotool mousemove --sync "$1" "$2" click 1
}

# answer N MESSAGE BUTTON: waits for the N-th message box, checks that it says MESSAGE and
# presses BUTTON.
answer() {
  local line
  line=$(wait_line "^dialogready	$1\$") || fail "message box $1 (「$2」) never came; the host said: $(tail -5 "$LOG" | tr '\n' '|')"
  line=$(grep -E -m1 "^dialog	$1	" "$LOG")
  case "$line" in
    *"$2"*) ;;
    *) fail "message box $1 says 「$(printf '%s' "$line" | cut -f4-)」, not 「$2」" ;;
  esac
  local where
  where=$(awk -F'\t' -v n="$1" -v b="$3" '$1 == "dialogbutton" && $2 == n && $3 == b { print $4, $5; exit }' "$LOG")
  [ -n "$where" ] || fail "message box $1 has no button $3"
  # shellcheck disable=SC2086
  click_at $where
}

# The value the cell holds in the saved document.
saved_value() {
  case "$EDITOR_KIND" in
    table) xmllint --xpath 'string(/site/ledger/road/@name)' "$DOC" ;;
    manage) xmllint --xpath "string(//item[@id='13']/sf[@name='図面名']/@value)" "$DOC" ;;
  esac
}

# wait_saved: waits until the document is written (its content changes) and reads the cell.
wait_saved() {
  local deadline=$((SECONDS + BOUND))
  while cmp -s "$DOC" "$CASE_DIR/original.xml"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the document was never written (the host said: $(tail -5 "$LOG" | tr '\n' '|'))"
    sleep 0.05
  done
  # The writer replaces the file whole: a read may come between; read again until it parses.
  local value
  until value=$(saved_value 2>/dev/null); do
    [ "$SECONDS" -lt "$deadline" ] || fail "the saved document cannot be read"
    sleep 0.05
  done
  printf '%s' "$value"
}

run_case() {
  IFS='|' read -r CASE_NAME EDITOR_KIND MODE KEYS WAY WORD EXPECTED <<<"$1"
  CASE_DIR="$SCRATCH/$CASE_NAME"
  mkdir -p "$CASE_DIR/home" "$CASE_DIR/run" "$CASE_DIR/tmp" "$CASE_DIR/site"
  chmod 700 "$CASE_DIR/run"
  export HOME="$CASE_DIR/home" XDG_CONFIG_HOME="$CASE_DIR/home/.config" XDG_CACHE_HOME="$CASE_DIR/home/.cache"
  export XDG_DATA_HOME="$CASE_DIR/home/.local/share" XDG_RUNTIME_DIR="$CASE_DIR/run" TMPDIR="$CASE_DIR/tmp"
  # The engine's settings in a file of the private home, read by every process of the session.
  export GSETTINGS_BACKEND=keyfile
  gsettings set org.freedesktop.ibus.general preload-engines "['anthy']"
  gsettings set org.freedesktop.ibus.engine.anthy.common input-mode "$MODE"
  gsettings set org.freedesktop.ibus.engine.anthy.common typing-method 0
  [ "$(gsettings get org.freedesktop.ibus.engine.anthy.common input-mode)" = "$MODE" ] ||
    fail "the engine's input mode could not be set"

  # The engine is a Python program of Debian's: it runs with Debian's python3 and its modules.
  PATH=/usr/bin:/bin ibus-daemon --replace --panel=disable --emoji-extension=disable >"$CASE_DIR/ibus.log" 2>&1 &
  IBUS_PID=$!
  trap 'kill "${HOST_PID:-}" "$IBUS_PID" 2>/dev/null || true' EXIT
  local deadline=$((SECONDS + BOUND))
  until ibus address >/dev/null 2>&1 && ibus list-engine 2>/dev/null | grep -q '^ *anthy '; do
    kill -0 "$IBUS_PID" 2>/dev/null || fail "ibus-daemon ended: $(cat "$CASE_DIR/ibus.log")"
    [ "$SECONDS" -lt "$deadline" ] || fail "ibus did not start or does not list anthy"
    sleep 0.05
  done
  ibus engine anthy >/dev/null 2>&1 || true # its exit status reports a keyboard-layout step, not the engine
  [ "$(ibus engine 2>/dev/null)" = anthy ] || fail "ibus did not take the anthy engine"

  LOG="$CASE_DIR/host.out"
  : >"$LOG"
  mkfifo "$CASE_DIR/commands"
  exec 3<>"$CASE_DIR/commands"
  QT_QPA_PLATFORM=xcb QT_IM_MODULE=ibus "$HOST" "$EDITOR_KIND" "$PROGRAM_DIR" "$CASE_DIR/site" \
    <"$CASE_DIR/commands" >"$LOG" 2>"$CASE_DIR/host.err" &
  HOST_PID=$!
  local boxes=0
  if [ "$EDITOR_KIND" = table ]; then
    # The fixture's first table names an element the site lacks: the editor says so on opening.
    answer $((++boxes)) "指定の要素はありません" "OK"
  fi
  wait_line '^ready$' >/dev/null || fail "the editor did not appear: $(cat "$CASE_DIR/host.err")"
  DOC=$(awk -F'\t' '$1 == "file" { print $2; exit }' "$LOG")
  cp "$DOC" "$CASE_DIR/original.xml"
  local cell save exit_button
  cell=$(point "$([ "$EDITOR_KIND" = table ] && echo road || echo drawing)" cell)
  save=$(point save button)
  exit_button=$(point exit button)
  [ -n "$save" ] && [ -n "$exit_button" ] || fail "the editor does not show its 保存 and 終了 buttons"

  # A click selects the cell without opening it; the keys go to the input method from the first.
  # shellcheck disable=SC2086
  click_at $cell
  local step
  for step in $KEYS; do
    case "$step" in
      type:*) xdotool type --delay 80 "${step#type:}" ;;
      key:*) xdotool key --delay 80 "${step#key:}" ;;
    esac
  done

  case "$WAY" in
    enter-save)
      # The engine's Enter committed the word: the cell takes it with Enter, 保存 saves it.
      wait_line '^input	[^	]*	[^	]*	.+$' >/dev/null || fail "the input method committed nothing"
      # The input method sees the key first: 保存 is pressed once the Enter has reached the cell.
      xdotool key Return
      wait_line '^key	Return	' >/dev/null || fail "the Enter after the commit never reached the editor"
      # shellcheck disable=SC2086
      click_at $save
      ;;
    save | exit-*)
      # The word is still being composed (its last kana shown) when the window is left.
      local last=${WORD: -1}
      wait_line "^input	[^	]*	[^	]*${last}	\$" >/dev/null ||
        fail "the composition never showed 「…${last}」 (input-method events: $(grep '^input' "$LOG" | cut -f3,4 | tr '\t\n' '/|'))"
      echo "shot $CASE_DIR/composing.png" >&3
      wait_line "^shot	" >/dev/null || fail "no picture of the composition"
      # shellcheck disable=SC2086
      if [ "$WAY" = save ]; then click_at $save; else click_at $exit_button; fi
      ;;
  esac
  case "$EDITOR_KIND:$WAY" in
    table:enter-save | table:save)
      answer $((++boxes)) "保存しますか" "はい(&Y)"
      answer $((++boxes)) "保存が完了しました" "OK"
      ;;
    table:exit-no-save)
      # 終了 asks; いいえ keeps the window, and 保存 then saves what the cell holds.
      answer $((++boxes)) "終了して宜しいですか" "いいえ(&N)"
      # shellcheck disable=SC2086
      click_at $save
      answer $((++boxes)) "保存しますか" "はい(&Y)"
      answer $((++boxes)) "保存が完了しました" "OK"
      ;;
    manage:exit-yes)
      answer $((++boxes)) "保存しますか" "はい(&Y)"
      ;;
    table:exit-discard)
      answer $((++boxes)) "終了して宜しいですか" "はい(&Y)"
      ;;
    manage:exit-discard)
      answer $((++boxes)) "保存しますか" "いいえ(&N)"
      ;;
  esac
  local value
  if [ "$WAY" = exit-discard ]; then
    # The person chose to leave without saving: the window closes and the document keeps the
    # cell's old value, never an emptied cell.
    wait_line '^closed	' >/dev/null || fail "the editor did not close"
    cmp -s "$DOC" "$CASE_DIR/original.xml" || fail "the document was written though the person chose not to save"
    value=$(saved_value)
  else
    value=$(wait_saved)
  fi
  if [ "$value" != "$EXPECTED" ]; then
    fail "the cell was saved as 「$value」, not 「$EXPECTED」 (input-method events: $(grep '^input' "$LOG" | cut -f3,4 | tr '\t\n' '/|'))"
  fi
  # A message box the case did not expect (a refusal, an error) is a failure too.
  if grep -q "^dialog	$((boxes + 1))	" "$LOG"; then
    fail "an unexpected message: $(grep "^dialog	$((boxes + 1))	" "$LOG" | cut -f3-)"
  fi
  if [ -f "$CASE_DIR/composing.png" ]; then
    cp "$CASE_DIR/composing.png" "$CASE_DIR/../shot-$CASE_NAME.png"
  fi
  echo "test-ime: ok $CASE_NAME: saved 「$value」"
}

if [ "${1:-}" = --case ]; then
  run_case "$2"
  exit 0
fi

# --- the stage -------------------------------------------------------------------------------

[ -x "$HOST" ] || { echo "test-ime: $HOST is not built" >&2; exit 1; }
[ -d "$BUILD_DIR/program/CONFIG" ] || { echo "test-ime: $BUILD_DIR/program is not built" >&2; exit 1; }
for tool in xvfb-run dbus-run-session ibus-daemon ibus gsettings xdotool xmllint identify; do
  command -v "$tool" >/dev/null || { echo "test-ime: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x /usr/libexec/ibus-engine-anthy ] || { echo "test-ime: the anthy engine is missing (scripts/install-deps.sh)" >&2; exit 1; }
LANG_JA=ja_JP.UTF-8
locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' || { echo "test-ime: the locale $LANG_JA is missing (scripts/install-deps.sh)" >&2; exit 1; }

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/korvel-ime-XXXXXX")
[ -n "${KORVEL_IME_KEEP:-}" ] && echo "test-ime: scratch folder kept: $SCRATCH" || trap 'rm -rf "$SCRATCH"' EXIT
PROGRAM_DIR="$SCRATCH/prog"
mkdir -p "$PROGRAM_DIR" "$OUT_DIR"
cp -r "$BUILD_DIR/program/CONFIG" "$PROGRAM_DIR/CONFIG"

selected=()
if [ "$#" -gt 0 ]; then
  for want in "$@"; do
    found=0
    for c in "${CASES[@]}"; do
      [ "${c%%|*}" = "$want" ] && { selected+=("$c"); found=1; }
    done
    [ "$found" = 1 ] || { echo "test-ime: no case $want" >&2; exit 2; }
  done
else
  selected=("${CASES[@]}")
fi

export SCRATCH PROGRAM_DIR HOST BOUND LANG=$LANG_JA LC_ALL=$LANG_JA
failed=()
for c in "${selected[@]}"; do
  name=${c%%|*}
  # One X server per case too: nothing of one case (a window left open) reaches the next.
  if ! xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- bash "$0" --case "$c" \
       >"$SCRATCH/$name.out" 2>"$SCRATCH/$name.err"; then
    failed+=("$name")
    if ! grep -q '^test-ime: FAIL' "$SCRATCH/$name.out"; then
      echo "test-ime: FAIL $name: the case ended early:"
      tail -20 "$SCRATCH/$name.err" | sed 's/^/test-ime: | /'
    fi
  fi
  grep '^test-ime:' "$SCRATCH/$name.out" || true
done

# The pictures of a composition in each editor, checked as the screenshot check does.
for editor in table manage; do
  picture="$SCRATCH/shot-$editor-save-composing.png"
  if [ ! -f "$picture" ]; then
    # A run of every case shows both; a failed case has said why already.
    if [ "$#" -eq 0 ] && [ "${#failed[@]}" -eq 0 ]; then
      echo "test-ime: FAIL no picture of the composition in the $editor editor"
      failed+=("picture-$editor")
    fi
    continue
  fi
  colours=$(identify -format "%k" "$picture")
  if [ "$colours" -lt 16 ]; then
    echo "test-ime: FAIL the picture of the composition in the $editor editor looks blank ($colours colours)"
    failed+=("picture-$editor")
    continue
  fi
  cp "$picture" "$OUT_DIR/ime-$editor-editor.png"
  echo "test-ime: the composition in the $editor editor; picture in $OUT_DIR/ime-$editor-editor.png ($colours colours)"
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "test-ime: failed cases: ${failed[*]}"
  exit 1
fi
echo "test-ime: every case passed (${#selected[@]})"
