// Placeholder audio worklet: it passes its input through unchanged. The real capture processor replaces
// this file; the registered name "pcm-processor" and the path /workers/pcm-processor.js stay.
class PcmProcessor extends AudioWorkletProcessor {
  process(inputs, outputs) {
    const input = inputs[0];
    const output = outputs[0];
    for (let channel = 0; channel < output.length; channel++) {
      const samples = input && input[channel];
      if (samples) output[channel].set(samples);
    }
    return true;
  }
}

registerProcessor("pcm-processor", PcmProcessor);
