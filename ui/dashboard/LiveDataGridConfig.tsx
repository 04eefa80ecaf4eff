import { Button, ButtonGroup, Divider, FormGroup, InputGroup, Popover } from '@blueprintjs/core';
import { memo, useState } from 'react';
import type { CellType } from './cells';
import { METRIC_FILTER_THRESHOLD, offeredMetrics } from './metricPanel';
import { NumericInputBlur } from './NumericInputBlur';
import { MAX_REFRESH_RATE_HZ, MIN_REFRESH_RATE_HZ } from './refreshRate';

/** A cell type whose cells need a metric. */
export type MetricCellType = Extract<CellType, 'number' | 'linechart'>;

export interface LiveDataGridConfigProps {
  readonly availableMetrics: readonly string[];
  readonly openPanel: MetricCellType | undefined;
  readonly onOpenPanel: (type: MetricCellType | undefined) => void;
  readonly onAddCell: (type: CellType, metric?: string) => void;
  readonly onDefault: () => void;
  readonly onEmpty: () => void;
  readonly onFit: () => void;
  /** Seconds. */
  readonly delay: number;
  readonly onDelayChange: (seconds: number) => void;
  readonly updateIntervalMs: number;
  readonly onUpdateIntervalMsChanged: (ms: number) => void;
  /** Height limit of the metric panel. */
  readonly maxPanelHeight: number;
}

const TYPE_ICONS = { number: 'numerical', linechart: 'timeline-line-chart' } as const;

const formatRate = (rate: number) => String(Math.round(rate * 1000) / 1000);

/** The bottom bar: add cells, reset, empty or re-pack the page, delay and refresh rate. */
export const LiveDataGridConfig = memo(function LiveDataGridConfig(props: LiveDataGridConfigProps) {
  const { openPanel, onOpenPanel, onAddCell } = props;
  const toggle = (type: MetricCellType) => onOpenPanel(openPanel === type ? undefined : type);
  return (
    <div className="veyra-grid-config">
      {openPanel ? (
        <MetricPanel type={openPanel} availableMetrics={props.availableMetrics} maxHeight={props.maxPanelHeight} onAdd={(metric) => onAddCell(openPanel, metric)} />
      ) : null}
      <div className="veyra-grid-config-bar">
        <ButtonGroup>
          <Button icon={TYPE_ICONS.number} text="Number" active={openPanel === 'number'} onClick={() => toggle('number')} />
          <Button icon={TYPE_ICONS.linechart} text="Line Chart" active={openPanel === 'linechart'} onClick={() => toggle('linechart')} />
          <Button icon="plus" text="Map" onClick={() => onAddCell('map')} />
          <Button icon="plus" text="Gain / Loss" onClick={() => onAddCell('gainloss')} />
        </ButtonGroup>
        <Divider />
        <ButtonGroup>
          <Button icon="reset" text="Default" onClick={props.onDefault} />
          <Button icon="square" text="Empty" onClick={props.onEmpty} />
          <Button icon="grid" text="Fit" onClick={props.onFit} />
        </ButtonGroup>
        <Divider />
        <Popover
          placement="top"
          content={
            <div className="veyra-grid-settings">
              <FormGroup label="Delay" labelInfo="(seconds)" inline>
                <NumericInputBlur value={props.delay} min={0} max={120} onCommit={(v) => props.onDelayChange(Math.max(0, v))} />
              </FormGroup>
              <FormGroup label="Maximum Display Refresh Rate" labelInfo="(Hz)" inline>
                <NumericInputBlur
                  value={1000 / props.updateIntervalMs}
                  min={MIN_REFRESH_RATE_HZ}
                  max={MAX_REFRESH_RATE_HZ}
                  clampToRange
                  format={formatRate}
                  onCommit={(rate) => props.onUpdateIntervalMsChanged(1000 / rate)}
                />
              </FormGroup>
            </div>
          }
        >
          <Button icon="cog" endIcon="caret-up" aria-label="Display settings" />
        </Popover>
      </div>
    </div>
  );
});

interface MetricPanelProps {
  readonly type: MetricCellType;
  readonly availableMetrics: readonly string[];
  readonly maxHeight: number;
  readonly onAdd: (metric: string) => void;
}

/** Buttons of the metrics a new cell can show; pressing one adds a cell and keeps the panel open. */
function MetricPanel({ type, availableMetrics, maxHeight, onAdd }: MetricPanelProps) {
  const [filter, setFilter] = useState('');
  const withFilter = availableMetrics.length > METRIC_FILTER_THRESHOLD;
  const metrics = offeredMetrics(availableMetrics, withFilter ? filter : '');
  return (
    <div className="veyra-metric-panel" style={{ maxHeight: Math.max(0, maxHeight) }}>
      {withFilter ? (
        <InputGroup
          className="veyra-metric-filter"
          placeholder="Filter"
          value={filter}
          onValueChange={(value) => setFilter(value)}
          style={{ width: 150 }}
          rightElement={<Button icon="cross" variant="minimal" aria-label="Clear filter" onClick={() => setFilter('')} />}
        />
      ) : null}
      <div className="veyra-metric-buttons">
        {metrics.map((metric) => (
          <Button key={metric} icon={TYPE_ICONS[type]} text={metric} onClick={() => onAdd(metric)} />
        ))}
      </div>
    </div>
  );
}
