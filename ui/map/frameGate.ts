import type { Map as MapLibreMap, MapSourceDataEvent } from 'maplibre-gl';

/** Longest a frame waits for held sources; after that the renderer draws what it has. */
export const FRAME_HOLD_LIMIT_MS = 1000;

/** What the gate needs of the renderer. */
type GatedMap = Pick<MapLibreMap, 'triggerRepaint' | 'isMoving' | 'isSourceLoaded' | 'getSource' | 'on' | 'off'>;

/**
 * Holds the renderer's frames while sources take in new data. The renderer draws a frame for each
 * piece that arrives (the camera move, each source's update, each tile), and each frame of a large
 * map costs as much as the update itself in software GL; held, an update that changes several
 * sources and moves the camera is drawn once, when all of it is there. Frames while the user moves
 * the map are never held, and no frame waits longer than the limit.
 */
export class FrameGate {
  private readonly held = new Set<string>();
  private readonly repaint: () => void;
  private pending = false;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly map: GatedMap,
    private readonly limitMs = FRAME_HOLD_LIMIT_MS,
  ) {
    this.repaint = map.triggerRepaint.bind(map);
    map.triggerRepaint = () => {
      if (this.held.size > 0 && !map.isMoving()) this.pending = true;
      else this.repaint();
    };
    map.on('sourcedata', this.onSourceData);
  }

  /** Holds frames until the source has loaded what it was just given. */
  hold(sourceId: string): void {
    this.held.add(sourceId);
    this.timer ??= setTimeout(() => this.release(), this.limitMs);
  }

  /** Stops holding (the map is going away). */
  dispose(): void {
    this.map.off('sourcedata', this.onSourceData);
    this.held.clear();
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private readonly onSourceData = (event: MapSourceDataEvent): void => {
    const id = event.sourceId;
    // The source says it has its data (metadata) before it starts reloading its tiles with it (content).
    if (!this.held.has(id) || event.sourceDataType === 'metadata') return;
    if (this.map.getSource(id) && !this.map.isSourceLoaded(id)) return;
    this.held.delete(id);
    if (this.held.size === 0) this.release();
  };

  private release(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.held.clear();
    if (!this.pending) return;
    this.pending = false;
    this.repaint();
  }
}
