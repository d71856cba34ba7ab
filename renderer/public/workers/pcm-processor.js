// Audio worklet of the live recorder: turns the first input channel into signed 16-bit little-endian PCM
// and hands it to the page in frames of 4,096 samples (256 ms at 16 kHz). Much larger than the 128-sample
// rendering blocks on purpose: a flood of tiny socket messages makes the live transcriber drop words.
// Runs on the audio rendering thread; each frame's buffer is transferred, never copied.

const FRAME_SAMPLES = 4096;

class PcmProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this._buffer = new Float32Array(FRAME_SAMPLES);
    this._filled = 0;
    this._stopped = false;
    this.port.onmessage = (event) => {
      if (event.data !== "stop") return;
      // The partly filled buffer goes out as the recording's last, shorter frame.
      if (this._filled > 0) this._flush();
      this._stopped = true;
    };
  }

  process(inputs) {
    if (this._stopped) return false;
    const input = inputs[0];
    const samples = input && input[0];
    if (!samples || samples.length === 0) return true;
    let at = 0;
    while (at < samples.length) {
      const take = Math.min(samples.length - at, FRAME_SAMPLES - this._filled);
      this._buffer.set(samples.subarray(at, at + take), this._filled);
      this._filled += take;
      at += take;
      if (this._filled === FRAME_SAMPLES) this._flush();
    }
    return true;
  }

  _flush() {
    if (this._filled === 0) return;
    const pcm = new Int16Array(this._filled);
    for (let i = 0; i < this._filled; i++) {
      const value = this._buffer[i];
      if (Number.isNaN(value)) {
        pcm[i] = 0;
        continue;
      }
      const clamped = value < -1 ? -1 : value > 1 ? 1 : value;
      // Asymmetric scale so that -1 and 1 reach the ends of the 16-bit range; Int16Array truncates toward zero.
      pcm[i] = clamped < 0 ? clamped * 0x8000 : clamped * 0x7fff;
    }
    this._filled = 0;
    this.port.postMessage(pcm.buffer, [pcm.buffer]);
  }
}

registerProcessor("pcm-processor", PcmProcessor);
