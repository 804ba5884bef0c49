#!/bin/sh
# Runs the sound benchmark (bench/sound_bench.cpp) over a one-minute text.
# When PulseAudio is installed (pulseaudio, libasound2-plugins), a private
# server with a null sink is started as well, so that the ALSA path is also
# timed on a device that plays in real time, as on a desktop.
#   bench/sound_bench.sh [build/bench]
set -eu
bin="$(realpath "${1:-build/bench}")"
dir="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

if command -v pulseaudio >/dev/null &&
   ls /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so >/dev/null 2>&1; then
  mkdir -p "$dir/home" "$dir/run"
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" \
    pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
      --log-target=stderr --log-level=error \
      -L "module-null-sink sink_name=bench" \
      -L "module-native-protocol-unix socket=$dir/run/native auth-anonymous=1" 2>/dev/null &
  server=$!
  i=0
  while [ ! -S "$dir/run/native" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  printf 'pcm.!default {\n  type pulse\n  server "unix:%s/run/native"\n}\n' "$dir" > "$dir/pulse-null-sink.asoundrc"
  "$bin/sound_bench" "$dir/pulse-null-sink.asoundrc"
else
  "$bin/sound_bench"
fi
