import { spawn, type ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { ROOT } from './webkitApp';

/** The boat simulator binary: $VEYRA_SIMULATOR or the release build's. */
export const SIMULATOR = process.env.VEYRA_SIMULATOR ?? join(ROOT, 'build/release/tools/simulator/veyra-simulator');

/** Starts the simulator quietly with the given arguments (see its --help). */
export function startSimulator(args: readonly string[]): ChildProcess {
  return spawn(SIMULATOR, ['--quiet', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
}

/** Ends a simulator started here and waits for it; nothing when it has ended already. */
export function stopSimulator(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    child.once('exit', () => done());
    child.kill('SIGTERM');
  });
}
