#!/bin/sh
# Runs the sound benchmark (bench/sound_bench.cpp): the rhythm in samples and
# keying without a sound device; then, for each sound server installed, a
# private server with a null sink and keying on it through ALSA, as on a
# desktop:
# - PulseAudio: pulseaudio and libasound2-plugins;
# - PipeWire: pipewire, wireplumber, pipewire-alsa and dbus (run here without
#   systemd, on a session bus of its own). pipewire-alsa and pulseaudio
#   cannot be installed together: PIPEWIRE_ALSA_PLUGIN may name the plugin
#   (libasound_module_pcm_pipewire.so) unpacked from pipewire-alsa's package
#   elsewhere (dpkg-deb -x).
# With LOAD=n, n busy processes load the machine meanwhile; TIMED=1 times the
# keying without a device only.
#   [LOAD=14] [TIMED=1] bench/sound_bench.sh [build/bench]
set -eu
bin="$(realpath "${1:-build/bench}")"
dir="$(mktemp -d)"
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
plugins=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/alsa-lib

i=0
while [ "$i" -lt "${LOAD:-0}" ]; do
  sh -c 'while :; do :; done' &
  pids="$pids $!"
  i=$((i + 1))
done
[ "${LOAD:-0}" -gt 0 ] && echo "machine loaded with $LOAD busy processes"

if [ "${TIMED:-0}" = 1 ]; then
  "$bin/sound_bench" --timed
  exit 0
fi
"$bin/sound_bench"

# Waits (five seconds at most) until a file exists.
wait_for() {
  n=0
  while [ ! -e "$1" ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
  [ -e "$1" ]
}

if command -v pulseaudio >/dev/null && [ -e "$plugins/libasound_module_pcm_pulse.so" ]; then
  run="$dir/pulse"
  mkdir -p "$run/home"
  HOME="$run/home" XDG_RUNTIME_DIR="$run" PULSE_RUNTIME_PATH="$run" \
    pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
      --log-target=stderr --log-level=error \
      -L "module-null-sink sink_name=bench" \
      -L "module-native-protocol-unix socket=$run/native auth-anonymous=1" 2>/dev/null &
  pids="$pids $!"
  if wait_for "$run/native"; then
    printf 'pcm.!default {\n  type pulse\n  server "unix:%s/native"\n}\n' "$run" > "$run/asoundrc"
    "$bin/sound_bench" "PulseAudio $(pulseaudio --version | cut -d' ' -f2), null sink" "$run/asoundrc"
  else
    echo "PulseAudio: the private server did not start"
  fi
fi

pipewire_plugin="${PIPEWIRE_ALSA_PLUGIN:-$plugins/libasound_module_pcm_pipewire.so}"
if command -v pipewire >/dev/null && command -v wireplumber >/dev/null && command -v dbus-daemon >/dev/null &&
   [ -e "$pipewire_plugin" ]; then
  run="$dir/pipewire"
  mkdir -p "$run/home" "$run/config/pipewire/pipewire.conf.d"
  # A null sink that runs on the system clock, as a sound card would.
  cat > "$run/config/pipewire/pipewire.conf.d/null-sink.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = bench
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      node.driver = true
      priority.driver = 2000
      priority.session = 2000
    }
  }
]
CONF
  export_env="HOME=$run/home XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$run/config PIPEWIRE_RUNTIME_DIR=$run"
  bus="$(env $export_env dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)"
  address="$(echo "$bus" | sed -n 1p)"
  pids="$pids $(echo "$bus" | sed -n 2p)"
  env $export_env DBUS_SESSION_BUS_ADDRESS="$address" pipewire >/dev/null 2>&1 &
  pids="$pids $!"
  if wait_for "$run/pipewire-0"; then
    env $export_env DBUS_SESSION_BUS_ADDRESS="$address" wireplumber >/dev/null 2>&1 &
    pids="$pids $!"
    sleep 2
    printf 'pcm_type.pipewire {\n  lib "%s"\n}\npcm.!default {\n  type pipewire\n}\n' \
      "$(realpath "$pipewire_plugin")" > "$run/asoundrc"
    "$bin/sound_bench" "PipeWire $(pipewire --version | sed -n 's/.*libpipewire \([0-9.]*\).*/\1/p' | head -n 1), null sink" \
      "$run/asoundrc" "XDG_RUNTIME_DIR=$run" "PIPEWIRE_RUNTIME_DIR=$run"
  else
    echo "PipeWire: the private server did not start"
  fi
fi
