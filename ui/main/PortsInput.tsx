import { InputGroup } from '@blueprintjs/core';
import { useEffect, useState } from 'react';

/** The ports of a port field's text: comma-separated numbers above 0, ascending; anything else is dropped. */
export function parsePortsText(text: string): number[] {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
    .map(Number)
    .filter((port) => Number.isFinite(port) && port > 0)
    .sort((a, b) => a - b);
}

export function formatPorts(ports: readonly number[] | undefined): string {
  return (ports ?? []).join(', ');
}

export interface PortsInputProps {
  readonly ports?: readonly number[];
  readonly onPortsChanged: (ports: number[]) => void;
  readonly id?: string;
}

/** A text field of ports: typing changes only the text; leaving the field reports the ports. */
export function PortsInput({ ports, onPortsChanged, id }: PortsInputProps) {
  const [text, setText] = useState(() => formatPorts(ports));
  const given = formatPorts(ports);
  useEffect(() => setText(given), [given]);
  return (
    <InputGroup
      id={id}
      className="ports-input"
      value={text}
      onChange={(event) => setText(event.target.value)}
      onBlur={() => {
        const parsed = parsePortsText(text);
        setText(formatPorts(parsed));
        onPortsChanged(parsed);
      }}
      style={{ width: 140 }}
    />
  );
}
