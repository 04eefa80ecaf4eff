/** The page's own error for a web view that cannot create a WebGL context. */
export class WebGLUnavailableError extends Error {
  constructor(message = 'WebGL is not available') {
    super(message);
    this.name = 'WebGLUnavailableError';
  }
}

let webGLAvailable: boolean | undefined;

/** Whether the web view can create a WebGL context; tested once and remembered. */
export function isWebGLAvailable(): boolean {
  if (webGLAvailable === undefined) {
    try {
      const canvas = document.createElement('canvas');
      webGLAvailable = Boolean(canvas.getContext('webgl2') ?? canvas.getContext('webgl'));
    } catch {
      webGLAvailable = false;
    }
  }
  return webGLAvailable;
}
