#!/usr/bin/env bash
# Types Japanese into the two editors through real input methods, as an office user does: ibus and
# fcitx5, each with the Japanese engines anthy and mozc (romaji input), under Xvfb, keys and clicks
# sent through the X server. Run as root, the stage sets up an ordinary user and runs every case as
# that user (mozc refuses to run as root). Each case opens one editor on a scratch copy of a fixture site
# (build/korvel-ime-host), clicks a cell that holds a value without opening it, types, leaves the
# cell by a way out of the window (Enter then 保存, 保存 during a composition, 終了 during a
# composition answered either way) and reads the saved document: the word typed arrives whole
# (its first key included), exactly once, and no way out empties the cell or drops the composed
# word. Every case runs under each input method. Pictures of a composition in each editor are kept
# in build/screenshots/ (ime-*.png) beside those of scripts/test-screenshot.sh.
# Every case runs in a session of its own (a private session bus, home and input method), so that
# the engine's mode and its learning start the same in every case. Every step waits for what the
# window host reports (a key's echo, a message box, the saved file), never for a time: the stage
# holds on a loaded machine.
#   bash scripts/test-ime.sh                   every case under every input method
#   bash scripts/test-ime.sh NAME...           the cases named, under every input method
#   bash scripts/test-ime.sh ibus/NAME fcitx5-mozc/NAME ...   a case under one input method
#   bash scripts/test-ime.sh ibus-mozc/seq-table-SEED        one generated sequence (below)
# KORVEL_IME_METHODS picks the input methods (default "ibus fcitx5 ibus-mozc fcitx5-mozc": ibus and
# fcitx5 alone use anthy). KORVEL_IME_USER names the ordinary user of a run as root (korvelime).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${KORVEL_BUILD_DIR:-build}"
HOST="$BUILD_DIR/korvel-ime-host"
OUT_DIR="$BUILD_DIR/screenshots"
# The waits end on what they wait for; the bound only ends a run that hangs.
BOUND=60

# name | editor | engine mode | keys typed | way out | word the input method makes | cell saved
# Keys: "type:<romaji>" (one key per letter) or "key:<xdotool key>"; the engine mode is anthy's
# input mode's number under ibus (0 hiragana, 1 katakana, 4 wide Latin), named for fcitx5 below;
# mozc starts in hiragana and runs the cases of mode 0.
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
  # Every way out of a cell during a composition (after it, for Tab, which an input method may
  # take as a key of its own): the word lands once, in its cell, and nowhere else.
  "table-click-other|table|0|type:aoki|click-other-save|あおき|あおき"
  "table-tab|table|0|type:aoki key:Return|tab-save|あおき|あおき"
  "table-tab-change|table|0|type:kanri|contents-save|かんり|かんり"
  "table-escape|table|0|type:aoki key:Escape|escape-exit|あおき|国道99号"
  "table-wm-close|table|0|type:aoki|wm-close|あおき|あおき"
  "table-other-window|table|0|type:aoki|other-window|あおき|あおき"
  "manage-click-other|manage|0|type:aoki|click-other-save|あおき|縦断あおき"
  "manage-tab|manage|0|type:aoki key:Return|tab-save|あおき|縦断あおき"
  "manage-contents-tab|manage|0|type:aoki|contents-save|あおき|縦断あおき"
  "manage-escape|manage|0|type:aoki key:Escape|escape-exit|あおき|縦断"
  "manage-wm-close|manage|0|type:aoki|wm-close|あおき|縦断あおき"
  "manage-other-window|manage|0|type:aoki|other-window|あおき|縦断あおき"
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
  # A move with --sync to where the pointer already is waits for a motion that never comes.
  if [ "$(xdotool getmouselocation 2>/dev/null | sed -n 's/^x:\([0-9]*\) y:\([0-9]*\) .*/\1 \2/p')" = "$1 $2" ]; then
    xdotool click 1
  else
    xdotool mousemove --sync "$1" "$2" click 1
  fi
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

# The input mode of anthy under fcitx5, by the number ibus gives it.
fcitx5_mode() {
  case "$1" in
    0) echo Hiragana ;;
    1) echo Katakana ;;
    4) echo "Wide Latin" ;;
    *) fail "no fcitx5 input mode for mode $1" ;;
  esac
}

# mozc's settings for ibus: its one engine, on (hiragana) from the start.
mozc_ibus_config() {
  mkdir -p "$XDG_CONFIG_HOME/mozc"
  cat >"$XDG_CONFIG_HOME/mozc/ibus_config.textproto" <<'TEXTPROTO'
engines {
  name : "mozc-jp"
  longname : "Mozc"
  layout : "default"
  layout_variant : ""
  layout_option : ""
  rank : 80
}
active_on_launch: True
TEXTPROTO
}

start_ibus() {
  # The engine's settings in a file of the private home, read by every process of the session.
  export GSETTINGS_BACKEND=keyfile
  local engine=anthy
  if [ "$ENGINE" = mozc ]; then
    engine=mozc-jp
    mozc_ibus_config
  fi
  gsettings set org.freedesktop.ibus.general preload-engines "['$engine']"
  if [ "$ENGINE" = anthy ]; then
    gsettings set org.freedesktop.ibus.engine.anthy.common input-mode "$MODE"
    gsettings set org.freedesktop.ibus.engine.anthy.common typing-method 0
    [ "$(gsettings get org.freedesktop.ibus.engine.anthy.common input-mode)" = "$MODE" ] ||
      fail "the engine's input mode could not be set"
  fi

  # The engine is a Python program of Debian's: it runs with Debian's python3 and its modules.
  PATH=/usr/bin:/bin ibus-daemon --replace --panel=disable --emoji-extension=disable >"$CASE_DIR/im.log" 2>&1 &
  IM_PID=$!
  local deadline=$((SECONDS + BOUND))
  until ibus address >/dev/null 2>&1 && ibus list-engine 2>/dev/null | grep -q "^ *$engine "; do
    kill -0 "$IM_PID" 2>/dev/null || fail "ibus-daemon ended: $(cat "$CASE_DIR/im.log")"
    [ "$SECONDS" -lt "$deadline" ] || fail "ibus did not start or does not list $engine"
    sleep 0.05
  done
  ibus engine "$engine" >/dev/null 2>&1 || true # its exit status reports a keyboard-layout step, not the engine
  [ "$(ibus engine 2>/dev/null)" = "$engine" ] || fail "ibus did not take the $engine engine"
  IM_MODULE=ibus
}

start_fcitx5() {
  # One group with the keyboard and anthy; a new input context starts active (anthy on), each
  # with its own state.
  local conf="$XDG_CONFIG_HOME/fcitx5"
  mkdir -p "$conf/conf"
  cat >"$conf/profile" <<PROFILE
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=$ENGINE

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=$ENGINE
Layout=

[GroupOrder]
0=Default
PROFILE
  printf '[Behavior]\nActiveByDefault=True\nShareInputState=No\n' >"$conf/config"
  if [ "$ENGINE" = anthy ]; then
    printf '[General]\nInputMode=%s\nTypingMethod=Romaji\n' "$(fcitx5_mode "$MODE")" >"$conf/conf/anthy.conf"
  else
    printf '[General]\nInitialMode=Hiragana\n' >"$conf/conf/mozc.conf"
  fi
  # Without a Wayland display, a panel tray or another frontend's clients, their addons only fail.
  fcitx5 --disable=wayland,waylandim,kimpanel,notificationitem,fcitx4frontend,ibusfrontend \
    >"$CASE_DIR/im.log" 2>&1 &
  IM_PID=$!
  # The bus would start another fcitx5 of its own (with the home the bus began with) for a call
  # to fcitx5's name before this one has taken it: the name's owner is asked of the bus itself,
  # and must be this fcitx5.
  local deadline=$((SECONDS + BOUND)) owner
  while :; do
    owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.fcitx.Fcitx5 2>/dev/null |
      sed -n 's/^(uint32 \([0-9]*\),)$/\1/p') || true # no owner yet
    [ "$owner" = "$IM_PID" ] && break
    [ -z "$owner" ] || fail "fcitx5 of process $owner, not the one started ($IM_PID), serves the session"
    kill -0 "$IM_PID" 2>/dev/null || fail "fcitx5 ended: $(tail -5 "$CASE_DIR/im.log")"
    [ "$SECONDS" -lt "$deadline" ] || fail "fcitx5 did not start"
    sleep 0.05
  done
  # It takes its name before it has read its input methods.
  until [ "$(fcitx5-remote -m "$ENGINE" 2>/dev/null)" = "$ENGINE" ]; do
    kill -0 "$IM_PID" 2>/dev/null || fail "fcitx5 ended: $(tail -5 "$CASE_DIR/im.log")"
    [ "$SECONDS" -lt "$deadline" ] || fail "fcitx5 has no $ENGINE: $(tail -5 "$CASE_DIR/im.log")"
    sleep 0.05
  done
  IM_MODULE=fcitx5
}

# count REGEX: how many lines of the host's output match.
count() {
  grep -c -E -- "$1" "$LOG" 2>/dev/null || true
}

# wait_more REGEX N: waits until more than N lines of the host's output match.
wait_more() {
  local deadline=$((SECONDS + BOUND))
  while [ "$(count "$1")" -le "$2" ]; do
    if ! kill -0 "$HOST_PID" 2>/dev/null; then
      [ "$(count "$1")" -gt "$2" ] && return 0
      return 1
    fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# The events a key brings: an input-method event, or the key itself reaching a widget.
ECHO='^(input|key|plainkey)	'

# first_key KEY: the input method may not be attached to the focused cell yet (its connection or
# engine still starting, more so on a busy machine): the host then drops the letter, arriving as a
# plain key, and says so; the letter is sent again until the input method takes it.
first_key() {
  local deadline=$((SECONDS + BOUND)) before tries=0
  while :; do
    before=$(count '^plainkey	')
    xdotool key "$1"
    tries=$((tries + 1))
    wait_more "^(imready\$|plainkey	)" "$before" ||
      fail "the first key $1 brought nothing (the host said: $(tail -5 "$LOG" | tr '\n' '|'))"
    grep -q '^imready$' "$LOG" && break
    [ "$SECONDS" -lt "$deadline" ] || fail "the input method never took a key ($tries tries)"
  done
  [ "$tries" -eq 1 ] || echo "test-ime: $CASE_NAME: the input method took the first key at try $tries"
}

# send_key KEY: sends one key and waits for its echo.
send_key() {
  local before
  before=$(count "$ECHO")
  xdotool key "$1"
  wait_more "$ECHO" "$before" ||
    fail "the key $1 brought no event (the host said: $(tail -5 "$LOG" | tr '\n' '|'))"
}

run_case() {
  IFS='|' read -r CASE_NAME EDITOR_KIND MODE KEYS WAY WORD EXPECTED <<<"$2"
  IM=$1
  CASE_NAME="$IM/$CASE_NAME"
  CASE_DIR="$SCRATCH/${CASE_NAME//\//-}"
  mkdir -p "$CASE_DIR/home" "$CASE_DIR/run" "$CASE_DIR/tmp" "$CASE_DIR/site"
  chmod 700 "$CASE_DIR/run"
  export HOME="$CASE_DIR/home" XDG_CONFIG_HOME="$CASE_DIR/home/.config" XDG_CACHE_HOME="$CASE_DIR/home/.cache"
  export XDG_DATA_HOME="$CASE_DIR/home/.local/share" XDG_RUNTIME_DIR="$CASE_DIR/run" TMPDIR="$CASE_DIR/tmp"
  trap 'kill "${HOST_PID:-}" "${IM_PID:-}" "${WM_PID:-}" "${OTHER_PID:-}" 2>/dev/null || true' EXIT
  ENGINE=anthy
  [ "${IM#*-}" = "$IM" ] || ENGINE=${IM#*-}
  case "$IM" in
    ibus | ibus-mozc) start_ibus ;;
    fcitx5 | fcitx5-mozc) start_fcitx5 ;;
    *) fail "no input method $IM" ;;
  esac

  # The ways that close or leave the window through the window manager need one.
  case "$WAY" in
    wm-close | other-window)
      openbox --sm-disable >"$CASE_DIR/wm.log" 2>&1 &
      WM_PID=$!
      local deadline=$((SECONDS + BOUND))
      until wmctrl -m >/dev/null 2>&1; do
        kill -0 "$WM_PID" 2>/dev/null || fail "the window manager ended: $(cat "$CASE_DIR/wm.log")"
        [ "$SECONDS" -lt "$deadline" ] || fail "the window manager did not start"
        sleep 0.05
      done
      ;;
  esac

  LOG="$CASE_DIR/host.out"
  : >"$LOG"
  mkfifo "$CASE_DIR/commands"
  exec 3<>"$CASE_DIR/commands"
  QT_QPA_PLATFORM=xcb QT_IM_MODULE=$IM_MODULE "$HOST" "$EDITOR_KIND" "$PROGRAM_DIR" "$CASE_DIR/site" \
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
  if [ "$WAY" = sequence ]; then
    SEQ_BOXES=$boxes
    run_sequence "${KEYS#seed:}"
    return
  fi

  # A click selects the cell without opening it; the keys go to the input method from the first,
  # one at a time, each once the previous one has reached the window.
  # shellcheck disable=SC2086
  click_at $cell
  local step keys=() k
  for step in $KEYS; do
    case "$step" in
      type:*) for ((k = 0; k < ${#step} - 5; k++)); do keys+=("${step:5+k:1}"); done ;;
      key:*) keys+=("${step#key:}") ;;
    esac
  done
  first_key "${keys[0]}"
  for k in "${keys[@]:1}"; do
    send_key "$k"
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
    tab-save)
      # The word committed, Tab leaves the cell; 保存 saves.
      wait_line '^input	[^	]*	[^	]*	.+$' >/dev/null || fail "the input method committed nothing"
      send_key Tab
      # shellcheck disable=SC2086
      click_at $save
      ;;
    escape-exit)
      # Escape took the word back: 終了 closes the window without a question (nothing changed).
      # shellcheck disable=SC2086
      click_at $exit_button
      ;;
    save | exit-* | click-other-save | contents-save | wm-close | other-window)
      # The word is still being composed (its last kana shown) when the cell is left.
      local last=${WORD: -1}
      wait_line "^input	[^	]*	[^	]*${last}	\$" >/dev/null ||
        fail "the composition never showed 「…${last}」 (input-method events: $(grep '^input' "$LOG" | cut -f3,4 | tr '\t\n' '/|'))"
      if [ "$WAY" = save ]; then
        echo "shot $CASE_DIR/composing.png" >&3
        wait_line "^shot	" >/dev/null || fail "no picture of the composition"
      fi
      local window
      window=$(awk -F'\t' '$1 == "window" { print $2; exit }' "$LOG")
      # shellcheck disable=SC2086
      case "$WAY" in
        save) click_at $save ;;
        exit-*) click_at $exit_button ;;
        click-other-save)
          click_at $(point other cell)
          click_at $save
          ;;
        contents-save)
          click_at $(point other tab)
          click_at $save
          ;;
        wm-close)
          # The window manager's close button, as the window manager sends it.
          wmctrl -i -c "$window" || fail "the window manager did not take the close"
          ;;
        other-window)
          # Another application's window takes the keyboard, then the editor's window again.
          local away
          away=$(count '^active	0$')
          xmessage -name korvelother "other application" >/dev/null 2>&1 &
          OTHER_PID=$!
          local deadline=$((SECONDS + BOUND)) other=""
          until other=$(xdotool search --sync --limit 1 --classname korvelother 2>/dev/null) && [ -n "$other" ]; do
            [ "$SECONDS" -lt "$deadline" ] || fail "the other window never appeared"
            sleep 0.05
          done
          wmctrl -i -a "$other"
          wait_more '^active	0$' "$away" || fail "the editor never lost the keyboard to another window"
          local back
          back=$(count '^active	1$')
          wmctrl -i -a "$window"
          wait_more '^active	1$' "$back" || fail "the editor never took the keyboard back"
          click_at $save
          ;;
      esac
      ;;
  esac
  case "$EDITOR_KIND:$WAY" in
    table:enter-save | table:save | table:click-other-save | table:contents-save | table:tab-save | table:other-window)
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
    manage:exit-yes | manage:wm-close)
      answer $((++boxes)) "保存しますか" "はい(&Y)"
      ;;
    table:wm-close)
      # The close asks as 終了 does; いいえ keeps the window, and 保存 saves the cell.
      answer $((++boxes)) "終了して宜しいですか" "いいえ(&N)"
      # shellcheck disable=SC2086
      click_at $save
      answer $((++boxes)) "保存しますか" "はい(&Y)"
      answer $((++boxes)) "保存が完了しました" "OK"
      ;;
    table:exit-discard)
      answer $((++boxes)) "終了して宜しいですか" "はい(&Y)"
      ;;
    manage:exit-discard)
      answer $((++boxes)) "保存しますか" "いいえ(&N)"
      ;;
  esac
  local value
  if [ "$WAY" = escape-exit ]; then
    local end
    end=$(wait_line "^(closed	|dialogready	$((boxes + 1))\$)") || fail "the editor neither closed nor asked"
    case "$end" in
      dialogready*) fail "終了 asked 「$(grep -E -m1 "^dialog	$((boxes + 1))	" "$LOG" | cut -f4)」: the word Escape took back went into the cell (input-method events: $(grep '^input' "$LOG" | cut -f3,4 | tr '\t\n' '/|'))" ;;
    esac
  fi
  if [ "$WAY" = exit-discard ] || [ "$WAY" = escape-exit ]; then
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
  # No other cell, row or tab received the word: the document holds it as often as the cell does.
  local held in_cell
  held=$({ grep -o -F -- "$WORD" "$DOC" || true; } | wc -l)
  in_cell=$({ grep -o -F -- "$WORD" <<<"$EXPECTED" || true; } | wc -l)
  [ "$held" -eq "$in_cell" ] ||
    fail "the document holds 「$WORD」 $held times, the cell $in_cell times (elsewhere: $(grep -n -F -- "$WORD" "$DOC" | head -3 | tr '\n' '|'))"
  # A message box the case did not expect (a refusal, an error) is a failure too.
  if grep -q "^dialog	$((boxes + 1))	" "$LOG"; then
    fail "an unexpected message: $(grep "^dialog	$((boxes + 1))	" "$LOG" | cut -f3-)"
  fi
  if [ -f "$CASE_DIR/composing.png" ]; then
    cp "$CASE_DIR/composing.png" "$SCRATCH/shot-${CASE_NAME//\//-}.png"
  fi
  echo "test-ime: ok $CASE_NAME: saved 「$value」"
}

# --- generated action sequences ----------------------------------------------------------------

# The value of a cell ("cell" or "other") in a document.
cell_value() { # cell_value WHICH FILE
  case "$EDITOR_KIND:$1" in
    table:cell) xmllint --xpath 'string(/site/ledger/road/@name)' "$2" ;;
    table:other) xmllint --xpath 'string(/site/ledger/road/@kind)' "$2" ;;
    manage:cell) xmllint --xpath "string(//item[@id='13']/sf[@name='図面名']/@value)" "$2" ;;
    manage:other) xmllint --xpath "string(//item[@id='14']/sf[@name='図面名']/@value)" "$2" ;;
  esac
}

# run_sequence SEED: a seeded random sequence of what a person does while composing (typing a
# word, committing it, cancelling it, clicking the other cell, 保存), checked at the end against
# a model of what each cell must hold. The seed and the actions are printed on a failure.
run_sequence() {
  local seed=$1
  RANDOM=$seed
  local -A held=([cell]="$(cell_value cell "$DOC")" [other]="$(cell_value other "$DOC")")
  local -A saved=([cell]="${held[cell]}" [other]="${held[other]}")
  local current="" edited="" text="" composing="" fresh=0 actions=() boxes=$SEQ_BOXES
  local words=("aoki:あおき" "kanri:かんり" "tesuto:てすと") steps=$((14 + RANDOM % 7)) step
  # shellcheck disable=SC2329 # called through trap-free helpers below
  leave() {
    text+=$composing
    composing=""
    [ -z "$edited" ] || held[$edited]=$text
    edited="" text="" fresh=0
  }
  fail_sequence() {
    fail "seed $seed, actions: ${actions[*]}: $*"
  }
  click_cell() { # click_cell WHICH
    # shellcheck disable=SC2086
    if [ "$1" = cell ]; then click_at $(point "$([ "$EDITOR_KIND" = table ] && echo road || echo drawing)" cell)
    else click_at $(point other cell); fi
  }
  save_now() {
    # shellcheck disable=SC2086
    click_at $save
    if [ "$EDITOR_KIND" = table ]; then
      answer $((++boxes)) "保存しますか" "はい(&Y)"
      answer $((++boxes)) "保存が完了しました" "OK"
    fi
  }
  click_cell cell
  current=cell
  actions+=("click cell")
  # The number of actions taken, not of draws: a draw that does not fit the state is drawn again.
  for ((step = 0; ${#actions[@]} < steps && step < 20 * steps; step++)); do
    case $((RANDOM % 6)) in
      0 | 1) # type a word on the current cell (into its open editor, or opening it)
        [ -z "$composing" ] || continue
        local w=${words[RANDOM % ${#words[@]}]}
        actions+=("type ${w%%:*}")
        if [ -z "$edited" ]; then
          edited=$current
          fresh=1
          # A typed word replaces a closed cell's text in the table editor and goes after it in
          # the management editor.
          if [ "$EDITOR_KIND" = table ]; then text=""; else text=${held[$current]}; fi
        fi
        local keys=() k romaji=${w%%:*}
        for ((k = 0; k < ${#romaji}; k++)); do keys+=("${romaji:k:1}"); done
        if grep -q '^imready$' "$LOG"; then send_key "${keys[0]}"; else first_key "${keys[0]}"; fi
        for k in "${keys[@]:1}"; do send_key "$k"; done
        composing=${w#*:}
        wait_line "^input	[^	]*	[^	]*${composing: -1}	\$" >/dev/null || fail_sequence "the composition never showed 「$composing」"
        ;;
      2) # commit
        [ -n "$composing" ] || continue
        actions+=("Return")
        send_key Return
        text+=$composing
        composing="" fresh=0
        ;;
      3) # cancel
        [ -n "$composing" ] || continue
        actions+=("Escape")
        send_key Escape
        composing=""
        # The word that opened a table cell's editor cancelled: the editor closes, the cell
        # keeps its value.
        if [ "$EDITOR_KIND" = table ] && [ "$fresh" = 1 ] && [ -z "$text" ]; then edited="" fresh=0; fi
        ;;
      4) # the other cell
        # Not while a word is composed: mozc's prediction and candidate windows then lie over the
        # grid, and a click may be theirs (the fixed cases click another cell during a word).
        [ -z "$composing" ] || continue
        local to
        to=$([ "$current" = cell ] && echo other || echo cell)
        actions+=("click $to")
        click_cell "$to"
        leave
        current=$to
        ;;
      5) # 保存
        actions+=("保存")
        save_now
        leave
        saved[cell]=${held[cell]} saved[other]=${held[other]}
        # The table editor selects the next cell after it ends an editor: the cell is clicked again.
        [ "$EDITOR_KIND" = manage ] || click_cell "$current"
        ;;
    esac
  done
  actions+=("保存 (end)")
  local before
  before=$(count '^dialogready	')
  save_now
  leave
  saved[cell]=${held[cell]} saved[other]=${held[other]}
  # The table editor says it saved; the management editor is asked to close, which it does
  # without a question once everything is saved.
  if [ "$EDITOR_KIND" = manage ]; then
    # shellcheck disable=SC2086
    click_at $exit_button
    local end
    end=$(wait_line "^(closed	|dialogready	$((boxes + 1))\$)") || fail_sequence "the editor neither closed nor asked"
    case "$end" in dialogready*) fail_sequence "終了 asked after 保存: 「$(grep -E -m1 "^dialog	$((boxes + 1))	" "$LOG" | cut -f4)」" ;; esac
  fi
  local which value
  for which in cell other; do
    value=$(cell_value "$which" "$DOC")
    [ "$value" = "${saved[$which]}" ] ||
      fail_sequence "the $which cell was saved as 「$value」, not 「${saved[$which]}」 (input-method events: $(grep '^input' "$LOG" | cut -f3,4 | tr '\t\n' '/|'))"
  done
  echo "test-ime: ok $CASE_NAME: ${#actions[@]} actions (seed $seed)"
}

if [ "${1:-}" = --case ]; then
  run_case "$2" "$3"
  exit 0
fi

# --- the stage -------------------------------------------------------------------------------

# shellcheck disable=SC2206 # a list of words
METHODS=(${KORVEL_IME_METHODS:-ibus fcitx5 ibus-mozc fcitx5-mozc})
[ -x "$HOST" ] || { echo "test-ime: $HOST is not built" >&2; exit 1; }
[ -d "$BUILD_DIR/program/CONFIG" ] || { echo "test-ime: $BUILD_DIR/program is not built" >&2; exit 1; }
for tool in xvfb-run dbus-run-session ibus-daemon ibus gsettings fcitx5 fcitx5-remote xdotool xmllint identify openbox wmctrl xmessage runuser; do
  command -v "$tool" >/dev/null || { echo "test-ime: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x /usr/libexec/ibus-engine-anthy ] || { echo "test-ime: ibus's anthy engine is missing (scripts/install-deps.sh)" >&2; exit 1; }
[ -f /usr/share/fcitx5/inputmethod/anthy.conf ] || { echo "test-ime: fcitx5's anthy engine is missing (scripts/install-deps.sh)" >&2; exit 1; }
for m in "${METHODS[@]}"; do
  case "$m" in
    ibus-mozc) [ -x /usr/lib/ibus-mozc/ibus-engine-mozc ] || { echo "test-ime: ibus's mozc engine is missing (scripts/install-deps.sh)" >&2; exit 1; } ;;
    fcitx5-mozc) [ -f /usr/share/fcitx5/inputmethod/mozc.conf ] || { echo "test-ime: fcitx5's mozc engine is missing (scripts/install-deps.sh)" >&2; exit 1; } ;;
  esac
done
LANG_JA=ja_JP.UTF-8
locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' || { echo "test-ime: the locale $LANG_JA is missing (scripts/install-deps.sh)" >&2; exit 1; }

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/korvel-ime-XXXXXX")
[ -n "${KORVEL_IME_KEEP:-}" ] && echo "test-ime: scratch folder kept: $SCRATCH" || trap 'rm -rf "$SCRATCH"' EXIT
PROGRAM_DIR="$SCRATCH/prog"
mkdir -p "$PROGRAM_DIR" "$OUT_DIR"
cp -r "$BUILD_DIR/program/CONFIG" "$PROGRAM_DIR/CONFIG"

# Run as root, every case runs as an ordinary user: the input methods' servers (mozc's above all)
# run as a desktop user's do. The user is made once, without a home of its own (each case makes
# its private home in the scratch folder, which the user owns).
RUN_AS=()
if [ "$(id -u)" -eq 0 ]; then
  IME_USER=${KORVEL_IME_USER:-korvelime}
  if ! id -u "$IME_USER" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$IME_USER" ||
      { echo "test-ime: FAIL the user $IME_USER could not be made" >&2; exit 1; }
  fi
  chown -R "$IME_USER" "$SCRATCH"
  RUN_AS=(runuser -u "$IME_USER" -- env "PATH=$PATH")
fi

# The runs: "<input method>|<case>".
selected=()
# runs_under METHOD CASE: whether the input method runs the case (mozc: the cases of mode 0).
runs_under() {
  local mode
  mode=$(cut -d'|' -f3 <<<"$2")
  [ "${1%-mozc}" = "$1" ] || [ "$mode" = 0 ]
}
add_case() { # add_case METHOD NAME
  local c found=0
  for c in "${CASES[@]}"; do
    [ "${c%%|*}" = "$2" ] && runs_under "$1" "$c" && { selected+=("$1|$c"); found=1; }
  done
  [ "$found" = 1 ] || { echo "test-ime: no case $2 under $1" >&2; exit 2; }
}
if [ "$#" -gt 0 ]; then
  for want in "$@"; do
    case "$want" in
      */seq-table-* | */seq-manage-*)
        n=${want#*/seq-}
        selected+=("${want%%/*}|${want#*/}|${n%%-*}|0|seed:${n#*-}|sequence|-|-")
        ;;
      */*) add_case "${want%%/*}" "${want#*/}" ;;
      *) for m in "${METHODS[@]}"; do add_case "$m" "$want"; done ;;
    esac
  done
else
  for m in "${METHODS[@]}"; do
    for c in "${CASES[@]}"; do runs_under "$m" "$c" && selected+=("$m|$c"); done
  done
  # Generated action sequences: KORVEL_IME_SEQUENCES per input method (half in each editor), from
  # KORVEL_IME_SEED on (a new seed each run, printed; give it to replay a run).
  SEQ_SEED=${KORVEL_IME_SEED:-$((RANDOM * 32768 + RANDOM))}
  echo "test-ime: generated sequences from seed $SEQ_SEED (KORVEL_IME_SEED=$SEQ_SEED replays them)"
  for m in "${METHODS[@]}"; do
    for ((i = 0; i < ${KORVEL_IME_SEQUENCES:-20}; i++)); do
      editor=$([ $((i % 2)) = 0 ] && echo table || echo manage)
      selected+=("$m|seq-$editor-$((SEQ_SEED + i))|$editor|0|seed:$((SEQ_SEED + i))|sequence|-|-")
    done
  done
fi

export SCRATCH PROGRAM_DIR HOST BOUND LANG=$LANG_JA LC_ALL=$LANG_JA
failed=()
for run in "${selected[@]}"; do
  method=${run%%|*}
  c=${run#*|}
  name="$method/${c%%|*}"
  out="$SCRATCH/${name//\//-}"
  # One X server per case too: nothing of one case (a window left open) reaches the next.
  if ! "${RUN_AS[@]}" env SCRATCH="$SCRATCH" PROGRAM_DIR="$PROGRAM_DIR" HOST="$HOST" BOUND="$BOUND" \
       LANG="$LANG" LC_ALL="$LC_ALL" KORVEL_BUILD_DIR="$BUILD_DIR" \
       xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- bash "$0" --case "$method" "$c" \
       >"$out.out" 2>"$out.err"; then
    failed+=("$name")
    if ! grep -q '^test-ime: FAIL' "$out.out"; then
      echo "test-ime: FAIL $name: the case ended early:"
      tail -20 "$out.err" | sed 's/^/test-ime: | /'
    fi
  fi
  grep '^test-ime:' "$out.out" || true
done

# The pictures of a composition in each editor under each input method, checked as the
# screenshot check does.
for method in "${METHODS[@]}"; do
  for editor in table manage; do
    picture="$SCRATCH/shot-$method-$editor-save-composing.png"
    suffix=$([ "$method" = ibus ] && echo "" || echo "-$method")
    if [ ! -f "$picture" ]; then
      # A run of every case shows both; a failed case has said why already.
      if [ "$#" -eq 0 ] && [ "${#failed[@]}" -eq 0 ]; then
        echo "test-ime: FAIL no picture of the composition in the $editor editor under $method"
        failed+=("picture-$method-$editor")
      fi
      continue
    fi
    colours=$(identify -format "%k" "$picture")
    if [ "$colours" -lt 16 ]; then
      echo "test-ime: FAIL the picture of the composition in the $editor editor under $method looks blank ($colours colours)"
      failed+=("picture-$method-$editor")
      continue
    fi
    cp "$picture" "$OUT_DIR/ime-$editor-editor$suffix.png"
    echo "test-ime: the composition in the $editor editor under $method; picture in $OUT_DIR/ime-$editor-editor$suffix.png ($colours colours)"
  done
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "test-ime: failed cases (${#failed[@]} of ${#selected[@]}): ${failed[*]}"
  exit 1
fi
echo "test-ime: every case passed (${#selected[@]})"
