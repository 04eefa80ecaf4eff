import { Button, ButtonGroup, Menu, MenuDivider, MenuItem, Popover } from '@blueprintjs/core';
import { memo } from 'react';
import { MAP_BEARING_TYPES, type MapBearingType } from './mapBearing';
import { MAP_MODES, type MapMode } from './mapConfig';

export const CONTROLS_WIDTH = 75;

export interface BearingControlProps {
  readonly bearing: number;
  readonly bearingType: MapBearingType;
  readonly offered: readonly MapBearingType[];
  readonly onChange: (type: MapBearingType) => void;
}

/** The bearing button: a compass arrow towards true north, the bearing and its short type; a menu of the types. */
export const BearingControl = memo(function BearingControl({ bearing, bearingType, offered, onChange }: BearingControlProps) {
  const short = MAP_BEARING_TYPES.find(({ type }) => type === bearingType)?.short ?? '';
  const menu = (
    <Menu>
      <MenuItem text="Map Bearing:" disabled />
      <MenuDivider />
      {MAP_BEARING_TYPES.map(({ type, long }) => (
        <MenuItem
          key={type}
          text={long}
          icon={type === bearingType ? 'tick' : 'blank'}
          disabled={!offered.includes(type)}
          onClick={() => onChange(type)}
        />
      ))}
    </Menu>
  );
  return (
    <Popover content={menu} placement="right-start">
      <Button className="veyra-map-bearing" style={{ width: CONTROLS_WIDTH }} aria-label="Map bearing">
        <span className="veyra-map-bearing-value">
          <svg width={16} height={16} viewBox="0 0 16 16" style={{ transform: `rotate(${-bearing}deg)` }} aria-hidden>
            <path d="M8 1 L12 14 L8 11 L4 14 Z" fill="#222" />
          </svg>
          {`${Math.round(bearing)}°`}
        </span>
        <span className="veyra-map-bearing-type">{short}</span>
      </Button>
    </Popover>
  );
});

export interface MapModeSelectProps {
  readonly modes: readonly MapMode[];
  readonly mode: MapMode;
  readonly onChange: (mode: MapMode) => void;
}

/** The supported colouring modes as a vertical group of buttons, the current one highlighted. */
export const MapModeSelect = memo(function MapModeSelect({ modes, mode, onChange }: MapModeSelectProps) {
  return (
    <ButtonGroup vertical className="veyra-map-modes">
      {MAP_MODES.filter((entry) => modes.includes(entry.mode)).map((entry) => (
        <Button key={entry.mode} style={{ width: CONTROLS_WIDTH }} active={entry.mode === mode} intent={entry.mode === mode ? 'primary' : 'none'} onClick={() => onChange(entry.mode)}>
          {entry.title}
        </Button>
      ))}
    </ButtonGroup>
  );
});
