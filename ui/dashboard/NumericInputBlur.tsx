import { NumericInput } from '@blueprintjs/core';
import { useEffect, useRef, useState } from 'react';

export interface NumericInputBlurProps {
  readonly value: number;
  /** Receives every committed number. */
  readonly onCommit: (value: number) => void;
  readonly min?: number;
  readonly max?: number;
  readonly stepSize?: number;
  readonly minorStepSize?: number;
  readonly width?: number;
  readonly format?: (value: number) => string;
  /**
   * Hold committed numbers within `min`–`max`, and let an unreadable text fall back to the
   * current value instead of 0.
   */
  readonly clampToRange?: boolean;
}

function parseNumber(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const value = Number(text);
  return Number.isFinite(value) ? value : undefined;
}

const defaultFormat = (value: number) => String(value);

/**
 * A numeric field that commits on leaving it or on a step button, not on every keystroke.
 * Leaving it with an unreadable text commits and shows the last valid text again (0 when none).
 */
export function NumericInputBlur({
  value,
  onCommit,
  min,
  max,
  stepSize = 1,
  minorStepSize = 0.1,
  width = 60,
  format = defaultFormat,
  clampToRange = false,
}: NumericInputBlurProps) {
  const [text, setText] = useState(() => format(value));
  const lastValidText = useRef<string | undefined>(undefined);
  const focused = useRef(false);

  // Follow outside changes of the value while the user is not typing.
  useEffect(() => {
    if (!focused.current) setText(format(value));
  }, [value, format]);

  const commitText = (raw: string) => {
    let parsed = parseNumber(raw);
    if (parsed !== undefined && clampToRange) parsed = Math.min(max ?? Infinity, Math.max(min ?? -Infinity, parsed));
    if (parsed !== undefined) {
      lastValidText.current = format(parsed);
      setText(lastValidText.current);
      onCommit(parsed);
      return;
    }
    const fallback = lastValidText.current ?? (clampToRange ? format(value) : undefined);
    if (fallback === undefined) {
      setText('');
      onCommit(0);
    } else {
      setText(fallback);
      onCommit(parseNumber(fallback) ?? 0);
    }
  };

  return (
    <NumericInput
      value={text}
      min={min}
      max={max}
      stepSize={stepSize}
      minorStepSize={minorStepSize}
      majorStepSize={null}
      clampValueOnBlur={false}
      selectAllOnFocus
      style={{ width }}
      onValueChange={(_number, valueAsString) => setText(valueAsString)}
      onButtonClick={(number, valueAsString) => {
        setText(valueAsString);
        if (Number.isFinite(number)) commitText(valueAsString);
      }}
      onFocus={() => {
        focused.current = true;
      }}
      onBlur={(event) => {
        focused.current = false;
        commitText(event.currentTarget.value);
      }}
    />
  );
}
