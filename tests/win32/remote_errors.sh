#!/usr/bin/env bash
# rigsim on 32-bit Windows libraries that cannot be used, on a folder as
# the block server, and on a server that ends or stalls in the middle of
# a run.  Each case names the exit status
# and a piece of the message that rigsim must give.
#   tests/win32/remote_errors.sh BUILD BUILD_WIN32 OUT
set -euo pipefail
readonly build=$1 win32=$2 out=$3
readonly rigsim=$build/rigsim server=$win32/rigblock.exe
rm -rf "$out" && mkdir -p "$out"

# The files of the cases: a text file, a 64-bit library (the block A
# library with its machine field made x86-64), a DLL without a gateway.
echo "not a library" > "$out/text.mexw32"
cp "$win32/Tarnwick_Rigs_sf.mexw32" "$out/wide.mexw32"
pe=$(od -An -t u4 -j 60 -N 4 "$out/wide.mexw32" | tr -d ' ')
printf '\x64\x86' | dd of="$out/wide.mexw32" bs=1 seek=$((pe + 4)) \
  conv=notrunc status=none
cp "$win32/libmx.dll" "$out/no_gateway.mexw32"
# Wine whose server is killed, or stopped with its pipes open, once the
# run has written rows: past its start however long Wine takes to come
# up on a loaded machine, well before the end of the run.  Rows show as
# the run's hidden scratch file beside the result growing past 2 KiB (the
# header and a first buffer of rows); after five minutes without rows it
# is ended anyway, and the case fails on its message.
for signal in KILL STOP; do
  cat > "$out/wine_$signal" <<WINE
#!/bin/sh
(
  tries=0
  until [ -n "\$(find '$out' -maxdepth 1 -name '.rigsim-*.csv' -size +2k)" ] ||
        [ \$tries -ge 1500 ]; do
    sleep 0.2; tries=\$((tries + 1))
  done
  kill -$signal \$\$
) &
exec wine "\$@"
WINE
  chmod +x "$out/wine_$signal"
done

# A run far longer than it takes to write those rows: the valve opened and shut
# again, then the closed valve's ring for an hour of simulated time (some
# minutes of the host's), a row per simulated second.
long_run=(--stop 4000 --input 0:0.25,6:0,14:-0.05 --dt 1)

# Ends the Wine session of this prefix and waits until it is gone: the
# stalled server stays stopped, holding its session, and a run started
# into that session could wait on it before its size query was answered
# (seen on two cores).  Each case of a server that ends or stalls starts
# Wine afresh.
end_wine_session() {
  wineserver -k > /dev/null 2>&1 || true
  wineserver --wait > /dev/null 2>&1 || true
}

failures=0
# expect NAME STATUS MESSAGE-PIECE [VAR=VALUE ...] -- RIGSIM-ARGUMENTS
expect() {
  local name=$1 status=$2 piece=$3
  shift 3
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  local got=0
  env "${settings[@]}" "$rigsim" "$@" > "$out/$name.stdout" 2> "$out/$name.stderr" || got=$?
  if [ "$got" -eq "$status" ] && grep -qF -- "$piece" "$out/$name.stderr"; then
    echo "$name: exit $got, $(head -n 1 "$out/$name.stderr")"
  else
    echo "$name: FAILED: exit $got (want $status), stderr:" >&2
    cat "$out/$name.stderr" >&2
    failures=$((failures + 1))
  fi
}

expect missing 3 "cannot open block library" -- info "$out/missing.mexw32"
expect not_a_dll 3 "not a Windows DLL" -- info "$out/text.mexw32"
expect 64_bit 3 "64-bit Windows library" -- info "$out/wide.mexw32"
expect no_gateway 3 "exports no gateway" RIGSIM_BLOCK_SERVER="$server" -- \
  info "$out/no_gateway.mexw32"
expect no_wine 3 "Wine (/nonexistent/wine) is not installed" \
  RIGSIM_WINE=/nonexistent/wine -- info "$win32/Tarnwick_Rigs_sf.mexw32"
expect no_server 3 "no block server at /nonexistent" \
  RIGSIM_BLOCK_SERVER=/nonexistent/rigblock.exe -- \
  info "$win32/Tarnwick_Rigs_sf.mexw32"
expect server_folder 3 "is not a regular file" RIGSIM_BLOCK_SERVER="$out" -- \
  info "$win32/Tarnwick_Rigs_sf.mexw32"
end_wine_session
expect server_stalls 1 "the block server did not answer" \
  RIGSIM_WINE="$out/wine_STOP" RIGSIM_REPLY_TIMEOUT=2 -- \
  run "$win32/Tarnwick_Rigs_sf.mexw32" "${long_run[@]}" \
  --out "$out/server_stalls.csv"
end_wine_session
expect server_ends 1 "the block server ended during" \
  RIGSIM_WINE="$out/wine_KILL" -- \
  run "$win32/Tarnwick_Rigs_sf.mexw32" "${long_run[@]}" \
  --out "$out/server_ends.csv"
end_wine_session
# The rows computed before the server ended or stalled are kept.
for name in server_ends server_stalls; do
  rows=$(($(wc -l < "$out/$name.csv") - 1))
  if [ "$rows" -gt 0 ] && grep -q "results kept up to" "$out/$name.stderr"; then
    echo "$name: $rows rows kept"
  else
    echo "$name: FAILED: no rows kept" >&2
    failures=$((failures + 1))
  fi
done
# Nothing was written for the runs that could not start.
if ls "$out"/*.csv | grep -qvE 'server_(ends|stalls)'; then
  echo "a refused run left a file behind" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
