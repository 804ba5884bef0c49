#!/usr/bin/env python3
# Times the Encoder's sound against its dialogue on one clock, on a private
# PulseAudio server with a null sink (pulseaudio and pulseaudio-utils):
# parec records the sink's monitor (--latency-msec=5, at chrt -f 10 where
# the limits allow it) through a pipe whose every read is timestamped on the
# same monotonic clock as each Enter and each totals line. The recording's
# clock: sample i is taken by the sink at O + i/48000, O the least (arrival -
# the read's first sample / 48000) over the reads from 2 s before the Enter
# to 1 s after the totals line. The Encoder keys "paris" at a 60 ms dot after
# each idle (IDLES, seconds, default 1,3,30); then a plain client (pacat
# --latency-msec=5, reading raw samples from a pipe kept 10 ms ahead of real
# time, each tone written in place of silence) plays four tones, the
# measurement's own reference. Prints, per text, its line to totals against
# the ideal, its first tone after Enter and its totals line against the end
# of its last pause heard; and the reference's tones after they were written.
#   [IDLES=1,3,30] bench/sound_clock.py [build/bin/dotra_out]
import array, math, os, shutil, subprocess, sys, tempfile, threading, time
program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin/dotra_out")
idles = [float(x) for x in os.environ.get("IDLES", "1,3,30").split(",")]
run = tempfile.mkdtemp(prefix="sound-clock-"); os.makedirs(run + "/home", exist_ok=True)
env = dict(os.environ, HOME=run + "/home", XDG_RUNTIME_DIR=run, PULSE_RUNTIME_PATH=run)
srv = subprocess.Popen(["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                        "--disallow-exit", "--log-target=stderr", "--log-level=error", "-L",
                        "module-null-sink sink_name=bench", "-L",
                        f"module-native-protocol-unix socket={run}/native auth-anonymous=1"],
                       env=env, stderr=subprocess.DEVNULL)
while not os.path.exists(run + "/native"): time.sleep(0.05)
time.sleep(0.5)
server = f"unix:{run}/native"
open(run + "/asoundrc", "w").write(f'pcm.!default {{\n  type pulse\n  server "{server}"\n}}\n')
# At real-time priority where the limits allow it.
rt = ["chrt", "-f", "10"] if subprocess.run(["chrt", "-f", "10", "true"], stderr=subprocess.DEVNULL).returncode == 0 else []
rec = subprocess.Popen(rt + ["parec", "-s", server, "-d", "bench.monitor", "--latency-msec=5",
                        "--raw", "--format=s16le", "--rate=48000", "--channels=1"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
data = bytearray(); chunks = []
def reader():
    fd = rec.stdout.fileno()
    while True:
        b = os.read(fd, 1 << 16); t = time.monotonic()
        if not b: return
        chunks.append((t, len(data), len(b))); data.extend(b)
threading.Thread(target=reader, daemon=True).start()
time.sleep(1)
home = run + "/ehome"; os.makedirs(home, exist_ok=True)
open(home + "/.asoundrc", "w").write(open(run + "/asoundrc").read())
prog = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                        env=dict(env, HOME=home), cwd=home)
totals = "Всего символов".encode("cp866"); out = bytearray(); seen = []
def out_reader():
    fd = prog.stdout.fileno()
    while True:
        b = os.read(fd, 4096); t = time.monotonic()
        if not b: return
        before = out.count(totals); out.extend(b)
        for _ in range(out.count(totals) - before): seen.append(t)
threading.Thread(target=out_reader, daemon=True).start()
def send(s): prog.stdin.write(s.encode()); prog.stdin.flush()
send("60\n")
enters = []; ends = []
for idle in idles:
    time.sleep(idle)
    n = len(seen); t = time.monotonic(); send("paris\n"); enters.append(t)
    while len(seen) == n: time.sleep(0.0005)
    ends.append(seen[-1])
time.sleep(0.5); prog.stdin.close(); prog.wait(); time.sleep(1.0)
# The reference client.
r, w = os.pipe()
play = subprocess.Popen(rt + ["pacat", "-s", server, "-d", "bench", "--latency-msec=5", "--raw",
                         "--format=s16le", "--rate=48000", "--channels=1"], stdin=r, stderr=subprocess.DEVNULL, env=env)
os.close(r)
tone = array.array("h", [int(16384 * math.sin(2 * math.pi * 1000 * i / 48000)) for i in range(180 * 48)]).tobytes()
ahead_ms = 10.0
t0 = time.monotonic(); written = 0; pending = bytearray(); ref_enters = []
def feed_until(t_end):
    global written, pending
    while time.monotonic() < t_end:
        want = int(((time.monotonic() - t0) * 1000 + ahead_ms) * 48)
        if want > written:
            n = want - written
            piece = bytes(pending[: n * 2]); del pending[: len(piece)]
            piece += bytes(n * 2 - len(piece))
            os.write(w, piece); written += n
        time.sleep(0.001)
for at in (1.0, 2.0, 3.0, 4.0):
    feed_until(t0 + at); ref_enters.append(time.monotonic()); pending = bytearray(tone)
feed_until(t0 + 5.5)
os.close(w); play.wait(); time.sleep(0.5)
rec.terminate(); rec.wait(); srv.terminate(); srv.wait(); shutil.rmtree(run, ignore_errors=True)
s = array.array("h"); s.frombytes(bytes(data[: len(data) // 2 * 2]))
def offset(e, z):
    return min(t - a / 2 / 48000 for t, a, n in chunks if e - 2 <= t <= z + 1)
st = []; q = 96
for i, v in enumerate(s):
    if abs(v) < 600: q += 1; continue
    if q >= 96: st.append([i, i + 1])
    else: st[-1][1] = i + 1
    q = 0
groups = []
for a in st:
    if not groups or a[0] - groups[-1][-1][1] > 24000: groups.append([a])
    else: groups[-1].append(a)
print(f"{program}: {len(chunks)} reads, {len(groups)} groups of tones")
for k, (e, z) in enumerate(zip(enters, ends)):
    tt = groups[k]; O = offset(e, z)
    onset = O + tt[0][0] / 48000; last_end = O + tt[-1][1] / 48000 + 0.180
    print(f"  text {k+1} after {idles[k]:g} s: {len(tt)} tones; line to totals {1000*(z-e)-2760:+.1f} ms vs ideal; "
          f"first tone after Enter {1000*(onset-e):+.1f} ms; totals vs last pause heard {1000*(z-last_end):+.1f} ms")
for k, e in enumerate(ref_enters):
    tt = groups[len(enters) + k]; O = offset(e, e)
    onset = O + tt[0][0] / 48000
    print(f"  reference tone {k+1}: heard {1000*(onset-e)-ahead_ms:+.1f} ms after it was written, less the 10 ms ahead")
