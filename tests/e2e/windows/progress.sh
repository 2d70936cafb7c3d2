#!/usr/bin/env bash
# The upload's progress bar: about 9 MB of noise goes to a server that reads 1 MiB/s
# (the drip server's slow mode), on loopback as the system sets it up, and answers
# 503. Screenshots during the upload show the bar inside the selection along its
# bottom edge, pixel for pixel in its look, its done part growing; other keys pressed
# meanwhile change nothing (the upload goes on to its reply); once the reply is
# handled the bar is gone, the frozen picture under it as it was, and the message
# comes. Windows tells what the server has acknowledged (SIO_TCP_INFO) from 10 1703
# on, and the bar then follows that: it is held against what the server has read. A
# system that cannot tell (Wine answers WSAEOPNOTSUPP) makes kadrix.exe say so on the
# debugger output; the bar then counts the bytes handed to the system (whose buffers
# take the first few megabytes at once), and what the server has read is shown beside
# it, not held against it (the Linux desktops' cases and the socket test do that).
. "$(dirname "$0")/common.sh" "$1"
W=2400 H=1600
win_start $W $H ${W}x$H+0+0
NOISE=$XS_DIR/noise.png
# Noise that does not compress: the PNG is about as large as the pixels.
head -c $((W * H * 3)) /dev/urandom >"$XS_DIR/noise.rgb"
convert -size ${W}x$H -depth 8 rgb:"$XS_DIR/noise.rgb" "$NOISE"
xs_root_png "$NOISE"
win_drip_server slow $((1024 * 1024))
win_set SendURL "http://127.0.0.1:$DRIP_PORT/sshots/load.php"
win_set ProxyServer none

# The selection (100,80)-(2299,1499), 2200 x 1420: the bar is (102,1492)-(2298,1498)
# (right and bottom exclusive); it is read with the pixel ring around it, where the
# frozen picture shows, and the drag's white outline (right and bottom one pixel
# inside the selection: column 2298 and row 1498).
X1=100 Y1=80 X2=2299 Y2=1499
CW=$((X2 - X1 - 1))
CROP="${CW}x8+$((X1 + 1))+$((Y2 - 8))"
convert "$NOISE" -crop "$CROP" +repage +antialias -fill white \
  -draw "line $((CW - 1)),0 $((CW - 1)),7 line 0,7 $((CW - 1)),7" -depth 8 rgb:"$XS_DIR/under.rgb"
bar() {
  import -window root -crop "$CROP" -depth 8 rgb:"$XS_DIR/shot.rgb" 2>/dev/null ||
    fail "cannot take a screenshot"
  /usr/bin/python3 "$HERE/barread.py" "$XS_DIR/shot.rgb" "$XS_DIR/under.rgb" $CW 8
}

WIN_TRACE_DEBUGSTR=1 win_run_traced
win_drag 1 $X1 $Y1 $X2 $Y2
samples=()
fills=() last=-1 grew=0 keyed= grew_after_keys=0 end=$((SECONDS + 60))
while :; do
  [ $SECONDS -le $end ] || fail "no reply in 60 s; the bar (done columns): ${fills[*]:-never seen}"
  kill -0 "$KADRIX_PID" 2>/dev/null || fail "kadrix.exe ended during the upload"
  seen=$(bar) || fail "the bar on screen: $seen (done columns so far: ${fills[*]:-none})"
  if [[ $seen == fill* ]]; then
    f=${seen#fill }
    read -r read total <"$DRIP_LOG.read" 2>/dev/null || read=0 total=0
    fills+=("$f:$read/$total")
    samples+=("$f $read $total")
    [ "$f" -ge "$last" ] || fail "the bar shrank (done columns): ${fills[*]}"
    if [ "$last" -ge 0 ] && [ "$f" -gt "$last" ]; then
      grew=$((grew + 1))
      [ -n "$keyed" ] && grew_after_keys=$((grew_after_keys + 1))
    fi
    last=$f
    if [ -z "$keyed" ]; then
      xdotool key Return space q Tab BackSpace Delete Up Home F1
      keyed=1
    fi
  elif [ "$last" -ge 0 ]; then
    # Gone: only once the reply has come, which the server sends after the log line.
    grep -q '^request' "$DRIP_LOG" ||
      fail "the bar went away before the server had the request (done columns): ${fills[*]}"
    break
  fi
done
[ "$grew" -ge 2 ] || fail "the bar did not grow on screen (done columns): ${fills[*]}"
# What the server's receive buffer may hold, acknowledged but not yet read.
margin=$((512 * 1024)) judged=0
if grep -q 'kadrix: the system does not tell what the peer has acknowledged' "$XS_DIR/kadrix.out"; then
  echo "progress: the system does not tell acknowledgements; the bar counts the bytes handed over"
else
  for s in "${samples[@]}"; do
    read -r f read total <<<"$s"
    [ "$total" -gt 0 ] || continue  # before the server had the head
    judged=$((judged + 1))
    [ $((f * total)) -le $(((read + margin) * (CW - 2))) ] ||
      fail "the bar ($f of $((CW - 2)) columns) ran ahead of what the server had read (done columns:read/size): ${fills[*]}"
  done
  [ "$judged" -ge 2 ] || fail "the bar was not seen against the server's share: ${fills[*]}"
fi
[ "$grew_after_keys" -ge 1 ] || fail "the bar did not grow after other keys (done columns): ${fills[*]}"

# The reply (503) has been handled: the message comes over the frozen picture, the bar
# gone from it for good.
xs_wait_window '^Ошибка$' 30 >/dev/null || fail "no message box after the reply"
xwininfo -id "$WIN_ID" | grep -q IsViewable || fail "the capture window is gone under the message"
[ "$(bar)" = none ] || fail "the bar is back on the screen under the message: $(bar)"
win_expect_box Ошибка "Сервер вернул ошибку 503 HTTP/1.0 503 Service Unavailable"
win_wait_exit 30
shopt -s nullglob
files=("$KEPT"/*)
[ "${#files[@]}" = 1 ] || fail "kept files: ${files[*]:-none}"
cmp -s <(convert "${files[0]}" -depth 8 rgb:-) \
       <(convert "$NOISE" -crop "$((X2 - X1 + 1))x$((Y2 - Y1 + 1))+$X1+$Y1" +repage -depth 8 rgb:-) ||
  fail "the kept picture is not the selection"
echo "progress: ok (the bar's done columns of $((CW - 2)), screenshot by screenshot, with the server's read/size: ${fills[*]})"
