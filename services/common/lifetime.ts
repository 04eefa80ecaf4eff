/** How a local service ends: on SIGTERM or SIGINT, and when its parent closes stdin if asked to. */
export function closeOnExit(close: () => Promise<unknown>, exitWithStdin: boolean): void {
  const stop = (): void => {
    void close().then(() => process.exit(0));
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }
}
