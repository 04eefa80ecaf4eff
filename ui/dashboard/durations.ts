import { formatDurationMs } from '../data/time';

/** Text of a duration in seconds: "60 seconds" / "5 minutes", or short "60 s" / "5 m". */
export function durationLabel(seconds: number, short = false): string {
  if (seconds <= 60) return short ? `${seconds} s` : `${seconds} second${seconds === 1 ? '' : 's'}`;
  const minutes = Math.round(seconds / 60);
  return short ? `${minutes} m` : `${minutes} minutes`;
}

/** Two-digit minutes and seconds of a duration in milliseconds (60 000 reads 01:00). */
export function formatElapsed(ms: number): string {
  return formatDurationMs(ms / 1000);
}

export const DISPLAY_WINDOW_OPTIONS: readonly number[] = [10, 30, 60, 300, 600, 900, 1800];
export const AVERAGE_WINDOW_OPTIONS: readonly number[] = [0, 5, 10, 30, 60, 120, 300];
export const AUTO_STOP_OPTIONS: readonly number[] = [0, 5, 10, 30, 60, 120, 300];

/** Entry of the auto-stop menu. */
export function autoStopLabel(seconds: number): string {
  return seconds === 0 ? 'Manual Stop' : `Auto-Stop ${formatDurationMs(seconds)}`;
}
