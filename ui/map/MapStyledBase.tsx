import 'maplibre-gl/dist/maplibre-gl.css';
import { Map as MapLibreMap, NavigationControl, setWorkerUrl } from 'maplibre-gl';
import workerUrl from 'maplibre-gl/dist/maplibre-gl-worker.mjs?url';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { isWebGLAvailable } from '../shell/webgl';
import { FrameGate } from './frameGate';
import { LayerOrderingContext } from './layerOrdering';
import { chooseMapStyle, mapAccessToken, OFFLINE_SOURCE_ID } from './mapStyles';
import { MAP_FRAME_EVENT, MAP_IDLE_EVENT } from './mapEvents';
import { registerBasemapProtocol } from './offlineBasemap';

setWorkerUrl(workerUrl);

export const MIN_MAP_ZOOM = 0;
export const MAX_MAP_ZOOM = 22;

/** A live map with the program's layer ordering, handed to the children once its style has loaded. */
export interface StyledMap {
  readonly map: MapLibreMap;
  readonly ordering: LayerOrderingContext;
  /** Holds frames while sources take in an update, so that it is drawn at once. */
  readonly frames: FrameGate;
}

export interface MapStyledBaseProps {
  readonly width: number;
  readonly height: number;
  /** The style chosen by the grid; used when an access token is set, else the offline base map of its theme. */
  readonly styleUrl?: string;
  readonly children: (styled: StyledMap) => ReactNode;
}

/**
 * The map renderer in a box of the given size: created once, on the style of the access-token
 * setting, with symbol fading off. Without WebGL, or when the base map fails, it says so in the
 * cell instead of throwing.
 */
export function MapStyledBase({ width, height, styleUrl, children }: MapStyledBaseProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const [styled, setStyled] = useState<StyledMap>();
  const [problem, setProblem] = useState<string>();
  const [basemapFeatures, setBasemapFeatures] = useState<number>();
  const webgl = isWebGLAvailable();

  useEffect(() => {
    const container = containerRef.current;
    if (!container || !webgl) return;
    const { offline, ...style } = chooseMapStyle(styleUrl, mapAccessToken(), document.baseURI);
    if (offline) registerBasemapProtocol();
    let map: MapLibreMap;
    try {
      map = new MapLibreMap({
        container,
        ...style,
        fadeDuration: 0,
        minZoom: MIN_MAP_ZOOM,
        maxZoom: MAX_MAP_ZOOM,
        pitchWithRotate: false,
        dragRotate: false,
        touchPitch: false,
        attributionControl: false,
        center: [0, 0],
        zoom: 1,
      });
    } catch (error) {
      setProblem(`Map unavailable: ${error instanceof Error ? error.message : String(error)}`);
      return;
    }
    map.touchZoomRotate.disableRotation();
    map.addControl(new NavigationControl({ showCompass: false }), 'top-right');
    // Tile and style failures are shown in the cell; the renderer keeps drawing what it has.
    map.on('error', (event) => setProblem(`Base map: ${event.error?.message ?? 'failed to load'}`));
    const frames = new FrameGate(map);
    map.on('load', () => setStyled({ map, ordering: new LayerOrderingContext(map), frames }));
    map.on('render', () => container.dispatchEvent(new Event(MAP_FRAME_EVENT)));
    map.on('idle', () => container.dispatchEvent(new Event(MAP_IDLE_EVENT)));
    // How much offline land the renderer has decoded: shown on the element for tests and diagnosis.
    map.on('sourcedata', (event) => {
      if (event.sourceId === OFFLINE_SOURCE_ID && event.isSourceLoaded) setBasemapFeatures(map.querySourceFeatures(OFFLINE_SOURCE_ID, { sourceLayer: 'land' }).length);
    });
    return () => {
      setStyled(undefined);
      frames.dispose();
      map.remove();
    };
    // The map is created once per style; size changes resize it below.
  }, [styleUrl, webgl]);

  useEffect(() => {
    styled?.map.resize();
  }, [styled, width, height]);

  return (
    <div className="veyra-map" style={{ width, height }} data-loaded={styled ? true : undefined} data-basemap-features={basemapFeatures}>
      <div ref={containerRef} className="veyra-map-canvas" data-testid="map-canvas" />
      {!webgl && <div className="veyra-map-message">The map needs WebGL, which this web view does not offer.</div>}
      {problem && <div className="veyra-map-problem">{problem}</div>}
      {styled && children(styled)}
    </div>
  );
}
