import { Button, Menu, MenuDivider, MenuItem, Popover } from '@blueprintjs/core';
import { formatTimeHm } from '../data/time';
import { testExport, windowExport, type CsvExport } from './csvExport';
import { formatElapsed } from './durations';
import type { LiveDataViewProps } from './types';

export interface ExportCsvButtonProps {
  readonly viewProps: LiveDataViewProps;
  readonly onExport: (csv: CsvExport) => void;
}

/** "Export CSV…": the visible window, or one of the tests (the most recently started first). */
export function ExportCsvButton({ viewProps, onExport }: ExportCsvButtonProps) {
  const tests = [...viewProps.testRanges].reverse();
  return (
    <Popover
      placement="bottom-end"
      content={
        <Menu>
          <MenuItem text="Visible window" onClick={() => onExport(windowExport(viewProps))} />
          {tests.length > 0 && <MenuDivider title="Tests" />}
          {tests.map((test, index) => {
            const length = (test.end ?? viewProps.now) - test.start;
            return (
              <MenuItem
                key={`${test.start}-${index}`}
                text={`Test @ ${formatTimeHm(test.start)} (${formatElapsed(Math.max(0, length))})`}
                onClick={() => onExport(testExport(viewProps, test))}
              />
            );
          })}
        </Menu>
      }
    >
      <Button icon="export" text="Export CSV…" />
    </Popover>
  );
}
