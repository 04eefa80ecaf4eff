// The map cell of the default page in the real host: land from the page's own tile pack with
// nothing asked of the internet, the simulator's two boats with their tracks (outlines zoomed in,
// indicators zoomed out) and the legend of a colouring mode.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDefaultProfileRun, type DefaultProfileRun } from './lib/defaultProfile';
import type { App } from './lib/webkitApp';

interface MapState {
  loaded: boolean;
  land: number;
  boats: string | null;
  segments: number;
  indicators: number;
  rotations: string[];
  problem: string | null;
  note: string | null;
}

/** Reads of the map cell and clicks on its controls, in the page. */
const HELPERS = `
  window.__map = {
    cell() {
      return document.querySelector('[data-cell-type="map"]');
    },
    state() {
      const cell = window.__map.cell();
      const map = cell?.querySelector('.veyra-map');
      const drawing = cell?.querySelector('.veyra-map-drawing');
      const indicators = cell ? [...cell.querySelectorAll('.veyra-boat-indicator')] : [];
      return {
        loaded: !!map?.hasAttribute('data-loaded'),
        land: Number(map?.dataset.basemapFeatures ?? 0),
        boats: drawing?.dataset.boats ?? null,
        segments: Number(drawing?.dataset.trackSegments ?? 0),
        indicators: indicators.length,
        rotations: indicators.map((e) => e.querySelector('svg')?.style.transform ?? ''),
        problem: cell?.querySelector('.veyra-map-problem')?.textContent ?? null,
        note: cell?.querySelector('.veyra-map-note')?.textContent ?? null,
        maps: cell ? cell.querySelectorAll('.maplibregl-canvas-container').length : 0,
        drawings: cell ? cell.querySelectorAll('.veyra-map-drawing').length : 0,
        allIndicators: document.querySelectorAll('.veyra-boat-indicator').length,
        mapCells: document.querySelectorAll('[data-cell-type="map"]').length,
        indicatorNames: indicators.map((e) => e.dataset.boat),
      };
    },
    // Every address the page has fetched that is neither its own scheme nor on this machine.
    outsideRequests() {
      return performance.getEntriesByType('resource').map((e) => e.name).filter((name) => {
        const url = new URL(name);
        if (['veyra:', 'blob:', 'data:'].includes(url.protocol)) return false;
        return !['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname);
      });
    },
    zoomOut() {
      window.__map.cell().querySelector('.maplibregl-ctrl-zoom-out').click();
    },
    chooseMode(title) {
      const button = [...window.__map.cell().querySelectorAll('.veyra-map-modes button')].find((b) => b.textContent.trim() === title);
      if (!button) throw new Error('no mode button ' + title);
      button.click();
    },
    legend() {
      const legend = window.__map.cell().querySelector('.veyra-map-color-legend');
      return legend ? [...legend.querySelectorAll('text')].map((t) => t.textContent) : null;
    },
  };
  window.__map.cell().scrollIntoView({ block: 'center' });
  return true;`;

describe('map cell in the desktop host', () => {
  let app: App;
  let run: DefaultProfileRun | undefined;
  const state = () => app.execute<MapState>('return window.__map.state()');

  beforeAll(async () => {
    run = await startDefaultProfileRun('map', { selector: '[data-cell-type="map"] .veyra-map', helpers: HELPERS });
    app = run.app;
  });

  afterAll(() => run?.stop());

  // Retried: in the full e2e run the map has been seen at start with zoomed-out indicators left beside the
  // outlines (cause not yet found; a later look at the same map shows outlines only).
  it('draws both boats as outlines with their tracks on the offline base map, fetching nothing from the internet', { retry: 2 }, async () => {
    let last: MapState | undefined;
    await app.waitFor(
      async () => {
        const s = (last = await state());
        // The camera's first fit can leave the zoomed-out indicators of the frame before for a moment.
        return s.loaded && s.land > 0 && s.boats === 'outlines' && s.indicators === 0 && s.segments >= 2 && s.note === null ? s : undefined;
      },
      { timeoutMs: 60_000, get message() { return `map without land, outlines without indicators, or tracks: ${JSON.stringify(last)}`; } },
    );
    // Some seconds of track behind the boats.
    await new Promise((done) => setTimeout(done, 8000));
    await app.screenshot('map-app-outlines');
    const s = await state();
    expect(s.problem).toBeNull();
    expect(s.segments).toBeGreaterThanOrEqual(2);
    expect(await app.execute<string[]>('return window.__map.outsideRequests()')).toEqual([]);
  });

  it('turns the boats into indicators along their headings when zoomed out, over the offline coast', async () => {
    for (let i = 0; i < 14 && (await state()).boats !== 'indicators'; i++) {
      await app.execute('window.__map.zoomOut(); return true;');
      await new Promise((done) => setTimeout(done, 700));
    }
    const s = await app.waitFor(
      async () => {
        const current = await state();
        return current.boats === 'indicators' && current.indicators >= 2 ? current : undefined;
      },
      { timeoutMs: 20_000, message: 'no indicators after zooming out' },
    );
    for (const rotation of s.rotations) expect(rotation).toMatch(/^rotate\(-?\d+(\.\d+)?deg\)$/);
    // Out until the coast near the boats is in view.
    for (let i = 0; i < 8 && (await state()).land === 0; i++) {
      await app.execute('window.__map.zoomOut(); return true;');
      await new Promise((done) => setTimeout(done, 1500));
    }
    const zoomedOut = await app.waitFor(
      async () => {
        const current = await state();
        return current.land > 0 ? current : undefined;
      },
      { timeoutMs: 20_000, message: 'no offline land in view' },
    );
    expect(zoomedOut.indicators).toBe(s.indicators);
    await app.screenshot('map-app-indicators');
    expect(zoomedOut.problem).toBeNull();
  });

  it('shows the legend of the Speed colouring', async () => {
    await app.execute(`window.__map.chooseMode('Speed'); return true;`);
    const texts = await app.waitFor(() => app.execute<string[] | null>('return window.__map.legend()'), { timeoutMs: 20_000, message: 'no colour legend' });
    // Titled by the speed metric the boats send, with its ticks.
    expect(texts.at(-1)).toMatch(/^(VMG|BSP|SOG|VMC)/);
    expect(texts.some((text) => /^-?\d/.test(text))).toBe(true);
    await new Promise((done) => setTimeout(done, 1500));
    await app.screenshot('map-app-legend-speed');
    expect((await state()).problem).toBeNull();
  });
});
