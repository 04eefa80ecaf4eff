import { InputGroup } from '@blueprintjs/core';
import { useEffect, useState } from 'react';

/** What the field says while its text holds a number that cannot be a port. */
export const PORTS_REFUSED = 'Ports are whole numbers from 1 to 65535';

const pieces = (text: string) =>
  text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');

const isPort = (port: number) => Number.isInteger(port) && port >= 1 && port <= 65535;

/** The ports of a port field's text: comma-separated whole numbers 1–65535, ascending; anything else is dropped. */
export function parsePortsText(text: string): number[] {
  return pieces(text)
    .map(Number)
    .filter(isPort)
    .sort((a, b) => a - b);
}

/** Pieces of the text that are numbers above 0 but no port (fractional, or above 65535): the field refuses them. */
export function refusedPortPieces(text: string): string[] {
  return pieces(text).filter((piece) => {
    const port = Number(piece);
    return Number.isFinite(port) && port > 0 && !isPort(port);
  });
}

export function formatPorts(ports: readonly number[] | undefined): string {
  return (ports ?? []).join(', ');
}

export interface PortsInputProps {
  readonly ports?: readonly number[];
  readonly onPortsChanged: (ports: number[]) => void;
  readonly id?: string;
}

/**
 * A text field of ports: typing changes only the text; leaving the field reports the ports, unless
 * the text holds a number that cannot be a port: then it says so under the field and reports nothing.
 */
export function PortsInput({ ports, onPortsChanged, id }: PortsInputProps) {
  const [text, setText] = useState(() => formatPorts(ports));
  const [refused, setRefused] = useState<string[]>([]);
  const given = formatPorts(ports);
  useEffect(() => {
    setText(given);
    setRefused([]);
  }, [given]);
  return (
    <span style={{ display: 'inline-flex', flexDirection: 'column' }}>
      <InputGroup
        id={id}
        className="ports-input"
        value={text}
        intent={refused.length ? 'danger' : 'none'}
        onChange={(event) => setText(event.target.value)}
        onBlur={() => {
          const wrong = refusedPortPieces(text);
          setRefused(wrong);
          if (wrong.length) return;
          const parsed = parsePortsText(text);
          setText(formatPorts(parsed));
          onPortsChanged(parsed);
        }}
        style={{ width: 140 }}
      />
      {refused.length > 0 && (
        <span role="alert" className="ports-input-refused" style={{ color: '#CD4246', fontSize: 12 }}>
          Not a port: {refused.join(', ')}. {PORTS_REFUSED}.
        </span>
      )}
    </span>
  );
}
