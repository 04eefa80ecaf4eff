import { Button, MenuItem } from '@blueprintjs/core';
import { Select, type ItemRenderer } from '@blueprintjs/select';
import { memo } from 'react';
import { durationLabel } from './durations';

export interface DurationSelectProps {
  readonly value: number;
  readonly options: readonly number[];
  readonly onChange: (seconds: number) => void;
  readonly title?: string;
}

/** Drop-down of durations: the button shows the short form, the menu the long form with the current one ticked. */
export const DurationSelect = memo(function DurationSelect({ value, options, onChange, title }: DurationSelectProps) {
  const renderItem: ItemRenderer<number> = (seconds, { handleClick, handleFocus, modifiers }) => (
    <MenuItem
      key={seconds}
      text={durationLabel(seconds)}
      icon={seconds === value ? 'tick' : 'blank'}
      active={modifiers.active}
      roleStructure="listoption"
      selected={seconds === value}
      onClick={handleClick}
      onFocus={handleFocus}
    />
  );
  return (
    <Select<number>
      items={[...options]}
      activeItem={value}
      filterable={false}
      itemRenderer={renderItem}
      onItemSelect={onChange}
      popoverProps={{ minimal: true }}
    >
      <Button text={durationLabel(value, true)} endIcon="double-caret-vertical" title={title} />
    </Select>
  );
});
