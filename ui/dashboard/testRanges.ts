/** A test: a stretch of time whose averages the views show; `end` is open while it runs manually. */
export interface TestRange {
  readonly start: number;
  readonly end?: number;
}

/** Appends a test starting at `now`, ending after the auto-stop seconds when those are above 0. */
export function startTest(ranges: readonly TestRange[], now: number, autoStopSeconds: number): TestRange[] {
  const range: TestRange = autoStopSeconds > 0 ? { start: now, end: now + autoStopSeconds * 1000 } : { start: now };
  return [...ranges, range];
}

/** Ends the last test at `now`. */
export function stopTest(ranges: readonly TestRange[], now: number): TestRange[] {
  const last = ranges.at(-1);
  if (!last) return [...ranges];
  return [...ranges.slice(0, -1), { start: last.start, end: now }];
}

/** The running test: the last one while its end is open or later than `now`. */
export function getActiveTest(ranges: readonly TestRange[], now: number): TestRange | undefined {
  const last = ranges.at(-1);
  return last && (last.end === undefined || last.end > now) ? last : undefined;
}
