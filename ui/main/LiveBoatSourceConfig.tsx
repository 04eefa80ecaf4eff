import { Button, Checkbox, InputGroup, Label } from '@blueprintjs/core';
import { useState } from 'react';
import { BoatSelectStatic } from './BoatSelectStatic';
import { displayBoatName, hasRecentLiveData, type ListedBoat } from './boats';
import { LIVE_DATA_MS, LiveStatusTag } from './LiveStatusTag';
import { PortsInput } from './PortsInput';
import { OFFLINE_BOAT_PREFIX, nextBoatPort, type DefaultPreferredSource, type SelectedBoat, type SourceStatus } from './sourceStatus';

export interface LiveBoatSourceConfigProps {
  readonly config: readonly SelectedBoat[];
  readonly onConfigChanged: (config: SelectedBoat[]) => void;
  readonly loading?: boolean;
  readonly allBoats?: readonly ListedBoat[];
  readonly sourceStatus: ReadonlyMap<string, SourceStatus>;
  readonly onReconnect: () => void;
  readonly debugEnabled: boolean;
  readonly onDebugEnabledChanged: (enabled: boolean) => void;
  readonly defaultPreferredSource?: DefaultPreferredSource;
  readonly onDefaultPreferredSourceChanged: (source: DefaultPreferredSource) => void;
  /** The host listens on UDP ports (`setUDPListenPorts` present). */
  readonly udpAvailable: boolean;
  /** Offline boats may be added. */
  readonly allowOfflineBoat: boolean;
  /** Signed in (a valid session or offline); the online boat list needs it. */
  readonly signedIn?: boolean;
  /** The signed-in user's e-mail address, when known. */
  readonly userEmail?: string;
  /** The host offers sign-in at all. */
  readonly canSignIn?: boolean;
  readonly onSignIn?: () => void;
  readonly onSignOut?: () => void;
  /** Why the boat list could not be loaded from the service, when it could not. */
  readonly serviceError?: string;
  /** Asks for the account's boat list again (when editing starts). */
  readonly onRefreshBoatList?: () => void;
  /** Time of this redraw, epoch milliseconds. */
  readonly now?: number;
}

/** The preferred input of a tag: given only when the two compared roads both have data and a preference exists. */
function preferredFor(status: SourceStatus | undefined, road: 'online' | 'udp' | 'websocket'): boolean | undefined {
  if (!status?.preferredSource) return undefined;
  const other = road === 'websocket' ? status.lastWebsocketTimestamp : status.lastUdpTimestamp;
  if (status.lastOnlineTimestamp === undefined || other === undefined) return undefined;
  return status.preferredSource === road;
}

/** The boat source configuration bar: per boat its roads and their status; while editing, the form. */
export function LiveBoatSourceConfig({
  config,
  onConfigChanged,
  loading = false,
  allBoats,
  sourceStatus,
  onReconnect,
  debugEnabled,
  onDebugEnabledChanged,
  defaultPreferredSource,
  onDefaultPreferredSourceChanged,
  udpAvailable,
  allowOfflineBoat,
  signedIn = false,
  userEmail,
  canSignIn = false,
  onSignIn,
  onSignOut,
  serviceError,
  onRefreshBoatList,
  now = Date.now(),
}: LiveBoatSourceConfigProps) {
  const [editing, setEditing] = useState(() => config.length === 0);
  const [onlyLiveBoats, setOnlyLiveBoats] = useState(true);
  const [offlineName, setOfflineName] = useState('');

  const change = (index: number, patch: Partial<SelectedBoat>) =>
    onConfigChanged(config.map((boat, i) => (i === index ? { ...boat, ...patch } : boat)));
  const remove = (index: number) => onConfigChanged(config.filter((_, i) => i !== index));

  const configuredKeys = new Set(config.map((boat) => boat.boatKey));
  const offered = (allBoats ?? []).filter((boat) => !configuredKeys.has(boat.key) && (!onlyLiveBoats || hasRecentLiveData(boat, now)));

  const startOrEndEditing = () => {
    // The chooser offers boats by their last data time: the list is read again as it opens.
    if (!editing) onRefreshBoatList?.();
    setEditing(!editing);
  };
  const addListedBoat = (boatKey: string) =>
    onConfigChanged([...config, { boatKey, ports: [nextBoatPort(config)], onlineLiveDataEnabled: true }]);
  const addOfflineBoat = () => {
    onConfigChanged([...config, { boatKey: OFFLINE_BOAT_PREFIX + offlineName, onlineLiveDataEnabled: false, udpEnabled: false, websocketEnabled: true }]);
    setOfflineName('');
  };

  return (
    <div
      className="live-boat-source-config"
      // At its natural width: when the window is too narrow the top bar scrolls sideways instead of
      // squeezing the boats into a tall column under the controls.
      style={{ display: 'flex', flexDirection: 'row', alignItems: 'flex-start', gap: 10, marginLeft: 'auto', flex: 'none' }}
    >
      <div style={{ display: 'flex', flexDirection: editing ? 'column' : 'row', gap: editing ? 4 : 10 }}>
        {config.map((boat, index) => {
          const status = sourceStatus.get(boat.boatKey);
          const name = displayBoatName(boat.boatKey, allBoats);
          const udpStale = status?.lastUdpTimestamp === undefined || now - status.lastUdpTimestamp >= LIVE_DATA_MS;
          return (
            <div key={boat.boatKey} className="live-boat-row" data-boat-key={boat.boatKey} style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
              <b>{name}</b>
              {(editing || boat.onlineLiveDataEnabled) && (
                <>
                  {editing ? (
                    <Checkbox
                      label="Online Data"
                      checked={boat.onlineLiveDataEnabled ?? false}
                      onChange={(e) => change(index, { onlineLiveDataEnabled: e.currentTarget.checked })}
                      style={{ marginBottom: 0 }}
                    />
                  ) : (
                    <span>Online</span>
                  )}
                  <LiveStatusTag
                    boat={name}
                    lastTimestamp={status?.lastOnlineTimestamp}
                    latencies={status?.onlineLatency}
                    now={now}
                    disabled={!boat.onlineLiveDataEnabled}
                    preferred={preferredFor(status, 'online')}
                  />
                </>
              )}
              {udpAvailable && (editing || boat.udpEnabled) && (
                <>
                  {editing ? (
                    <Checkbox
                      label="Local UDP Data"
                      checked={boat.udpEnabled ?? false}
                      onChange={(e) => change(index, { udpEnabled: e.currentTarget.checked })}
                      style={{ marginBottom: 0 }}
                    />
                  ) : (
                    <span>Local</span>
                  )}
                  <LiveStatusTag
                    boat={name}
                    lastTimestamp={status?.lastUdpTimestamp}
                    latencies={status?.udpLatency}
                    now={now}
                    disabled={!boat.udpEnabled}
                    preferred={preferredFor(status, 'udp')}
                  />
                  {editing && (
                    <Label className="bp6-inline" style={{ marginBottom: 0, display: 'flex', alignItems: 'center', gap: 4 }}>
                      Ports
                      <PortsInput ports={boat.ports} onPortsChanged={(ports) => change(index, { ports })} />
                    </Label>
                  )}
                </>
              )}
              {!udpAvailable && (editing || boat.websocketEnabled) && (
                <>
                  {editing ? (
                    <Checkbox
                      label="Websocket"
                      checked={boat.websocketEnabled ?? false}
                      onChange={(e) => change(index, { websocketEnabled: e.currentTarget.checked })}
                      style={{ marginBottom: 0 }}
                    />
                  ) : (
                    <span>Websocket</span>
                  )}
                  <LiveStatusTag
                    boat={name}
                    lastTimestamp={status?.lastWebsocketTimestamp}
                    latencies={status?.websocketLatency}
                    now={now}
                    disabled={!boat.websocketEnabled}
                    preferred={preferredFor(status, 'websocket')}
                  />
                  {editing && (
                    <Label className="bp6-inline" style={{ marginBottom: 0, display: 'flex', alignItems: 'center', gap: 4 }}>
                      URL
                      <InputGroup
                        value={boat.websocketUrl ?? ''}
                        placeholder="ws://192.168.1.10:9001/"
                        onChange={(e) => change(index, { websocketUrl: e.target.value })}
                      />
                    </Label>
                  )}
                </>
              )}
              {udpAvailable && boat.udpEnabled && udpStale && <Button small text="Reconnect" onClick={onReconnect} />}
              {editing && <Button small minimal icon="cross" aria-label="Remove boat" onClick={() => remove(index)} />}
            </div>
          );
        })}
        {editing && (
          <div className="live-add-boat" style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 6 }}>
            <span>Add Boat</span>
            <BoatSelectStatic boats={offered} onSelectedBoatKeyChanged={addListedBoat} loading={loading} disabled={!signedIn} />
            <Checkbox
              label="List only Duvu Boats"
              checked={onlyLiveBoats}
              disabled={!signedIn}
              onChange={(e) => setOnlyLiveBoats(e.currentTarget.checked)}
              style={{ marginBottom: 0 }}
            />
            {allowOfflineBoat && (
              <>
                <InputGroup value={offlineName} placeholder="Boat name" onChange={(e) => setOfflineName(e.target.value)} aria-label="Offline boat name" />
                <Button text="Add Offline Boat" disabled={offlineName === '' || configuredKeys.has(OFFLINE_BOAT_PREFIX + offlineName)} onClick={addOfflineBoat} />
              </>
            )}
          </div>
        )}
      </div>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 4, flex: '0 0 auto' }}>
        <Button icon="edit" text="Configure Boats" active={editing} intent={editing ? 'primary' : 'none'} onClick={startOrEndEditing} />
        {editing && (
          <Checkbox label="View Raw UDP Data" checked={debugEnabled} onChange={(e) => onDebugEnabledChanged(e.currentTarget.checked)} style={{ marginBottom: 0 }} />
        )}
        {editing && defaultPreferredSource !== undefined && (
          <Checkbox
            label="Prefer Local over Online"
            checked={defaultPreferredSource === 'udp'}
            onChange={(e) => onDefaultPreferredSourceChanged(e.currentTarget.checked ? 'udp' : 'online')}
            style={{ marginBottom: 0 }}
          />
        )}
        {editing &&
          (signedIn ? (
            <Button icon="log-out" text={`Sign out ${userEmail ?? ''}`.trim()} onClick={onSignOut} />
          ) : (
            <Button icon="log-in" text="Sign in" disabled={!canSignIn} onClick={onSignIn} />
          ))}
        {serviceError !== undefined && (
          <span className="live-service-error bp6-text-small" style={{ color: '#CD4246', maxWidth: 220 }} title={serviceError}>
            The Veyra service cannot be reached; showing the boat list last loaded.
          </span>
        )}
      </div>
    </div>
  );
}
