// Reads a recording of the Encoder's sound (the samples its page played, as
// floats) against the rhythm of the codes it keyed, as a listener would
// check it with the samples in front of them: every tone and pause its
// exact number of samples, silence exactly 0, a 1000 Hz tone at half of
// full scale between edges that rise and fall over 5 ms inside the tone.
'use strict';

const kHalfScale = 0.5;
const kQuiet = 1 / 32768; // below one step of 16-bit sound

// The steps of keyed codes ("..." or "*" for the unlisted signal), in dot
// times: a dot 1, a dash 3, 1 between the elements of a code and 3 after
// its last; the unlisted signal 7 and no pause.
function steps(codes) {
  const out = [];
  for (const code of codes) {
    if (code === '*') {
      out.push({ tone: true, dots: 7 });
      continue;
    }
    for (let i = 0; i < code.length; ++i) {
      out.push({ tone: true, dots: code[i] === '-' ? 3 : 1 });
      out.push({ tone: false, dots: i + 1 === code.length ? 3 : 1 });
    }
  }
  return out;
}

function peak(s, from, to) {
  let p = 0;
  for (let i = from; i < to; ++i) p = Math.max(p, Math.abs(s[i]));
  return p;
}

function signChanges(s, from, to) {
  let n = 0;
  let last = 0;
  for (let i = from; i < to; ++i) {
    const sign = Math.sign(s[i]);
    if (sign !== 0 && last !== 0 && sign !== last) ++n;
    if (sign !== 0) last = sign;
  }
  return n;
}

// Checks one text's sound in s from the first sound at or after from.
// figures: {rate, dot, edge}: the samples of one dot time and of one edge.
// Returns {onsets: the first sample of each code's first tone, end: the
// sample after the text's last step, failures: what is wrong, in words}.
function checkText(s, from, codes, figures) {
  const failures = [];
  let first = from;
  while (first < s.length && s[first] === 0) ++first;
  if (first === s.length) return { onsets: [], end: from, failures: ['no sound at all'] };
  // A tone's first sample is silent: its rise starts there.
  let at = first - 1;
  const onsets = [];
  let startsCode = true;
  const cycle = Math.round(figures.rate / 1000); // samples of about one cycle
  for (const step of steps(codes)) {
    const begin = at;
    const end = begin + step.dots * figures.dot;
    at = end;
    if (end > s.length) {
      failures.push(`the recording ends at ${s.length}, inside a step up to ${end}`);
      break;
    }
    if (!step.tone) {
      for (let i = begin; i < end; ++i) {
        if (s[i] !== 0) {
          failures.push(`sound at ${i} inside the pause ${begin}..${end}`);
          break;
        }
      }
      startsCode = step.dots === 3;
      continue;
    }
    if (startsCode) onsets.push(begin);
    startsCode = step.dots === 7;
    const where = `tone ${begin}..${end}`;
    if (Math.abs(s[begin]) > kQuiet || Math.abs(s[end - 1]) > kQuiet) {
      failures.push(`${where}: its first or last sample is not silent`);
    }
    const from = begin + figures.edge;
    const to = end - figures.edge;
    const full = peak(s, from, to);
    if (full < kHalfScale - 1e-4 || full > kHalfScale + kQuiet) {
      failures.push(`${where}: peak ${full} between its edges, not half of full scale`);
    }
    const cycles = Math.floor(((to - from) * 1000) / figures.rate);
    const changes = signChanges(s, from, to);
    if (Math.abs(changes - 2 * cycles) > 2) {
      failures.push(`${where}: ${changes} sign changes between its edges for ${cycles} cycles`);
    }
    // Cycle by cycle, louder through the rise and softer through the fall,
    // from near silence.
    for (let c = 0; c + 2 * cycle <= figures.edge; c += cycle) {
      const up = [peak(s, begin + c, begin + c + cycle), peak(s, begin + c + cycle, begin + c + 2 * cycle)];
      const down = [peak(s, end - c - cycle, end - c), peak(s, end - c - 2 * cycle, end - c - cycle)];
      if (!(up[0] < up[1]) || !(down[0] < down[1])) {
        failures.push(`${where}: not rising or falling through its edge at ${c}`);
        break;
      }
    }
    if (peak(s, begin, begin + cycle) > 0.1 * kHalfScale || peak(s, end - cycle, end) > 0.1 * kHalfScale) {
      failures.push(`${where}: starts or ends loud`);
    }
  }
  return { onsets, end: at, failures };
}

// Checks every text in order, each after the silence that follows the one
// before, and that nothing sounds after the last. Returns {texts: the
// result of each, failures}.
function checkTexts(s, texts, figures) {
  const results = [];
  const failures = [];
  let from = 0;
  texts.forEach((codes, k) => {
    const result = checkText(s, from, codes, figures);
    results.push(result);
    for (const failure of result.failures) failures.push(`text ${k + 1}: ${failure}`);
    from = result.end;
  });
  for (let i = from; i < s.length; ++i) {
    if (s[i] !== 0) {
      failures.push(`sound at ${i}, after the last text`);
      break;
    }
  }
  return { texts: results, failures };
}

module.exports = { checkText, checkTexts, steps };
