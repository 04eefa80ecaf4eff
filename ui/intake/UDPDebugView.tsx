import { Tab, Tabs } from '@blueprintjs/core';
import { useState } from 'react';
import { decodeText } from './text';
import { formatLoggedRecords, orderedUDPLogKeys, type UDPMessageLog } from './udpMessageLog';

export interface UDPDebugViewProps {
  readonly messageLog: UDPMessageLog;
}

/** The raw UDP log: one tab per sender and destination port, and the chosen sender's datagrams as text with their parsed values. */
export function UDPDebugView({ messageLog }: UDPDebugViewProps) {
  const [selectedSource, setSelectedSource] = useState<string | undefined>(undefined);
  const keys = orderedUDPLogKeys(messageLog);
  const entry = selectedSource === undefined ? undefined : messageLog.get(selectedSource);

  return (
    <div className="udp-debug-view" style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}>
      <div style={{ padding: 10 }}>
        <Tabs id="udp-debug-sources" selectedTabId={selectedSource ?? ''} onChange={(id) => setSelectedSource(String(id))}>
          {keys.map((key) => (
            <Tab key={key} id={key} title={key} />
          ))}
        </Tabs>
      </div>
      <div
        className="udp-debug-content"
        style={{ flex: 1, minHeight: 0, overflow: 'auto', whiteSpace: 'nowrap', padding: 10, fontFamily: 'monospace' }}
      >
        {keys.length === 0 && <div>No UDP messages received yet</div>}
        {selectedSource === undefined && <div>Select a UDP source address</div>}
        {entry?.messages.map((message, index) => (
          <div key={index} className="udp-debug-message" style={{ marginBottom: 5 }}>
            <div>
              <b>{message.timestamp.toISOString()}</b> {message.format} {decodeText(message.message)}
            </div>
            <div style={{ color: 'grey' }}>{formatLoggedRecords(message.records)}</div>
          </div>
        ))}
      </div>
    </div>
  );
}
