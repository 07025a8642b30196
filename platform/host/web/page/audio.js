// The page's sound output: an AudioContext and one of two back-ends behind one interface, an
// AudioWorklet (its processor in sound.js) or, where that is missing, a ScriptProcessorNode.
// Either plays samples addressed by the context frame they sound at: a chunk that comes late
// leaves a gap instead of pushing the sound late.

// The fallback's buffer: large enough not to break up on a busy page.
const scriptBufferFrames = 2048;
// The longest the worklet may take to say it has stopped before its context is closed anyway.
const stopDeadlineMs = 1000;

function closeContext(ac) {
  return Promise.resolve().then(() => ac.close()).catch(() => {});
}

// What both back-ends share: the context, its clock and its start.
class Output {
  constructor(ac, kind, node) {
    this.ac = ac;
    this.rate = ac.sampleRate;
    this.kind = kind;
    this.node = node;
    // How far ahead of the context's time the back-end asks for its samples.
    this.aheadFrames = 0;
    this.closed = false;
    // Whether the context has run since it was made: one that stops after that was paused.
    this.ran = this.running;
    // Called on each change of the context's state.
    this.onStateChange = null;
    ac.addEventListener('statechange', () => {
      if (this.running) this.ran = true;
      if (this.onStateChange) this.onStateChange();
    });
  }

  get running() {
    return this.ac.state === 'running';
  }

  // Whether the browser stopped the context after it ran: suspended it (a phone's browser does
  // for a call or another app's sound) or, in WebKit's word, interrupted it. Only a gesture may
  // be needed to resume it.
  get paused() {
    const state = this.ac.state;
    return this.ran && !this.closed && (state === 'suspended' || state === 'interrupted');
  }

  // The frame being heard now, as far as the browser tells.
  heardFrame() {
    const ac = this.ac;
    if (typeof ac.getOutputTimestamp === 'function') {
      const stamp = ac.getOutputTimestamp();
      if (stamp && stamp.contextTime > 0) return Math.floor(stamp.contextTime * this.rate);
    }
    return Math.floor(ac.currentTime * this.rate);
  }

  // The frame the context has rendered up to.
  playedFrame() {
    return Math.floor(this.ac.currentTime * this.rate);
  }

  // Asks the browser to run the context again (after a gesture, or back in sight). A browser
  // that refuses leaves the context as it is, to be asked again at the next gesture.
  resume() {
    const state = this.ac.state;
    if (this.closed || state === 'running' || state === 'closed') return;
    // Called at once, in the gesture: a browser may let the context sound only there.
    Promise.resolve(this.ac.resume()).catch(() => {});
  }

  // Resolves once the context runs.
  whenRunning() {
    return new Promise((resolve) => {
      if (this.running) {
        resolve();
        return;
      }
      const check = () => {
        if (!this.running) return;
        this.ac.removeEventListener('statechange', check);
        resolve();
      };
      this.ac.addEventListener('statechange', check);
    });
  }

  // Silences the output for good, then closes the context once the back-end has let go of its
  // last samples.
  close() {
    if (this.closed) return Promise.resolve();
    this.closed = true;
    return this.stop().then(() => closeContext(this.ac));
  }
}

class WorkletOutput extends Output {
  static make(ac, onTap) {
    return ac.audioWorklet.addModule('sound.js').then(() => {
      const node = new AudioWorkletNode(ac, 'lilypads-speaker', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
        processorOptions: { tap: Boolean(onTap) } });
      return new WorkletOutput(ac, node, onTap);
    });
  }

  constructor(ac, node, onTap) {
    super(ac, 'worklet', node);
    this.stopped = null;
    // The port keeps the processor's messages in order: the last tapped samples arrive before
    // it says it has stopped.
    node.port.onmessage = (event) => {
      const message = event.data;
      const tapped = message && (message.tapFrame !== undefined || message.stopFrame !== undefined);
      if (tapped && onTap) onTap(message);
      else if (message && message.stopped && this.stopped) this.stopped();
    };
  }

  push(frame, samples) {
    this.node.port.postMessage({ frame, samples }, [samples.buffer]);
  }

  flush() {
    this.node.port.postMessage({ flush: true });
  }

  stop() {
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, stopDeadlineMs);
      this.stopped = () => {
        clearTimeout(timer);
        resolve();
      };
      this.node.port.postMessage({ stop: true });
    });
  }
}

// The fallback's SampleQueue and SampleTap come from the worklet's module, loaded as a plain
// script only then and only once: its classes cannot be declared twice on one page.
let soundScript = null;
function loadSoundScript() {
  if (!soundScript) {
    soundScript = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'sound.js';
      script.onload = resolve;
      script.onerror = (error) => {
        soundScript = null;
        script.remove();
        reject(error);
      };
      document.head.appendChild(script);
    });
  }
  return soundScript;
}

class ScriptOutput extends Output {
  static make(ac, onTap) {
    return loadSoundScript().then(() => new ScriptOutput(ac, onTap));
  }

  constructor(ac, onTap) {
    super(ac, 'script', ac.createScriptProcessor(scriptBufferFrames, 0, 1));
    // A ScriptProcessorNode asks for its buffers well ahead of the context's time.
    this.aheadFrames = 2 * scriptBufferFrames;
    this.queue = new SampleQueue();
    this.tap = onTap ? new SampleTap(onTap) : null;
    this.silenced = false;
    let nextFrame = -1;
    this.nextFrame = () => nextFrame;
    this.node.onaudioprocess = (event) => {
      const out = event.outputBuffer.getChannelData(0);
      if (this.silenced) {
        out.fill(0);
        return;
      }
      // Chromium's playbackTime jitters by a few hundred frames; the output is one unbroken
      // stream, so it is counted on from the first buffer.
      if (nextFrame < 0) nextFrame = Math.round(event.playbackTime * this.rate);
      this.queue.fill(nextFrame, out);
      if (this.tap) this.tap.add(nextFrame, out);
      nextFrame += out.length;
    };
  }

  push(frame, samples) {
    this.queue.push(frame, samples);
  }

  flush() {
    this.queue.clear();
    if (this.tap) this.tap.flushed();
  }

  stop() {
    this.silenced = true;
    this.queue.clear();
    if (this.tap) this.tap.stop(this.nextFrame());
    return Promise.resolve();
  }
}

// Readies the browser's audio for a context to come. The first context a browser makes starts its
// audio service, which holds Chromium's main thread for tens of milliseconds as the context is
// made, in the gesture, ahead of the first picture; asking for the list of media devices starts
// that service away from the page's thread. It asks for no permission and its answer is unused.
export function warmOutput() {
  const devices = navigator.mediaDevices;
  if (devices && typeof devices.enumerateDevices === 'function') {
    devices.enumerateDevices().catch(() => {});
  }
}

// Opens the audio output; call it inside the gesture that lets the page sound. Resolves with the
// output once its back-end is connected (the context may still be waiting to run); rejects if
// the browser has no audio output to give.
export function openOutput(onTap) {
  const AudioContextClass = window.AudioContext || window.webkitAudioContext;
  if (typeof AudioContextClass !== 'function') return Promise.reject(new Error('no Web Audio'));
  let ac;
  try {
    ac = new AudioContextClass();
  } catch (error) {
    return Promise.reject(error);
  }
  Promise.resolve(ac.resume()).catch(() => {});
  // A touch lets the page sound only once the finger lifts, not at the pointerdown that starts
  // the show: the context is resumed again then.
  const resumeAgain = () => {
    if (ac.state === 'suspended') Promise.resolve(ac.resume()).catch(() => {});
  };
  for (const type of ['pointerup', 'touchend']) {
    window.addEventListener(type, resumeAgain, { once: true });
  }
  const worklet = typeof AudioWorkletNode === 'function' && ac.audioWorklet;
  const made = worklet ? WorkletOutput.make(ac, onTap) : ScriptOutput.make(ac, onTap);
  return made.then((output) => {
    output.node.connect(ac.destination);
    return output;
  }, (error) => {
    closeContext(ac);
    throw error;
  });
}
