import { axisBottom, axisLeft } from 'd3-axis';
import { scaleLinear, type ScaleLinear } from 'd3-scale';
import { select, type Selection } from 'd3-selection';
import { formatMetricValue } from '../data/format';
import { fractionDigitsForMetric } from '../data/metricConfig';
import { ReducedLine } from './reducedLine';
import { noDataText, timeTickLabel, valueDomain, valueTickCount, type LinePathsStats } from './lineChartData';

export const WEB_APP_BORDER_COLOR = '#ccd0d4';
const NO_DATA_COLOR = '#5F6B7C';
const TEST_COLOR = '#9D3F9D';
const PLOT_LEFT = 50;
const LABEL_MAX_WIDTH = 40;
/** Half the width kept free for a test average label at the chart's edges. */
const EDGE_LABEL_ROOM = 32;
const SVG_NS = 'http://www.w3.org/2000/svg';
const NO_SEGMENTS: readonly (readonly number[])[] = [];

/** One boat's line data and test averages, in the boats' order. */
export interface LineGraphBoat {
  readonly color: string;
  /** Absent when the boat has no time series. */
  readonly stats?: LinePathsStats;
}

/** A test drawn as shading, with each boat's average (absent where there is none to show). */
export interface LineGraphTest {
  readonly start: number;
  readonly end: number;
  readonly averages: ReadonlyArray<number | undefined>;
}

export interface LineGraphData {
  readonly width: number;
  readonly height: number;
  readonly metric: string;
  readonly start: number;
  readonly end: number;
  readonly boats: readonly LineGraphBoat[];
  readonly tests: readonly LineGraphTest[];
  /** Boat or boat length for formatting labels (the main boat). */
  readonly mainBoat?: { readonly boatLength?: number };
}

type G = Selection<SVGGElement, unknown, null, undefined>;

/**
 * The static skeleton of a chart: the SVG with its layers, back to front, made once. The layers
 * are then updated in place on every redraw.
 */
export class LineGraphStatic {
  readonly svg: SVGSVGElement;
  readonly valueAxis: G;
  readonly minMax: G;
  readonly clipRect: SVGRectElement;
  readonly lines: G;
  readonly noData: SVGTextElement;
  readonly tests: G;
  readonly timeAxis: G;

  constructor(container: HTMLElement, clipId: string) {
    const svg = select(container).append('svg').attr('class', 'veyra-line-graph').style('display', 'block').style('overflow', 'hidden');
    this.svg = svg.node() as SVGSVGElement;
    const clip = svg.append('defs').append('clipPath').attr('id', clipId);
    this.clipRect = clip.append('rect').node() as SVGRectElement;
    this.valueAxis = svg.append('g').attr('class', 'value-axis');
    this.minMax = svg.append('g').attr('class', 'min-max').style('display', 'none');
    for (const name of ['max', 'min']) {
      this.minMax
        .append('line')
        .attr('class', name)
        .attr('stroke', 'grey')
        .attr('stroke-width', 1)
        .attr('stroke-dasharray', '5,5');
      this.minMax.append('text').attr('class', name).attr('fill', 'grey').attr('font-size', 12).attr('text-anchor', 'end');
    }
    this.lines = svg.append('g').attr('class', 'lines').attr('clip-path', `url(#${clipId})`);
    this.noData = svg
      .append('text')
      .attr('class', 'no-data')
      .attr('fill', NO_DATA_COLOR)
      .attr('text-anchor', 'middle')
      .attr('dominant-baseline', 'middle')
      .style('display', 'none')
      .node() as SVGTextElement;
    this.tests = svg.append('g').attr('class', 'tests');
    this.timeAxis = svg.append('g').attr('class', 'time-axis');
  }
}

/** A line chart drawn in SVG with d3 scales and axes; created once, updated in place. */
export class LineGraph {
  private readonly parts: LineGraphStatic;
  private readonly paths: SVGPathElement[] = [];
  /** Each path's line as reduced to its pixels, kept from redraw to redraw. */
  private readonly reduced: ReducedLine[] = [];
  private lastValueLabels = '';
  /** What the value axis and the minimum / maximum lines, and the time axis, were last drawn for: unchanged, they are left alone. */
  private lastValueScale: string | undefined;
  private lastTimeScale: string | undefined;

  constructor(container: HTMLElement, clipId: string) {
    this.parts = new LineGraphStatic(container, clipId);
  }

  destroy(): void {
    this.parts.svg.remove();
  }

  update(data: LineGraphData): void {
    const { svg, valueAxis, minMax, clipRect, noData } = this.parts;
    const plotWidth = Math.max(0, data.width - 55);
    const plotHeight = Math.max(0, data.height - 25);
    svg.setAttribute('width', String(data.width));
    svg.setAttribute('height', String(data.height));
    clipRect.setAttribute('x', String(PLOT_LEFT));
    clipRect.setAttribute('width', String(plotWidth));
    clipRect.setAttribute('height', String(plotHeight));

    const x = scaleLinear().domain([data.start, data.end]).range([PLOT_LEFT, PLOT_LEFT + plotWidth]);
    const stats = data.boats.flatMap((b) => (b.stats ? [b.stats] : []));
    // Axis, minimum / maximum and averages are labelled as the number cell shows the metric.
    const fractionDigits = fractionDigitsForMetric(data.metric);
    const domain = valueDomain(stats, fractionDigits);
    const y = scaleLinear()
      .domain(domain ?? [0, 1])
      .range([plotHeight, 0]);
    const label = (value: number) => formatMetricValue(value, data.metric, data.mainBoat?.boatLength) ?? '';

    let min = Number.POSITIVE_INFINITY;
    let max = Number.NEGATIVE_INFINITY;
    for (const s of stats) {
      if (s.min !== undefined && s.min < min) min = s.min;
      if (s.max !== undefined && s.max > max) max = s.max;
    }
    // Value axis and the minimum / maximum lines exist only with a scale; drawn for the same scale
    // and extremes already, they are left alone.
    const valueScale = domain ? [domain[0], domain[1], min, max, plotWidth, plotHeight, data.metric, data.mainBoat?.boatLength].join() : '';
    if (valueScale !== this.lastValueScale) {
      this.lastValueScale = valueScale;
      if (domain) {
        valueAxis.style('display', null).attr('transform', `translate(${PLOT_LEFT},0)`);
        valueAxis.call(
          axisLeft(y)
            .ticks(valueTickCount(domain, fractionDigits, Math.max(1, Math.round(plotHeight / 30))))
            .tickFormat((v) => label(Number(v))),
        );
        this.styleAxis(valueAxis);
        const texts = valueAxis.selectAll<SVGTextElement, unknown>('.tick text').attr('x', -1).attr('y', 3).attr('font-size', 10);
        const labels = texts.nodes().map((t) => t.textContent ?? '').join('|');
        if (labels !== this.lastValueLabels) {
          this.lastValueLabels = labels;
          texts.each(function () {
            this.removeAttribute('textLength');
            this.removeAttribute('lengthAdjust');
            if (typeof this.getComputedTextLength === 'function' && this.getComputedTextLength() > LABEL_MAX_WIDTH) {
              this.setAttribute('textLength', String(LABEL_MAX_WIDTH));
              this.setAttribute('lengthAdjust', 'spacingAndGlyphs');
            }
          });
        }
        minMax.style('display', null);
        for (const [name, value, prefix] of [['max', max, 'Max = '], ['min', min, 'Min = ']] as const) {
          const at = y(value);
          minMax.select(`line.${name}`).attr('x1', PLOT_LEFT).attr('x2', PLOT_LEFT + plotWidth).attr('y1', at).attr('y2', at);
          minMax.select(`text.${name}`).attr('x', PLOT_LEFT + plotWidth).attr('y', at - 2).text(prefix + label(value));
        }
      } else {
        valueAxis.style('display', 'none');
        minMax.style('display', 'none');
        this.lastValueLabels = '';
      }
    }

    this.drawLines(data, plotWidth, x, y);

    const anyPoint = stats.some((s) => s.segments.some((segment) => segment.length > 0));
    if (anyPoint) noData.style.display = 'none';
    else {
      noData.style.display = '';
      noData.setAttribute('x', String(PLOT_LEFT + plotWidth / 2));
      noData.setAttribute('y', String(plotHeight / 2));
      const keys = data.boats.filter((b) => b.stats).map(() => data.metric);
      noData.textContent = noDataText(keys.length > 0 ? keys : [data.metric]);
    }

    this.drawTests(data, x, plotHeight, label);

    // The time axis shows the window's start, middle and end at fixed places: it changes with the
    // plot's size and the window's length only.
    const timeScale = [plotWidth, plotHeight, data.end - data.start].join();
    if (timeScale !== this.lastTimeScale) {
      this.lastTimeScale = timeScale;
      this.drawTimeAxis(data, x, plotHeight);
    }
  }

  private drawTimeAxis(data: LineGraphData, x: ScaleLinear<number, number>, plotHeight: number): void {
    const { timeAxis } = this.parts;
    const middle = (data.start + data.end) / 2;
    timeAxis.attr('transform', `translate(0,${plotHeight})`);
    timeAxis.call(
      axisBottom(x)
        .tickValues([data.start, middle, data.end])
        .tickFormat((v) => timeTickLabel(Number(v), data.end)),
    );
    this.styleAxis(timeAxis);
    timeAxis
      .selectAll<SVGTextElement, number>('.tick text')
      .attr('font-size', 10)
      .attr('text-anchor', (d) => (d >= data.end ? 'end' : 'middle'));
  }

  private styleAxis(g: G): void {
    g.attr('font-size', 10);
    g.select('.domain').attr('stroke', WEB_APP_BORDER_COLOR);
    g.selectAll('.tick line').attr('stroke', WEB_APP_BORDER_COLOR);
    g.selectAll('.tick text').attr('fill', 'grey');
  }

  /** One path per boat, the main boat last so that it lies on top. */
  private drawLines(data: LineGraphData, plotWidth: number, x: (t: number) => number, y: (v: number) => number): void {
    const group = this.parts.lines.node() as SVGGElement;
    const count = data.boats.length;
    while (this.paths.length < count) {
      const path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('fill', 'none');
      path.setAttribute('stroke-width', '2');
      path.setAttribute('stroke-linejoin', 'round');
      group.insertBefore(path, group.firstChild);
      this.paths.push(path);
      this.reduced.push(new ReducedLine());
    }
    while (this.paths.length > count) {
      this.paths.pop()?.remove();
      this.reduced.pop();
    }
    for (let k = 0; k < count; k++) {
      const boat = data.boats[k] as LineGraphBoat;
      const path = this.paths[k] as SVGPathElement;
      const line = this.reduced[k] as ReducedLine;
      path.setAttribute('stroke', boat.color);
      line.update(boat.stats?.segments ?? NO_SEGMENTS, data.start, data.end, plotWidth);
      path.setAttribute('d', line.path(x, y));
    }
  }

  private drawTests(data: LineGraphData, x: (t: number) => number, plotHeight: number, label: (v: number) => string): void {
    const groups = this.parts.tests
      .selectAll<SVGGElement, LineGraphTest>('g.test')
      .data(data.tests, (t) => String(t.start))
      .join((enter) => {
        const g = enter.append('g').attr('class', 'test');
        g.append('rect').attr('class', 'shade').attr('fill', TEST_COLOR).attr('fill-opacity', 0.3).style('cursor', 'move');
        g.append('rect').attr('class', 'edge-left').attr('fill', 'transparent').attr('width', 10).style('cursor', 'ew-resize');
        g.append('rect').attr('class', 'edge-right').attr('fill', 'transparent').attr('width', 10).style('cursor', 'ew-resize');
        return g;
      });
    const chartWidth = data.width;
    groups.each(function (test) {
      const g = select(this);
      const x0 = x(test.start);
      const x1 = x(test.end);
      const width = Math.max(0, x1 - x0);
      g.select('rect.shade').attr('x', x0).attr('y', 0).attr('width', width).attr('height', plotHeight);
      g.select('rect.edge-left').attr('x', x0 - 5).attr('y', 0).attr('height', plotHeight);
      g.select('rect.edge-right').attr('x', x1 - 5).attr('y', 0).attr('height', plotHeight);
      const shown = test.averages.flatMap((value, k) => (value === undefined ? [] : [{ k, value, color: data.boats[k]?.color ?? 'grey' }]));
      g.selectAll<SVGTextElement, { k: number; value: number; color: string }>('text.avg')
        .data(shown, (d) => String(d.k))
        .join((enter) => enter.append('text').attr('class', 'avg').attr('font-size', 10).attr('font-weight', 'bold').attr('text-anchor', 'middle'))
        // Centred on the shading, but kept inside the chart where the shading reaches its edge.
        .attr('x', Math.min(Math.max(x0 + width / 2, EDGE_LABEL_ROOM), chartWidth - EDGE_LABEL_ROOM))
        .attr('y', (d) => 10 + 27 * d.k)
        .attr('fill', (d) => d.color)
        .text((d) => `Avg: ${label(d.value)}`);
    });
  }
}
