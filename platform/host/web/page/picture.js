// The picture: the show's screen scaled by the program into its 4:3 box on the canvas, at the
// canvas's device pixels so it is crisp at any devicePixelRatio. Only what changed is redrawn.
export class Picture {
  constructor(canvas, M) {
    this.canvas = canvas;
    this.M = M;
    this.context2d = canvas.getContext('2d', { alpha: false });
    this.width = 0;
    this.height = 0;
  }

  // Draws what changed since the last picture; true if anything did.
  draw() {
    const M = this.M;
    if (M._lp_draw() === 0) return false;
    const [x, y, width, height] = this.box();
    const image = new ImageData(
      new Uint8ClampedArray(M.HEAPU8.buffer, M._lp_pixels(), width * height * 4), width, height);
    this.context2d.putImageData(image, x, y, M._lp_redrawn(0), M._lp_redrawn(1),
                                M._lp_redrawn(2), M._lp_redrawn(3));
    return true;
  }

  // The screen's box on the canvas, in device pixels: [x, y, width, height].
  box() {
    const M = this.M;
    return [M._lp_box(0), M._lp_box(1), M._lp_box(2), M._lp_box(3)];
  }

  fit(width, height) {
    width = Math.max(1, Math.round(width));
    height = Math.max(1, Math.round(height));
    if (width === this.width && height === this.height) return;
    this.width = width;
    this.height = height;
    this.canvas.width = width;
    this.canvas.height = height;
    this.context2d.fillStyle = '#000';
    this.context2d.fillRect(0, 0, width, height);
    this.M._lp_resize(width, height);
    this.draw();
  }

  measure() {
    const box = this.canvas.getBoundingClientRect();
    this.fit(box.width * devicePixelRatio, box.height * devicePixelRatio);
  }

  // Fits the canvas now and whenever its size or the pixel ratio changes.
  follow() {
    this.measure();
    const canvas = this.canvas;
    if (typeof ResizeObserver === 'function') {
      const observer = new ResizeObserver((entries) => {
        const entry = entries[entries.length - 1];
        const exact = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
        // The exact device-pixel size, unless it is out of date with the ratio the page sees
        // now (Chromium reports one from before an emulated ratio took effect).
        const box = canvas.getBoundingClientRect();
        const agrees = exact && Math.abs(exact.inlineSize - box.width * devicePixelRatio) <= 1 &&
                       Math.abs(exact.blockSize - box.height * devicePixelRatio) <= 1;
        if (agrees) this.fit(exact.inlineSize, exact.blockSize);
        else this.measure();
      });
      // The device-pixel box also reports a new devicePixelRatio at the same CSS size (zoom,
      // another monitor); browsers without it observe the CSS box and the ratio's media query.
      try {
        observer.observe(canvas, { box: 'device-pixel-content-box' });
      } catch (error) {
        observer.observe(canvas);
      }
    }
    window.addEventListener('resize', () => this.measure());
    const followRatio = () => {
      const query = window.matchMedia && window.matchMedia(`(resolution: ${devicePixelRatio}dppx)`);
      if (!query || typeof query.addEventListener !== 'function') return;
      query.addEventListener('change', () => {
        this.measure();
        followRatio();
      }, { once: true });
    };
    followRatio();
  }
}
