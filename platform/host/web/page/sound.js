// The speaker's samples on their way to the audio output: the AudioWorklet module, whose
// processor below uses SampleQueue and SampleTap; where AudioWorklet is missing, the page loads
// it as a plain script for its ScriptProcessorNode to use them.
'use strict';

// Samples fed ahead, each chunk addressed by the audio context frame it sounds at, so a feed
// that comes late leaves a silent gap instead of pushing the sound late.
class SampleQueue {
  constructor() {
    this.chunks = [];
  }
  // Chunks arrive in frame order.
  push(frame, samples) {
    this.chunks.push({ frame, samples });
  }
  clear() {
    this.chunks = [];
  }
  // Writes the samples of frames [frame, frame + out.length) into out, 0 where none was fed,
  // and drops the chunks that are over.
  fill(frame, out) {
    out.fill(0);
    const end = frame + out.length;
    let over = 0;
    for (const chunk of this.chunks) {
      const chunkEnd = chunk.frame + chunk.samples.length;
      if (chunkEnd <= frame) {
        ++over;
        continue;
      }
      if (chunk.frame >= end) break;
      const from = Math.max(frame, chunk.frame);
      const to = Math.min(end, chunkEnd);
      out.set(chunk.samples.subarray(from - chunk.frame, to - chunk.frame), from - frame);
    }
    if (over > 0) this.chunks.splice(0, over);
  }
}

// For tests: keeps every sample sent to the output, with its frame, and sends them on in
// batches; each batch also tells how many quanta so far came with a frame that lagged behind,
// and after how many flushes of the output its samples were played (a flush ends a batch).
// At the stop it sends what it holds, then the frame the output stopped at.
class SampleTap {
  constructor(send) {
    this.send = send;
    this.parts = [];
    this.frame = 0;
    this.count = 0;
    this.lagged = 0;
    this.flushes = 0;
  }
  add(frame, out) {
    if (this.count > 0 && frame !== this.frame + this.count) this.flush();
    if (this.count === 0) this.frame = frame;
    this.parts.push(out.slice());
    this.count += out.length;
    if (this.count >= SampleTap.batchFrames) this.flush();
  }
  flush() {
    if (this.count === 0) return;
    const samples = new Float32Array(this.count);
    let at = 0;
    for (const part of this.parts) {
      samples.set(part, at);
      at += part.length;
    }
    this.send({ tapFrame: this.frame, samples, lagged: this.lagged, flushes: this.flushes });
    this.parts = [];
    this.count = 0;
  }
  // The output was flushed: what it plays from here on was fed after that.
  flushed() {
    this.flush();
    ++this.flushes;
  }
  stop(frame) {
    this.flush();
    this.send({ stopFrame: frame });
  }
}
SampleTap.batchFrames = 16384;

if (typeof registerProcessor === 'function') {
  // Plays the samples the page feeds over the port; "stop" silences it at once for good.
  class SpeakerProcessor extends AudioWorkletProcessor {
    constructor(options) {
      super();
      this.queue = new SampleQueue();
      const tap = options.processorOptions && options.processorOptions.tap;
      this.tap = tap ? new SampleTap((message) => this.port.postMessage(message)) : null;
      this.stopped = false;
      // The frame after the last quantum this processor rendered.
      this.nextFrame = 0;
      this.port.onmessage = (event) => {
        const message = event.data;
        if (message.samples) {
          this.queue.push(message.frame, message.samples);
        } else if (message.flush) {
          this.queue.clear();
          if (this.tap) this.tap.flushed();
        } else if (message.stop) {
          this.queue.clear();
          this.stopped = true;
          if (this.tap) this.tap.stop(this.nextFrame);
          this.port.postMessage({ stopped: true });
        }
      };
    }
    process(inputs, outputs) {
      const out = outputs[0][0];
      if (this.stopped || !out) return !this.stopped;
      // The frame this quantum sounds at. The browser renders its quanta one after another, but
      // its currentFrame can lag a quantum behind (Chromium moves it on only when its audio
      // thread gets a lock that the page's main thread may hold, as getOutputTimestamp does):
      // a frame that has not moved on is counted on from the quantum before, which would
      // otherwise be played twice and the next one never.
      const frame = Math.max(currentFrame, this.nextFrame);
      this.nextFrame = frame + out.length;
      this.queue.fill(frame, out);
      if (this.tap) {
        if (frame !== currentFrame) ++this.tap.lagged;
        this.tap.add(frame, out);
      }
      return true;
    }
  }
  registerProcessor('lilypads-speaker', SpeakerProcessor);
}
