// A quiet 440 Hz square wave, the floor page's only work.
'use strict';

class SquareWave extends AudioWorkletProcessor {
  constructor() {
    super();
    this.phase = 0;
    this.halfPeriod = Math.round(sampleRate / 440 / 2);
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    for (let i = 0; i < out.length; ++i) {
      out[i] = this.phase < this.halfPeriod ? 0.06 : -0.06;
      this.phase = (this.phase + 1) % (2 * this.halfPeriod);
    }
    return true;
  }
}

registerProcessor('square-wave', SquareWave);
