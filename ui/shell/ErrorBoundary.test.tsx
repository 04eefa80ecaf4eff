// @vitest-environment jsdom
import * as Sentry from '@sentry/react';
import { act, cleanup, render, screen } from '@testing-library/react';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { flushCrashReports, followCrashReportingUser, initCrashReporting, reportError, scrubUrls } from './crashReporting';
import { ErrorBoundary, errorScreenText } from './ErrorBoundary';
import { WebGLUnavailableError } from './webgl';

/** A local error-collection sink that keeps every envelope it receives. */
let sink: Server;
const envelopes: string[] = [];

beforeAll(async () => {
  sink = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      envelopes.push(body);
      // A service that refuses a report: the page must not claim it was sent.
      const status = body.includes('the sink refuses this') ? 500 : 200;
      res.writeHead(status, { 'access-control-allow-origin': '*' }).end('{}');
    });
  });
  await new Promise<void>((resolve) => sink.listen(0, '127.0.0.1', resolve));
  const { port } = sink.address() as AddressInfo;
  expect(initCrashReporting({ isDev: true, endpoint: `http://k@127.0.0.1:${port}/1`, release: 'test' })).toBe(false);
  expect(initCrashReporting({ isDev: false, endpoint: '', release: 'test' })).toBe(false);
  expect(initCrashReporting({ isDev: false, endpoint: `http://k@127.0.0.1:${port}/1`, release: 'veyra@test' })).toBe(true);
  followCrashReportingUser({
    getCurrentUserClaims: () => ({ sub: 'user-42', email: 'skipper@example.org' }),
    addStateChangeCallback: () => undefined,
  });
});
afterAll(() => new Promise<void>((resolve) => sink.close(() => resolve())));
afterEach(cleanup);

function Throws({ error }: { error: Error }): never {
  throw error;
}

function namedError(name: string, message: string): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

/** The events delivered to the sink, parsed from their envelopes. */
async function deliveredEvents(): Promise<Array<Record<string, unknown>>> {
  await flushCrashReports();
  return envelopes.flatMap((envelope) =>
    envelope
      .split('\n')
      .filter((line) => line.startsWith('{'))
      .map((line) => JSON.parse(line) as Record<string, unknown>)
      .filter((item) => 'exception' in item),
  );
}

describe('ErrorBoundary', () => {
  it('shows the error screen with the report identifier and reports with environment, process and user', async () => {
    const quiet = console.error;
    console.error = () => undefined;
    try {
      render(
        <ErrorBoundary isTopLevel>
          <Throws error={new TypeError('chart exploded')} />
        </ErrorBoundary>,
      );
    } finally {
      console.error = quiet;
    }
    expect(screen.getByText('An Error Occurred')).toBeTruthy();
    expect(screen.getByText("We're sorry about that. Try reloading the page.", { exact: false })).toBeTruthy();
    expect(screen.getByText('TypeError:')).toBeTruthy();
    expect(screen.getByText('chart exploded', { exact: false })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reload' })).toBeTruthy();
    const idLine = await screen.findByText(/^Report ID: /);
    const reportId = idLine.textContent!.replace('Report ID: ', '');

    const events = await deliveredEvents();
    const event = events.find((e) => e.event_id === reportId);
    expect(event).toBeDefined();
    expect(event).toMatchObject({
      environment: 'prod',
      release: 'veyra@test',
      extra: { process: 'renderer' },
      user: { id: 'user-42', email: 'skipper@example.org' },
    });
    expect((event!.extra as Record<string, unknown>).componentStack).toBeTypeOf('string');
  });

  it.each([
    ['ChunkLoadError', 'Loading chunk 7 failed'],
    ['NetworkError', 'offline'],
  ])('shows a %s as offline, advises to reload after going back online and does not report it', async (name, message) => {
    const before = (await deliveredEvents()).length;
    const quiet = console.error;
    console.error = () => undefined;
    try {
      render(
        <ErrorBoundary>
          <Throws error={namedError(name, message)} />
        </ErrorBoundary>,
      );
    } finally {
      console.error = quiet;
    }
    expect(screen.getByText('Your Connection Appears to be Offline')).toBeTruthy();
    expect(screen.getByText('Try reloading the page after going back online.', { exact: false })).toBeTruthy();
    expect(screen.queryByText(/^Report ID: /)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Reload' })).toBeNull();
    expect((await deliveredEvents()).length).toBe(before);
  });

  it('never delivers errors whose message is on the ignore list', async () => {
    const before = (await deliveredEvents()).length;
    reportError(new Error('TypeError: Failed to fetch'));
    reportError(new Error('The user aborted a request.'));
    reportError(new Error('a real fault'));
    const events = await deliveredEvents();
    expect(events.length).toBe(before + 1);
  });

  it.each([
    ['an ignored message the crash client drops', new TypeError('Failed to fetch')],
    ['a report the service refuses', new Error('the sink refuses this')],
  ])('shows no report identifier for %s', async (_, error) => {
    const quiet = console.error;
    console.error = () => undefined;
    try {
      render(
        <ErrorBoundary isTopLevel>
          <Throws error={error} />
        </ErrorBoundary>,
      );
    } finally {
      console.error = quiet;
    }
    expect(screen.getByText('An Error Occurred')).toBeTruthy();
    await act(async () => {
      await deliveredEvents();
      await new Promise((resolve) => setTimeout(resolve, 200));
    });
    expect(screen.queryByText(/^Report ID: /)).toBeNull();
  });

  it('draws a failed view again when its retry key changes, reporting a repeated failure once', async () => {
    function View({ data }: { data: { readonly value?: number } }) {
      if (data.value === undefined) throw new RangeError('no value in this sample');
      return <p>value {data.value}</p>;
    }
    const countReports = async () => (await deliveredEvents()).filter((e) => JSON.stringify(e).includes('no value in this sample')).length;
    const quiet = console.error;
    console.error = () => undefined;
    try {
      const bad = {};
      const { rerender } = render(
        <ErrorBoundary retryKey={bad}>
          <View data={bad} />
        </ErrorBoundary>,
      );
      expect(screen.getByText('An Error Occurred')).toBeTruthy();
      // The same data again: no retry.
      rerender(
        <ErrorBoundary retryKey={bad}>
          <View data={{ value: 1 }} />
        </ErrorBoundary>,
      );
      expect(screen.getByText('An Error Occurred')).toBeTruthy();
      // New data that fails the same way: retried, shown failed again, not reported again.
      const stillBad = {};
      rerender(
        <ErrorBoundary retryKey={stillBad}>
          <View data={stillBad} />
        </ErrorBoundary>,
      );
      expect(screen.getByText('An Error Occurred')).toBeTruthy();
      const good = { value: 7 };
      rerender(
        <ErrorBoundary retryKey={good}>
          <View data={good} />
        </ErrorBoundary>,
      );
      expect(screen.getByText('value 7')).toBeTruthy();
    } finally {
      console.error = quiet;
    }
    expect(await countReports()).toBe(1);
  });

  it('strips credentials and query strings from URLs in breadcrumbs', async () => {
    Sentry.addBreadcrumb({ category: 'console', message: 'gateway ws://skipper:s3cret@10.0.0.5:9001/feed?token=abc#x down', data: { arguments: ['https://api.example.org/q?key=k1'] } });
    await reportError(new Error('breadcrumb carrier'));
    const event = (await deliveredEvents()).find((e) => JSON.stringify(e).includes('breadcrumb carrier'));
    const text = JSON.stringify(event?.breadcrumbs);
    expect(text).toContain('gateway ws://10.0.0.5:9001/feed down');
    expect(text).toContain('https://api.example.org/q');
    expect(['skipper', 's3cret', 'token', 'abc', 'key=k1'].filter((secret) => text.includes(secret))).toEqual([]);
  });

  it('forgets the error when another screen replaces the failed one', () => {
    const quiet = console.error;
    console.error = () => undefined;
    let rerender: ReturnType<typeof render>['rerender'];
    try {
      ({ rerender } = render(
        <ErrorBoundary>
          <Throws error={new WebGLUnavailableError()} />
        </ErrorBoundary>,
      ));
    } finally {
      console.error = quiet;
    }
    expect(screen.getByText('An Error Occurred')).toBeTruthy();
    expect(screen.getByText('Your browser apparently does not support WebGL', { exact: false })).toBeTruthy();
    rerender(
      <ErrorBoundary>
        <p>another screen</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText('another screen')).toBeTruthy();
  });
});

describe('scrubUrls', () => {
  it.each([
    ['ws://user:pw@10.0.0.5:9001/?token=t', 'ws://10.0.0.5:9001/'],
    ['open https://host.example/a/b?x=1#frag now', 'open https://host.example/a/b now'],
    ['"http://u@h:1/p" and http://h2/q?s', '"http://h:1/p" and http://h2/q'],
    ['no url here: a?b=c', 'no url here: a?b=c'],
    ['weird://user:pw@%%%/x?y', 'weird://%%%/x'],
  ])('%j reads %j', (text, scrubbed) => {
    expect(scrubUrls(text)).toBe(scrubbed);
  });
});

describe('errorScreenText', () => {
  it.each([
    [false, false, false, "We're sorry about that. "],
    [true, false, false, "We're sorry about that. Try reloading the page. "],
    [false, true, false, 'Try reloading the page after going back online. '],
    [true, false, true, 'Your browser apparently does not support WebGL, but this technology is required to display maps. Try reloading the page. '],
    [false, false, true, 'Your browser apparently does not support WebGL, but this technology is required to display maps. '],
  ])('top level %s, network %s, WebGL %s', (top, network, webgl, text) => {
    expect(errorScreenText(top, network, webgl)).toBe(text);
  });
});
