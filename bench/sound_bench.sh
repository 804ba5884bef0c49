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
#   elsewhere (dpkg-deb -x). PIPEWIRE_PREFIX=dir runs PipeWire, WirePlumber,
#   pw-record and the plugin unpacked into dir in place of installed ones:
#   pipewire, pipewire-bin, libpipewire-0.3-0, libpipewire-0.3-common,
#   libpipewire-0.3-modules, libspa-0.2-modules, pipewire-alsa, wireplumber
#   and libwireplumber-0.4-0 (and liblua5.3-0 where it is missing), each
#   unpacked there with dpkg-deb -x.
# With LOAD=n, n busy processes load the machine meanwhile (ended by their
# PIDs); PIN=cpus (PIN=0-1, say) runs them, the servers, the Encoders and the
# recorders all on those processors (taskset -c cpus), and without HEARD=1
# the timing benchmark itself as well; TIMED=1 times the keying without a
# device only; SERVERS=pulseaudio or SERVERS=pipewire times that server only
# (and nothing without a device).
# HEARD=1 plays a one-minute text at a 60 ms dot on each server and measures
# it in a recording of the sink's monitor (parec from pulseaudio-utils,
# pw-record from pipewire-bin): its length against the ideal, and the
# silences longer than its longest pause; SUBJECTS lists what plays, each on
# a server of its own and all at once: ours (this build's Encoder), old (the
# Encoder that OLD names), cw (cw at 20 words a minute, through PulseAudio
# only) and play (paplay or pw-play of the text recorded as a WAV file).
#   [LOAD=14] [PIN=0-1] [TIMED=1] [SERVERS=...] [PIPEWIRE_PREFIX=dir] bench/sound_bench.sh [build/bench]
# For every tone heard it reports its rise and fall (first sample above the
# level to 90 % of the peak; a whole 5 ms edge gives about 3.6 ms, a click is
# under 1 ms) and its length error in samples, with a summary line per run;
# tones listed are the first, and those with an edge under 3 ms or a length
# off by more than 1 ms (TONES=all: every tone). CASE=first (the first tone
# of a run), idle (texts after 3 s and 30 s of idle) or ctrlz (a text
# stopped for 3 s, as by Ctrl-Z, 1.5 s into it or STOP_AT=ms) play that
# case in place of the minute, the recorder started before the program.
# SERVERS=pulseaudio-pipe plays on
# PulseAudio's module-pipe-sink, its FIFO read at a steady real-time pace
# (PIPE_BYTES=n sets the pipe's size). Recorders run at chrt -f 10 where
# that is permitted. pw-record asks for its default latency, and PipeWire
# then runs its default cycle (1024 frames) while the Encoder's stream is
# paused; RECORD_LATENCY=n asks for n frames (or n with a unit: 5ms), and
# the server's cycle follows it.
#   HEARD=1 [LOAD=14] [PIN=0-1] [RUNS=3] [CASE=first|idle|ctrlz] [STOP_AT=ms] [TONES=all] \
#     [SUBJECTS="ours old cw play"] [RECORD_LATENCY=n] \
#     [OLD=path] [RECORD_WITH=command] [SERVERS="pulseaudio pulseaudio-pipe pipewire"] \
#     [PIPEWIRE_PREFIX=dir] bench/sound_bench.sh [build/bench]
set -eu
bin="$(realpath "${1:-build/bench}")"
dir="$(mktemp -d)"
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
plugins=/usr/lib/$multiarch/alsa-lib
# What runs on the pinned processors starts with $pin.
pin="${PIN:+taskset -c $PIN}"
if [ -n "$pin" ] && ! $pin true; then
  echo "PIN=$PIN: taskset -c $PIN cannot run here" >&2
  exit 1
fi

i=0
while [ "$i" -lt "${LOAD:-0}" ]; do
  $pin sh -c 'while :; do :; done' &
  pids="$pids $!"
  i=$((i + 1))
done
[ "${LOAD:-0}" -gt 0 ] && echo "machine loaded with $LOAD busy processes"
[ -z "$pin" ] || echo "pinned to processors $PIN: $pin"

if [ "${TIMED:-0}" = 1 ]; then
  $pin "$bin/sound_bench" --timed
  exit 0
fi
servers="${SERVERS:-pulseaudio pipewire}"
subjects="${SUBJECTS:-ours}"
[ -n "${SERVERS:-}" ] || [ "${HEARD:-0}" = 1 ] || $pin "$bin/sound_bench"
wants() { case " $servers " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# Waits (five seconds at most) until a file exists.
wait_for() {
  n=0
  while [ ! -e "$1" ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
  [ -e "$1" ]
}

# Starts a private PulseAudio server with a null sink in $1 (with $2 = pipe,
# a pipe sink instead, its FIFO in $1/fifo); sets pulse_rc.
start_pulseaudio() {
  run="$1"
  sink="module-null-sink sink_name=bench"
  [ "${2:-}" != pipe ] ||
    sink="module-pipe-sink sink_name=bench file=$run/fifo format=s16le rate=48000 channels=1"
  mkdir -p "$run/home"
  HOME="$run/home" XDG_RUNTIME_DIR="$run" PULSE_RUNTIME_PATH="$run" \
    $pin pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
      --log-target=stderr --log-level=error \
      -L "$sink" \
      -L "module-native-protocol-unix socket=$run/native auth-anonymous=1" 2>/dev/null &
  pids="$pids $!"
  wait_for "$run/native" || return 1
  printf 'pcm.!default {\n  type pulse\n  server "unix:%s/native"\n}\n' "$run" > "$run/asoundrc"
}

# PipeWire unpacked into PIPEWIRE_PREFIX: its programs on the PATH, its
# libraries, plugins, modules and configuration named for the servers and
# their clients.
pipewire_prefix_env=""
pipewire_plugins="$plugins"
if [ -n "${PIPEWIRE_PREFIX:-}" ]; then
  prefix="$(realpath "$PIPEWIRE_PREFIX")"
  lib="$prefix/usr/lib/$multiarch"
  PATH="$prefix/usr/bin:$PATH"
  export PATH
  pipewire_plugins="$lib/alsa-lib"
  pipewire_prefix_env="LD_LIBRARY_PATH=$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  pipewire_prefix_env="$pipewire_prefix_env SPA_PLUGIN_DIR=$lib/spa-0.2 PIPEWIRE_MODULE_DIR=$lib/pipewire-0.3"
  pipewire_prefix_env="$pipewire_prefix_env WIREPLUMBER_MODULE_DIR=$lib/wireplumber-0.4"
  pipewire_prefix_env="$pipewire_prefix_env WIREPLUMBER_DATA_DIR=$prefix/usr/share/wireplumber"
  pipewire_prefix_env="$pipewire_prefix_env WIREPLUMBER_CONFIG_DIR=$prefix/usr/share/wireplumber"
fi
pipewire_plugin="${PIPEWIRE_ALSA_PLUGIN:-$pipewire_plugins/libasound_module_pcm_pipewire.so}"
# Starts a private PipeWire server (with its session manager and bus) and a
# null sink in $1; sets pipewire_env to the variables its clients need.
start_pipewire() {
  run="$1"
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
  pipewire_env="XDG_RUNTIME_DIR=$run PIPEWIRE_RUNTIME_DIR=$run"
  if [ -n "$pipewire_prefix_env" ]; then
    # The configuration is read from one folder only: the packages' own,
    # with the null sink beside it.
    cp "$prefix"/usr/share/pipewire/*.conf "$run/config/pipewire/"
    pipewire_env="$pipewire_env $pipewire_prefix_env PIPEWIRE_CONFIG_DIR=$run/config/pipewire"
  fi
  export_env="HOME=$run/home XDG_CONFIG_HOME=$run/config $pipewire_env"
  # shellcheck disable=SC2086
  bus="$(env $export_env $pin dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)"
  address="$(echo "$bus" | sed -n 1p)"
  pids="$pids $(echo "$bus" | sed -n 2p)"
  # shellcheck disable=SC2086
  env $export_env DBUS_SESSION_BUS_ADDRESS="$address" $pin pipewire >/dev/null 2>&1 &
  pids="$pids $!"
  wait_for "$run/pipewire-0" || return 1
  # shellcheck disable=SC2086
  env $export_env DBUS_SESSION_BUS_ADDRESS="$address" $pin wireplumber >/dev/null 2>&1 &
  pids="$pids $!"
  sleep 2
  printf 'pcm_type.pipewire {\n  lib "%s"\n}\npcm.!default {\n  type pipewire\n}\n' \
    "$(realpath "$pipewire_plugin")" > "$run/asoundrc"
}

have_pulseaudio() {
  command -v pulseaudio >/dev/null && [ -e "$plugins/libasound_module_pcm_pulse.so" ]
}
have_pipewire() {
  command -v pipewire >/dev/null && command -v wireplumber >/dev/null && command -v dbus-daemon >/dev/null &&
    [ -e "$pipewire_plugin" ]
}
pulseaudio_name() { echo "PulseAudio $(pulseaudio --version | cut -d' ' -f2), null sink"; }
pipewire_name() {
  # shellcheck disable=SC2086
  echo "PipeWire $(env $pipewire_prefix_env pipewire --version | sed -n 's/.*libpipewire \([0-9.]*\).*/\1/p' | head -n 1), null sink"
}

if [ "${HEARD:-0}" = 1 ]; then
  if [ -n "${RECORD_WITH:-}" ]; then
    record_with="$RECORD_WITH"
  elif chrt -f 10 true 2>/dev/null; then
    record_with="chrt -f 10"
  else
    record_with=""
    echo "recorders at normal priority: chrt -f 10 is not permitted here"
  fi
  [ -z "$record_with" ] || echo "recorders run with: $record_with"
  # The Encoders and cw on the pinned processors: scripts that become them,
  # in the same process, so that it can be stopped and its CPU time read.
  path="$PATH"
  if [ -n "$pin" ]; then
    mkdir "$dir/pinned"
    pinned() { printf '#!/bin/sh\nexec %s %s "$@"\n' "$pin" "$2" > "$1"; chmod +x "$1"; }
    ! command -v cw >/dev/null || pinned "$dir/pinned/cw" "$(command -v cw)"
    path="$dir/pinned:$PATH"
  fi
  # Each subject on a server of its own, all at once; the reports in turn.
  k=0
  for server in $servers; do
    for subject in $subjects; do
      [ "$subject" != cw ] || [ "$server" = pulseaudio ] || continue
      k=$((k + 1))
      run="$dir/heard$k"
      out="$dir/report$k"
      record_first=""
      case "$server" in
        pulseaudio)
          have_pulseaudio && command -v parec >/dev/null || continue
          start_pulseaudio "$run" || { echo "PulseAudio: the private server did not start" > "$out"; continue; }
          name="$(pulseaudio_name)"
          recorder="parec -s unix:$run/native -d bench.monitor --raw --format=s16le --rate=48000 --channels=1"
          variables="PULSE_SERVER=unix:$run/native"
          player="paplay -s unix:$run/native -d bench {wav}"
          ;;
        pulseaudio-pipe)
          have_pulseaudio || continue
          start_pulseaudio "$run" pipe || { echo "PulseAudio: the private server did not start" > "$out"; continue; }
          wait_for "$run/fifo" || continue
          [ -z "${PIPE_BYTES:-}" ] || python3 -c "import fcntl,os,sys; fd=os.open(sys.argv[1], os.O_RDWR|os.O_NONBLOCK); fcntl.fcntl(fd, 1031, int(sys.argv[2])); os.close(fd)" "$run/fifo" "$PIPE_BYTES" 2>/dev/null || true
          name="PulseAudio $(pulseaudio --version | cut -d' ' -f2), pipe sink read at a steady pace"
          recorder="$(realpath "$bin/sound_bench") --paced $run/fifo"
          variables="PULSE_SERVER=unix:$run/native"
          player="paplay -s unix:$run/native -d bench {wav}"
          # Its FIFO is read all along: a sink nobody reads holds back.
          record_first=RECORD_FIRST=1
          ;;
        pipewire)
          have_pipewire && command -v pw-record >/dev/null || continue
          start_pipewire "$run" || { echo "PipeWire: the private server did not start" > "$out"; continue; }
          name="$(pipewire_name)"
          recorder="env $pipewire_env pw-record ${RECORD_LATENCY:+--latency $RECORD_LATENCY} --target bench -P '{ stream.capture.sink = true }' --rate 48000 --channels 1 --format s16 -"
          variables="$pipewire_env"
          player="pw-play --target bench {wav}"
          ;;
      esac
      case "$subject" in
        old) spec="dotra:$(realpath "${OLD:?OLD names the Encoder to compare with}"):$run/asoundrc" ;;
        cw) spec="cw:20" ;;
        play) spec="play:$player" ;;
      esac
      [ "$subject" != ours ] || spec="dotra:$(realpath "$bin/../bin/dotra_out"):$run/asoundrc"
      case "$spec" in
        dotra:*)
          if [ -n "$pin" ]; then
            program="${spec#dotra:}"
            pinned "$dir/pinned/$subject" "${program%:*}"
            spec="dotra:$dir/pinned/$subject:${program##*:}"
          fi
          ;;
        play:*) spec="play:${pin:+$pin }$player" ;;
      esac
      # The recorder must not drop what it is given on a loaded machine: it
      # runs at real-time priority where the limits allow it (RECORD_WITH
      # names another command to run it with; RECORD_WITH=" " none).
      recorder="${pin:+$pin }${record_with:+$record_with }$recorder"
      # shellcheck disable=SC2086
      env PATH="$path" $record_first "$bin/sound_bench" --heard "$name, $subject" "$recorder" "$spec" $variables > "$out" 2>&1 &
      benches="${benches:-} $!"
    done
  done
  for pid in ${benches:-}; do wait "$pid" || true; done
  for report in "$dir"/report*; do [ -n "${KEEP:-}" ] && cp "$report" "$KEEP/";  [ -e "$report" ] && grep -v '^dot time' "$report"; done
  exit 0
fi

if wants pulseaudio && have_pulseaudio; then
  if start_pulseaudio "$dir/pulse"; then
    $pin "$bin/sound_bench" "$(pulseaudio_name)" "$dir/pulse/asoundrc"
  else
    echo "PulseAudio: the private server did not start"
  fi
fi

if wants pipewire && have_pipewire; then
  if start_pipewire "$dir/pipewire"; then
    # shellcheck disable=SC2086
    $pin "$bin/sound_bench" "$(pipewire_name)" "$dir/pipewire/asoundrc" $pipewire_env
  else
    echo "PipeWire: the private server did not start"
  fi
fi
