import { Menu, MenuDivider, MenuItem, Popover } from '@blueprintjs/core';
import { memo } from 'react';
import { widthForValue } from './colorScales';
import { PERCENTAGE_METRICS, type MapConfig } from './mapConfig';
import { titleOfSpeedMetric, type ColorLegend, type ShownLegend, type WidthLegend } from './trackScales';

export const LEGEND_WIDTH = 154;
const LEGEND_HEIGHT = 44;
const BAR_HEIGHT = 17;

const legendNumber = (value: number) => new Intl.NumberFormat('en-US', { maximumFractionDigits: 2 }).format(value);

/** A colour bar with its ticks above and its labels below. */
export function TrackColorLegend({ legend, labelColor, textColor }: { legend: ColorLegend; labelColor?: string; textColor: string }) {
  const [lo, hi] = legend.domain;
  const span = hi - lo;
  const toX = (value: number) => (span === 0 ? LEGEND_WIDTH / 2 : ((value - lo) / span) * LEGEND_WIDTH);
  const color = labelColor ?? textColor;
  return (
    <svg className="veyra-map-color-legend" width={LEGEND_WIDTH} height={LEGEND_HEIGHT} role="img" aria-label="Track colour legend">
      {legend.ticks.map((tick) => {
        const x = toX(tick);
        const anchor = x <= 10 ? 'start' : x >= LEGEND_WIDTH - 10 ? 'end' : 'middle';
        return (
          <text key={tick} x={x} y={9} fontSize={10} textAnchor={anchor} fill={color}>
            {legendNumber(tick)}
          </text>
        );
      })}
      {Array.from({ length: LEGEND_WIDTH }, (_, i) => (
        <rect key={i} x={i} y={11} width={1} height={BAR_HEIGHT} fill={legend.scale(lo + ((i + 0.5) / LEGEND_WIDTH) * span)} />
      ))}
      <g fontSize={12} fontWeight="bold" fill={color}>
        {legend.leftLabel && <text x={0} y={41}>{legend.leftLabel}</text>}
        {legend.centerLabel && (
          <text x={LEGEND_WIDTH / 2} y={41} textAnchor="middle">
            {legend.centerLabel}
          </text>
        )}
        {legend.rightLabel && (
          <text x={LEGEND_WIDTH} y={41} textAnchor="end">
            {legend.rightLabel}
          </text>
        )}
      </g>
    </svg>
  );
}

/** The lowest and highest values with a grey trapezoid as wide as the track at each, and the metric written upwards. */
export function TrackWidthLegend({ legend, labelColor, textColor }: { legend: WidthLegend; labelColor?: string; textColor: string }) {
  const [lo, hi] = legend.domain;
  const top = widthForValue(legend.domain, lo);
  const bottom = widthForValue(legend.domain, hi);
  const color = labelColor ?? textColor;
  return (
    <div className="veyra-map-width-legend" style={{ color }}>
      <div className="veyra-map-width-values">
        <div style={{ fontSize: 12, fontWeight: 600 }}>{legendNumber(lo)}</div>
        <svg width={30} height={50} aria-hidden>
          <path d={`M${15 - top / 2},0 L${15 + top / 2},0 L${15 + bottom / 2},50 L${15 - bottom / 2},50 Z`} fill="#999" />
        </svg>
        <div style={{ fontSize: 12, fontWeight: 600 }}>{legendNumber(hi)}</div>
      </div>
      <div className="veyra-map-width-title" style={{ fontSize: 10 }}>
        {titleOfSpeedMetric(legend.metric)}
      </div>
    </div>
  );
}

const SPEED_MENU: ReadonlyArray<string> = ['VMGPercOfTarget', 'BoatSpeedPercOfTarget', 'BoatSpeedPercOfPolar', 'VMC', 'VMG', 'BoatSpeed', 'SOG'];

export interface ColorScaleMenuProps {
  readonly config: MapConfig;
  readonly columns: ReadonlySet<string>;
  readonly onChange: (config: MapConfig) => void;
}

/** The choices of a colour legend: the tactical colouring, or the speed metric, keeping the mode. */
export function ColorScaleMenu({ config, columns, onChange }: ColorScaleMenuProps) {
  if (config.mode === 'tact') {
    return (
      <Menu>
        <MenuItem text="TWD: Degrees" disabled />
        <MenuDivider />
        {(
          [
            ['port-stbd', 'Color by Port, Stbd'],
            ['lifts', 'Color by Lifts, Headers'],
          ] as const
        ).map(([mode, text]) => (
          <MenuItem key={mode} text={text} icon={config.tacticalColorMode === mode ? 'tick' : 'blank'} onClick={() => onChange({ ...config, tacticalColorMode: mode })} />
        ))}
      </Menu>
    );
  }
  if (config.mode !== 'perf' && config.mode !== 'wind') return null;
  return (
    <Menu>
      <MenuItem text="Speed Metric for Color" disabled />
      <MenuDivider />
      {SPEED_MENU.map((metric) => (
        <MenuItem
          key={metric}
          text={`Color by ${titleOfSpeedMetric(metric)}`}
          icon={config.metric === metric ? 'tick' : 'blank'}
          disabled={!columns.has(metric)}
          onClick={() => onChange({ mode: config.mode, metric, usesPercentageScale: PERCENTAGE_METRICS.has(metric) })}
        />
      ))}
    </Menu>
  );
}

export interface TrackLegendsProps {
  readonly colorLegends: readonly ShownLegend<ColorLegend>[];
  readonly widthLegends: readonly ShownLegend<WidthLegend>[];
  readonly config: MapConfig;
  /** Columns of each boat's series, by boat index, for the menu's entries. */
  readonly columnsOf: (boatIndex: number) => ReadonlySet<string>;
  readonly textColor: string;
  readonly onConfigChange: (config: MapConfig) => void;
}

/** The legends column: width legends above colour legends, stacked from the bottom, right-aligned. */
export const TrackLegends = memo(function TrackLegends({ colorLegends, widthLegends, config, columnsOf, textColor, onConfigChange }: TrackLegendsProps) {
  return (
    <div className="veyra-map-legends" style={{ width: LEGEND_WIDTH }}>
      {widthLegends.map(({ legend, labelColor, boatIndex }) => (
        <TrackWidthLegend key={`w${boatIndex}`} legend={legend} labelColor={labelColor} textColor={textColor} />
      ))}
      {colorLegends.map(({ legend, labelColor, boatIndex }) => (
        <Popover key={`c${boatIndex}`} placement="top" content={<ColorScaleMenu config={config} columns={columnsOf(boatIndex)} onChange={onConfigChange} />}>
          <button type="button" className="veyra-map-legend-button" aria-label="Track colour scale">
            <TrackColorLegend legend={legend} labelColor={labelColor} textColor={textColor} />
          </button>
        </Popover>
      ))}
    </div>
  );
});

