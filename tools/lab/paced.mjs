// Writes `size` bytes to a writable stream at no more than `rate` bytes a second (Infinity: as
// fast as it takes them), then ends it. Shared by the web host's paced download and the
// client's paced upload.
const CHUNK = Buffer.alloc(64 * 1024, 0x61);

export function writePaced(stream, size, rate = Infinity) {
  let left = size;
  const started = performance.now();
  const more = () => {
    while (left > 0) {
      // Ahead of the rate: wait until the time the bytes sent so far are due.
      const ahead = ((size - left) / rate) * 1000 - (performance.now() - started);
      if (ahead > 1) return void setTimeout(more, ahead);
      const n = Math.min(left, CHUNK.length);
      left -= n;
      if (!stream.write(CHUNK.subarray(0, n))) return void stream.once('drain', more);
    }
    stream.end();
  };
  more();
}
