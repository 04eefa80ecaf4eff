import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { signIn, startLocalServices, type LocalServices } from './services';
import { SIMULATOR, startSimulator, stopSimulator } from './simulator';
import { ROOT, startApp, type App } from './webkitApp';

export interface DefaultProfileRun {
  readonly app: App;
  /** Ends the simulator, the app and the local services; safe after a failed start. */
  stop(): Promise<void>;
}

/**
 * The app signed in on the default profile, with the simulator sending the profile's boats on
 * their pre-configured ports (and online) at 5 Hz once `cell` shows on the default page and the
 * ports are listened on. `helpers` is a WebDriver script run in the page before the data starts.
 */
export async function startDefaultProfileRun(name: string, cell: { readonly selector: string; readonly helpers: string }): Promise<DefaultProfileRun> {
  expect(existsSync(SIMULATOR), `simulator binary ${SIMULATOR}`).toBe(true);
  let services: LocalServices | undefined;
  let app: App | undefined;
  let simulator: ReturnType<typeof startSimulator> | undefined;
  const stop = async () => {
    await stopSimulator(simulator);
    await app?.close();
    await services?.stop();
  };
  try {
    services = await startLocalServices();
    app = await startApp({ name, env: services.appEnv });
    const started = app;
    await signIn(started);
    await started.waitFor(() => started.execute<boolean>(`return !!document.querySelector(${JSON.stringify(cell.selector)})`), {
      message: `no ${cell.selector} on the default page`,
    });
    await started.execute(cell.helpers);
    await started.waitFor(async () => started.output().includes('Listening on 0.0.0.0:10102'), { message: 'pre-configured ports not listened on' });
    simulator = startSimulator(['--rate', '5', '--profile', join(ROOT, 'config/local.json')]);
    return { app: started, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
