// The tone of keying through WebAudio, for the Encoder's sound back-end in
// the browser (platform/sound/web/). A classic script: it defines the global
// createSound(options), whose object the page hands to each run of the
// Encoder as Module.dotraSound.
//
// Every tone and pause is a step of a whole number of samples at the
// context's rate, round(ms × rate / 1000), played one after another by an
// AudioWorklet on the audio rendering thread, so that nothing between two
// steps depends on when the program's thread gets to run. A keying call
// returns once at most 150 ms of what it queued is left to be heard (to be
// played, and the output's latency); the worklet says so in a message,
// which browsers deliver to a hidden tab as promptly as to a visible one
// (their timers they do not). A text is done once all of it has been heard.
//
// Sound starts at the first key press or click (start()), as browsers allow
// it only after a user gesture. Until it runs, and for good once it cannot,
// every keying call answers false: the back-end then keeps the rhythm by
// timed waits of its own, on sleep().
(function (global) {
  "use strict";

  // The worklet's source, handed to addModule as text: it runs in the audio
  // rendering thread's scope and uses nothing from outside this function.
  function keyingWorklet() {
    const kToneHz = 1000;
    const kEdgeMs = 5; // each edge rises (or falls) over this long, inside the tone
    const kAmplitude = 0.5; // about half of full scale

    // round(ms × rate / 1000) in whole numbers, split at whole seconds.
    function sampleCount(ms, rate) {
      if (!(ms > 0)) return 0;
      return Math.floor(ms / 1000) * rate + Math.floor(((ms % 1000) * rate + 500) / 1000);
    }

    function gcd(a, b) {
      while (b !== 0) [a, b] = [b, a % b];
      return a;
    }

    // Plays the steps it is sent, back to back, and silence while it has
    // none. A step comes as {tone, ms, id, leaveMs}: it is answered once at
    // most leaveMs of what was sent up to it is left to be played.
    class Keying extends AudioWorkletProcessor {
      constructor() {
        super();
        // The sine repeats exactly after rate / gcd(rate, f) samples, which
        // hold f / gcd(rate, f) whole cycles: a table of that period keeps
        // the phase exact however long the tone lasts.
        const g = gcd(sampleRate, kToneHz);
        const period = sampleRate / g;
        const cycles = kToneHz / g;
        this.period = new Float64Array(period);
        for (let k = 0; k < period; ++k) {
          this.period[k] = Math.sin((2 * Math.PI * ((k * cycles) % period)) / period);
        }
        this.edgeSamples = sampleCount(kEdgeMs, sampleRate);
        this.steps = []; // {tone, length}, the first one playing
        this.at = 0; // samples of the first step played
        this.played = 0; // samples of all steps played
        this.received = 0; // samples of all steps received
        this.waits = []; // {id, until}: answered once played reaches until
        this.port.onmessage = (event) => this.take(event.data);
      }

      take(message) {
        if (message.drop) {
          this.steps = [];
          this.at = 0;
          this.played = this.received;
          this.waits = [];
          return;
        }
        const length = sampleCount(message.ms, sampleRate);
        if (length > 0) {
          this.steps.push({ tone: message.tone, length });
          this.received += length;
        }
        const until = this.received - sampleCount(message.leaveMs, sampleRate);
        this.waits.push({ id: message.id, until });
        this.answer();
      }

      answer() {
        if (this.waits.length === 0) return;
        this.waits = this.waits.filter((wait) => {
          if (wait.until > this.played) return true;
          this.port.postMessage({ id: wait.id });
          return false;
        });
      }

      // Raised cosine over the edge at each end, 1 between them.
      gain(i, length) {
        const edge = Math.min(this.edgeSamples, Math.floor(length / 2));
        const fromEnd = Math.min(i, length - 1 - i);
        if (fromEnd >= edge) return 1;
        return 0.5 * (1 - Math.cos((Math.PI * fromEnd) / edge));
      }

      process(inputs, outputs) {
        const out = outputs[0][0];
        let i = 0;
        while (i < out.length && this.steps.length > 0) {
          const step = this.steps[0];
          const n = Math.min(out.length - i, step.length - this.at);
          if (step.tone) {
            const period = this.period.length;
            for (let k = 0; k < n; ++k) {
              const j = this.at + k;
              out[i + k] = kAmplitude * this.gain(j, step.length) * this.period[j % period];
            }
          }
          i += n;
          this.at += n;
          this.played += n;
          if (this.at === step.length) {
            this.steps.shift();
            this.at = 0;
          }
        }
        this.answer();
        return true;
      }
    }
    registerProcessor("dotra-keying", Keying);

    // For tests: passes its input on unchanged and sends it, in chunks, to
    // the page, each chunk with the frame of its first sample.
    class Tap extends AudioWorkletProcessor {
      constructor() {
        super();
        this.chunk = new Float32Array(16384);
        this.filled = 0;
        this.first = 0;
        this.port.onmessage = () => this.send();
      }

      send() {
        const samples = this.chunk.slice(0, this.filled);
        this.port.postMessage({ frame: this.first, samples }, [samples.buffer]);
        this.filled = 0;
      }

      process(inputs, outputs) {
        const input = inputs[0].length > 0 ? inputs[0][0] : null;
        const out = outputs[0][0];
        if (input) out.set(input);
        if (this.filled === 0) this.first = currentFrame;
        if (input) this.chunk.set(input, this.filled);
        else this.chunk.fill(0, this.filled, this.filled + out.length);
        this.filled += out.length;
        if (this.filled + out.length > this.chunk.length) this.send();
        return true;
      }
    }
    registerProcessor("dotra-tap", Tap);
  }

  const kQueuedMs = 150; // left to be heard at most when a keying call returns
  const kMostLatencyMs = 100; // the output's own latency, as far as it is counted
  const kStartMs = 1000; // how long the context may take to start before the notice
  const kRestMs = 5000; // keying idle this long, the context is suspended

  // The worklet module from its source: a blob: address, or where that is
  // refused (a page opened from disk), a data: address.
  async function loadWorklet(context) {
    const source = "(" + keyingWorklet.toString() + ")();\n";
    const blob = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    try {
      await context.audioWorklet.addModule(blob);
    } catch (refused) {
      await context.audioWorklet.addModule(
        "data:text/javascript;charset=utf-8," + encodeURIComponent(source)
      );
    } finally {
      URL.revokeObjectURL(blob);
    }
  }

  // Timed waits for when no sound plays. A hidden tab's own timers fire
  // about once a second at most; a worker's keep their time, so the waits
  // run there where a worker can be had, and on the page's timers where not.
  function makeTimer() {
    const source =
      "onmessage = function (event) {\n" +
      "  setTimeout(function () { postMessage(event.data.id); }, event.data.ms);\n" +
      "};\n";
    let worker = null;
    for (const address of [
      () => URL.createObjectURL(new Blob([source], { type: "text/javascript" })),
      () => "data:text/javascript;charset=utf-8," + encodeURIComponent(source),
    ]) {
      try {
        worker = new Worker(address());
        break;
      } catch (refused) {
        worker = null;
      }
    }
    const pending = new Map(); // id -> resolve
    let nextId = 1;
    if (worker) {
      worker.onmessage = (event) => {
        const resolve = pending.get(event.data);
        pending.delete(event.data);
        if (resolve) resolve();
      };
      // A worker that fails to load hands what waits on to the page's timers.
      worker.onerror = () => {
        worker = null;
        for (const resolve of pending.values()) setTimeout(resolve, 0);
        pending.clear();
      };
    }
    return function sleep(ms) {
      return new Promise((resolve) => {
        if (!worker) {
          setTimeout(resolve, ms);
          return;
        }
        const id = nextId++;
        pending.set(id, resolve);
        worker.postMessage({ id, ms });
      });
    };
  }

  function createSound(options) {
    const notice = (options && options.notice) || function () {};
    let context = null;
    let keying = null; // the worklet's node once loaded
    let loading = null; // a Promise while the worklet loads
    let givenUp = false;
    let noticed = false;
    let nextId = 1;
    const pending = new Map(); // wait id -> resolve
    let timer = null; // made at the first timed wait
    let rest = null; // the timer that suspends the context while keying rests
    let resting = false; // suspended while keying rests, resumed by the next step
    // For tests.
    let tap = null;
    let recording = null; // {chunks, clock} while recording
    let flushed = null; // resolves the next chunk asked for

    function tell(reason) {
      if (noticed) return;
      noticed = true;
      notice("dotra_out: no sound: the browser cannot start its audio (" + reason +
        "); the rhythm is kept without sound");
    }

    // Sound is given up for the rest of the page's life.
    function giveUp(error) {
      givenUp = true;
      tell(error && error.name ? error.name : String(error));
      stopWaits();
    }

    // What waits for the worklet is told to keep time without it, and the
    // worklet drops what it holds, so that nothing plays late.
    function stopWaits() {
      if (keying) keying.port.postMessage({ drop: true });
      for (const resolve of pending.values()) resolve(false);
      pending.clear();
    }

    function playing() {
      return !givenUp && keying !== null && context.state === "running";
    }

    function wire() {
      if (!keying) return;
      keying.disconnect();
      if (recording && !tap) {
        tap = new AudioWorkletNode(context, "dotra-tap", {
          numberOfInputs: 1,
          numberOfOutputs: 1,
          outputChannelCount: [1],
        });
        tap.port.onmessage = (event) => {
          if (recording) recording.chunks.push(event.data);
          if (flushed) {
            const resolve = flushed;
            flushed = null;
            resolve();
          }
        };
        tap.connect(context.destination);
      }
      keying.connect(tap && recording ? tap : context.destination);
    }

    function answered(message) {
      if (recording) {
        // The frame being heard, by the browser's account, and when.
        const heard = context.getOutputTimestamp();
        if (heard.performanceTime > 0) {
          recording.clock.push({ time: heard.performanceTime, frame: heard.contextTime * context.sampleRate });
        }
      }
      const resolve = pending.get(message.id);
      if (!resolve) return;
      pending.delete(message.id);
      resolve(true);
    }

    // Sends a step; resolves true once the worklet answers it, false if
    // sound stops before.
    function waitFor(step) {
      return new Promise((resolve) => {
        const id = nextId++;
        pending.set(id, resolve);
        keying.port.postMessage({ ...step, id });
      });
    }

    // What the worklet has played is heard after the output's latency, in
    // whole milliseconds as the browser estimates it.
    function latencyMs() {
      const seconds = context.outputLatency || context.baseLatency || 0;
      return Math.round(Math.min(Math.max(seconds * 1000, 0), kMostLatencyMs));
    }

    // Keying has stopped (the program waits for a line): a while later the
    // context is suspended, so that an idle page spends no processor time
    // on silence.
    function restLater() {
      clearTimeout(rest);
      rest = setTimeout(() => {
        rest = null;
        resting = true;
        context.suspend().catch(() => {});
      }, kRestMs);
    }

    // The next step comes: a resting context runs again, or if it will not
    // within the start-up time, keying goes on by timed waits.
    async function wake() {
      clearTimeout(rest);
      rest = null;
      if (!resting) return;
      resting = false;
      await Promise.race([
        context.resume().catch(() => {}),
        new Promise((resolve) => setTimeout(resolve, kStartMs)),
      ]);
    }

    async function step(tone, ms) {
      if (loading) await loading;
      if (keying) await wake();
      if (!playing()) return false;
      return waitFor({ tone, ms, leaveMs: kQueuedMs - latencyMs() });
    }

    const sound = {
      get context() {
        return context;
      },

      // On every key press and click: the context is made at the first.
      start() {
        if (givenUp) return;
        if (context) {
          if (context.state === "suspended" && !resting) context.resume().catch(() => {});
          return;
        }
        try {
          context = new AudioContext();
        } catch (error) {
          giveUp(error);
          return;
        }
        context.onstatechange = () => {
          if (context.state !== "running" && !resting) stopWaits();
        };
        if (context.state !== "running") context.resume().catch(() => {});
        loading = loadWorklet(context)
          .then(() => {
            keying = new AudioWorkletNode(context, "dotra-keying", {
              numberOfInputs: 0,
              numberOfOutputs: 1,
              outputChannelCount: [1],
            });
            keying.port.onmessage = (event) => answered(event.data);
            wire();
          })
          .catch(giveUp)
          .finally(() => {
            loading = null;
          });
        setTimeout(() => {
          if (!givenUp && context.state !== "running") tell("it stays " + context.state);
        }, kStartMs);
      },

      // Each resolves true once the keying call may return (at most 150 ms
      // left to be heard), or false at once while no sound plays: then the
      // caller waits the duration itself.
      tone(ms) {
        return step(true, ms);
      },
      pause(ms) {
        return step(false, ms);
      },
      // Resolves after ms milliseconds (timed waits while no sound plays).
      sleep(ms) {
        if (!timer) timer = makeTimer();
        return timer(ms);
      },
      // Nothing to get ready beyond what start() does.
      ready() {},
      // Resolves true once everything queued has been heard: played, and
      // then the output's latency of silence.
      async idle() {
        if (loading) await loading;
        if (!playing()) return false;
        const heard = await waitFor({ tone: false, ms: latencyMs(), leaveMs: 0 });
        if (heard) restLater();
        return heard;
      },
      // The run ends: what is queued is dropped; pending calls never return.
      drop() {
        if (keying) keying.port.postMessage({ drop: true });
        pending.clear();
      },

      // For tests: records what the worklet plays from now on.
      record() {
        recording = { chunks: [], clock: [] };
        wire();
      },
      // What was recorded: the rate, the frame of the first sample, the
      // samples, and pairs of {time: performance.now(), frame}: which frame
      // the output said it was playing when, taken as the worklet's answers
      // arrived.
      async recorded() {
        if (!recording) return null;
        if (tap) {
          // What the tap holds yet; a suspended context may not answer.
          const done = new Promise((resolve) => {
            flushed = resolve;
          });
          tap.port.postMessage({ flush: true });
          await Promise.race([done, new Promise((resolve) => setTimeout(resolve, kStartMs))]);
          flushed = null;
        }
        const chunks = recording.chunks;
        const length = chunks.reduce((sum, chunk) => sum + chunk.samples.length, 0);
        const samples = new Float32Array(length);
        let at = 0;
        for (const chunk of chunks) {
          samples.set(chunk.samples, at);
          at += chunk.samples.length;
        }
        return {
          rate: context ? context.sampleRate : 0,
          frame: chunks.length > 0 ? chunks[0].frame : 0,
          samples,
          clock: recording.clock.slice(),
        };
      },
    };
    // The tests find the page's sound object here.
    global.dotraSound = sound;
    return sound;
  }

  global.createSound = createSound;
})(typeof window !== "undefined" ? window : globalThis);
