import { Popover, Tag } from '@blueprintjs/core';
import { averageLatency, LATENCY_HISTORY_MS, limitLatencyHistory, type LatencySample } from './sourceStatus';

/** Data newer than this counts as live. */
export const LIVE_DATA_MS = 10_000;

export interface LiveStatus {
  readonly color: string;
  readonly text: string;
}

/** The tag's colour and text; the first rule that holds decides. */
export function liveStatusOf(lastTimestamp: number | undefined, now: number, disabled: boolean, preferred: boolean | undefined): LiveStatus {
  if (disabled) return { color: '#8F99A8', text: 'Disabled' };
  if (lastTimestamp !== undefined && now - lastTimestamp < LIVE_DATA_MS) {
    if (preferred === true) return { color: '#238551', text: 'Preferred' };
    if (preferred === false) return { color: '#32A467', text: 'Duvu' };
    return { color: '#238551', text: 'Duvu' };
  }
  if (lastTimestamp !== undefined) return { color: '#C87619', text: 'Delayed' };
  return { color: '#CD4246', text: 'Waiting' };
}

function seconds(ms: number): string {
  return `${(ms / 1000).toFixed(3)} s`;
}

/** The popover's lines: boat name, age of the last data, and the mean latencies. */
export function liveStatusDetails(boatName: string | undefined, lastTimestamp: number | undefined, latencies: readonly LatencySample[], now: number): string[] {
  const lines: string[] = [];
  if (boatName) lines.push(boatName);
  lines.push(`Last Data: ${lastTimestamp === undefined ? 'n/a' : `${Math.floor((now - lastTimestamp) / 1000)} sec ago`}`);
  const average = averageLatency(limitLatencyHistory(latencies, LATENCY_HISTORY_MS, now));
  if (average.sourceToGateway !== undefined || average.gatewayToReceived !== undefined) {
    if (average.sourceToGateway !== undefined) lines.push(`Source to Gateway: ${seconds(average.sourceToGateway)}`);
    if (average.gatewayToReceived !== undefined) lines.push(`Gateway to Client: ${seconds(average.gatewayToReceived)}`);
  } else if (average.sourceToReceived !== undefined) {
    lines.push(`Source to Client: ${seconds(average.sourceToReceived)}`);
  } else {
    lines.push('No latency information');
  }
  return lines;
}

export interface LiveStatusTagProps {
  readonly boat?: string;
  readonly lastTimestamp?: number;
  readonly latencies?: readonly LatencySample[];
  readonly now: number;
  readonly disabled?: boolean;
  readonly preferred?: boolean;
}

/** One road's status tag; a click opens the details below it. */
export function LiveStatusTag({ boat, lastTimestamp, latencies = [], now, disabled = false, preferred }: LiveStatusTagProps) {
  const status = liveStatusOf(lastTimestamp, now, disabled, preferred);
  const [name, ...rest] = liveStatusDetails(boat, lastTimestamp, latencies, now);
  return (
    <Popover
      placement="bottom"
      content={
        <div className="live-status-details" style={{ padding: 10 }}>
          {boat ? <b>{name}</b> : <div>{name}</div>}
          {rest.map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
      }
    >
      {/* `multiline` spares the tag's text the measurement of its width that forces a layout of the
          page on every mount; `nowrap` keeps the one-word text on one line. */}
      <Tag
        className="live-status-tag"
        minimal={false}
        multiline
        style={{ backgroundColor: status.color, fontWeight: 'bold', cursor: 'pointer', whiteSpace: 'nowrap' }}
        interactive
      >
        {status.text}
      </Tag>
    </Popover>
  );
}
