// Start-up milestones in the page's performance timeline, each marked once ("veyra:<name>"), so
// that the time from launch to the first live number can be read afterwards (bench/start). The
// page's wall-clock time of a mark is performance.timeOrigin + its startTime.

export type StartMark = 'page-script' | 'ports-set' | 'first-datagram' | 'first-live-number' | 'first-live-number-frame';

export const START_MARK_PREFIX = 'veyra:';

function marked(name: StartMark): boolean {
  return performance.getEntriesByName(START_MARK_PREFIX + name, 'mark').length > 0;
}

/** Marks `name` unless it is marked already. */
export function markStartOnce(name: StartMark): void {
  if (!marked(name)) performance.mark(START_MARK_PREFIX + name);
}

/**
 * Marks the first live number in the document, and the next frame, which draws it. Later calls
 * do nothing.
 */
export function markFirstLiveNumber(): void {
  if (marked('first-live-number')) return;
  markStartOnce('first-live-number');
  requestAnimationFrame(() => markStartOnce('first-live-number-frame'));
}
