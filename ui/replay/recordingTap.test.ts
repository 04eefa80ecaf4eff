import { describe, expect, it, vi } from 'vitest';
import { RecordingTap, TAP_BATCH_BYTES, TAP_FLUSH_MS, TAP_MAX_INPUT_BYTES, type PageInput, type RecordingTapTimer } from './recordingTap';

function manualTimer() {
  const due: { callback: () => void; cancelled: boolean }[] = [];
  const timer: RecordingTapTimer = {
    schedule: (callback, delayMs) => {
      expect(delayMs).toBe(TAP_FLUSH_MS);
      const entry = { callback, cancelled: false };
      due.push(entry);
      return () => {
        entry.cancelled = true;
      };
    },
  };
  const fire = () => due.splice(0).forEach((entry) => !entry.cancelled && entry.callback());
  return { timer, fire, pending: () => due.filter((entry) => !entry.cancelled).length };
}

const gateway = (t: number, size = 10): PageInput => ({ kind: 'gateway', t, boat_key: 'Boat_1', text: 'x'.repeat(size) });

describe('RecordingTap', () => {
  it('hands inputs over in order, once the flush time has passed', () => {
    const { timer, fire } = manualTimer();
    const append = vi.fn();
    const tap = new RecordingTap(append, timer);
    tap.record(gateway(1));
    tap.record({ kind: 'online', t: 2, boat_key: 'Boat_1', records: [{ receivedTimestamp: 2, records: { SOG: 5 } }] });
    expect(append).not.toHaveBeenCalled();
    fire();
    expect(append).toHaveBeenCalledTimes(1);
    expect(append.mock.calls[0]?.[0].map((input: PageInput) => input.t)).toEqual([1, 2]);
    fire();
    expect(append).toHaveBeenCalledTimes(1);
  });

  it('hands a batch over at once when the next input would make it larger than the bound', () => {
    const { timer, fire, pending } = manualTimer();
    const batches: PageInput[][] = [];
    const tap = new RecordingTap((records) => batches.push([...records]), timer);
    const size = Math.floor(TAP_BATCH_BYTES / 3);
    for (let t = 0; t < 7; t++) tap.record(gateway(t, size));
    expect(batches.map((batch) => batch.map((input) => input.t))).toEqual([[0, 1], [2, 3], [4, 5]]);
    for (const batch of batches) expect(JSON.stringify(batch).length).toBeLessThanOrEqual(TAP_BATCH_BYTES + 16);
    expect(pending()).toBe(1);
    fire();
    expect(batches.at(-1)?.map((input) => input.t)).toEqual([6]);
  });

  it('counts what it cannot hand over, and never lets a failing host stop the caller', () => {
    const { timer } = manualTimer();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const tap = new RecordingTap(() => {
      throw new Error('bridge gone');
    }, timer);
    tap.record(gateway(1, TAP_MAX_INPUT_BYTES + 1));
    expect(tap.dropped).toBe(1);
    tap.record(gateway(2));
    tap.record(gateway(3));
    expect(() => tap.flush()).not.toThrow();
    expect(tap.dropped).toBe(3);
    warn.mockRestore();
  });
});
