import { Button, Icon, InputGroup, Menu, MenuItem, Popover } from '@blueprintjs/core';
import { useState } from 'react';
import type { ListedBoat } from './boats';

const ROW_HEIGHT = 30;
const LIST_HEIGHT = 280;
const LIST_WIDTH = 400;

/** The boats whose name contains the search text (ignoring case), sorted by lower-case name. */
export function filterBoats(boats: readonly ListedBoat[], search: string): ListedBoat[] {
  const needle = search.toLowerCase();
  return boats
    .filter((boat) => (boat.name ?? '').toLowerCase().includes(needle))
    .sort((a, b) => {
      const x = (a.name ?? '').toLowerCase();
      const y = (b.name ?? '').toLowerCase();
      return x < y ? -1 : x > y ? 1 : 0;
    });
}

export interface BoatSelectStaticProps {
  readonly boats: readonly ListedBoat[];
  readonly selectedBoatKey?: string;
  readonly onSelectedBoatKeyChanged: (boatKey: string) => void;
  readonly loading?: boolean;
  readonly disabled?: boolean;
  readonly error?: Error;
}

/** The searchable boat chooser: a button that opens a filtered, scrolling list. */
export function BoatSelectStatic({ boats, selectedBoatKey, onSelectedBoatKeyChanged, loading = false, disabled = false, error }: BoatSelectStaticProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const listed = filterBoats(boats, search);

  const choose = (key: string) => {
    setOpen(false);
    setSearch('');
    onSelectedBoatKeyChanged(key);
  };

  return (
    <Popover
      isOpen={open && !disabled}
      onInteraction={(next) => setOpen(next)}
      placement="bottom-start"
      content={
        <div className="boat-select" style={{ width: LIST_WIDTH }}>
          <InputGroup leftIcon="search" placeholder="Filter..." value={search} onChange={(e) => setSearch(e.target.value)} autoFocus />
          <div style={{ background: '#e6ecef', padding: '4px 8px' }}>{`Showing ${listed.length}/${boats.length}`}</div>
          {error ? (
            <div style={{ padding: 8 }}>{error.message}</div>
          ) : listed.length === 0 ? (
            loading ? null : <div style={{ padding: 8 }}>No results.</div>
          ) : (
            <Menu style={{ height: LIST_HEIGHT, overflowY: 'auto', padding: 0 }}>
              {listed.map((boat) => (
                <MenuItem
                  key={boat.key}
                  style={{ height: ROW_HEIGHT }}
                  icon={boat.key === selectedBoatKey ? 'tick' : 'blank'}
                  text={boat.name || boat.key || 'Boat'}
                  label={boat.className || 'Other'}
                  onClick={() => choose(boat.key)}
                />
              ))}
            </Menu>
          )}
        </div>
      }
    >
      <Button text="Select Boat…" endIcon={<Icon icon="double-caret-vertical" />} disabled={disabled} />
    </Popover>
  );
}
