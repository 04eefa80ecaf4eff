// The request chain of the API client: error recovery, authorization, timing, transport choice.

import { ApolloLink, HttpLink, Observable, type FetchResult, type Operation } from '@apollo/client/core';
import { getMainDefinition } from '@apollo/client/utilities';
import createDebug from 'debug';
import type { AuthClaims } from '../bridge/types';
import { getFingerprints } from './fingerprints';
import { TokenWebSocketLink2, type TokenWebSocketLinkOptions } from './tokenWebSocketLink';

const log = createDebug('gql');

/** What the chain needs of the authentication controller. */
export interface ApiAuthentication {
  getAuthorizationHeader(): Promise<string | undefined>;
  isSignedIn(): boolean;
  reportUnauthorized(): void;
  getUpdatedState(): Promise<unknown>;
  getCurrentUserClaims(): AuthClaims | undefined;
  /** Returns the function that removes the callback again. */
  addStateChangeCallback(callback: () => void): (() => void) | void;
}

export type LinkType = 'HTTP' | 'XL' | 'WebSocket';

/** A body longer than this goes over HTTP even when the caller asked for the WebSocket. */
export const MAX_WEBSOCKET_BODY_CHARACTERS = 31 * 1024;

/** The large-request endpoint: a trailing "/graphql" becomes "/graphql-xl". */
export function xlEndpointFor(httpEndpoint: string): string {
  return httpEndpoint.replace(/\/graphql$/, '/graphql-xl');
}

interface MarkedError extends Error {
  statusCode?: number;
  signedOut?: boolean;
  code?: string;
  offline?: boolean;
}

/** Whether an operation's answer says the caller is not signed in. */
export function isUnauthenticated(networkError: unknown, result?: FetchResult): boolean {
  const marked = networkError as MarkedError | undefined;
  if (marked && (marked.statusCode === 401 || marked.signedOut === true)) return true;
  return (result?.errors ?? []).some((error) => error.extensions?.code === 'UNAUTHENTICATED');
}

/** Starts at most one recovery at a time: report to the host, then refresh the state. */
function makeRecovery(controller: ApiAuthentication): () => void {
  let running: Promise<void> | undefined;
  return () => {
    if (running || !controller.isSignedIn()) return;
    running = (async () => {
      controller.reportUnauthorized();
      try {
        await controller.getUpdatedState();
      } catch {
        // The failed operation has already reported its own error.
      }
    })().finally(() => {
      running = undefined;
    });
  };
}

function errorRecoveryLink(controller: ApiAuthentication): ApolloLink {
  const recover = makeRecovery(controller);
  return new ApolloLink(
    (operation, forward) =>
      new Observable((observer) => {
        const subscription = forward(operation).subscribe({
          next: (result) => {
            if (isUnauthenticated(undefined, result)) recover();
            observer.next(result);
          },
          error: (error: unknown) => {
            if (isUnauthenticated(error)) recover();
            observer.error(error);
          },
          complete: () => observer.complete(),
        });
        return () => subscription.unsubscribe();
      }),
  );
}

function isNetworkFailure(error: unknown): boolean {
  const marked = error as MarkedError | undefined;
  return marked?.code === 'NetworkError' || marked?.offline === true;
}

function authorizationLink(controller: ApiAuthentication, isAuthorizationMandatory: boolean): ApolloLink {
  return new ApolloLink(
    (operation, forward) =>
      new Observable((observer) => {
        let subscription: { unsubscribe(): void } | undefined;
        let closed = false;
        (async () => {
          try {
            const [header, fingerprints] = await Promise.all([controller.getAuthorizationHeader(), getFingerprints()]);
            operation.setContext(({ headers }: { headers?: Record<string, string> }) => ({
              headers: { ...headers, ...(header && { Authorization: header }), 'X-Fingerprints': fingerprints.join(',') },
            }));
          } catch (error) {
            if (isAuthorizationMandatory) {
              if (isNetworkFailure(error)) throw error;
              const marked: MarkedError = error instanceof Error ? error : new Error(String(error));
              marked.statusCode = 401;
              throw marked;
            }
          }
          if (!closed) subscription = forward(operation).subscribe(observer);
        })().catch((error: unknown) => observer.error(error));
        return () => {
          closed = true;
          subscription?.unsubscribe();
        };
      }),
  );
}

/** "[HTTP]     123 ms - Name url": link type, duration, operation, and the answer's console address. */
export function timingLine(linkType: string, milliseconds: number, operationName: string, consoleUrl?: string): string {
  const ms = Math.round(milliseconds).toLocaleString('en-US').padStart(7);
  return `[${linkType.slice(0, 4).padEnd(4)}] ${ms} ms - ${operationName}${consoleUrl ? ` ${consoleUrl}` : ''}`;
}

function consoleUrlOf(result: FetchResult | undefined): string | undefined {
  const cloudwatch = (result?.extensions as { cloudwatch?: { awsConsoleUrl?: unknown } } | undefined)?.cloudwatch;
  return typeof cloudwatch?.awsConsoleUrl === 'string' ? cloudwatch.awsConsoleUrl : undefined;
}

function timingLink(): ApolloLink {
  return new ApolloLink(
    (operation, forward) =>
      new Observable((observer) => {
        const started = performance.now();
        let last: FetchResult | undefined;
        const done = () => {
          if (!log.enabled) return;
          const linkType = String(operation.getContext().linkType ?? '');
          log(timingLine(linkType, performance.now() - started, operation.operationName, consoleUrlOf(last)));
        };
        const subscription = forward(operation).subscribe({
          next: (result) => {
            last = result;
            observer.next(result);
          },
          error: (error: unknown) => {
            done();
            observer.error(error);
          },
          complete: () => {
            done();
            observer.complete();
          },
        });
        return () => subscription.unsubscribe();
      }),
  );
}

function isSubscription(operation: Operation): boolean {
  const definition = getMainDefinition(operation.query);
  return definition.kind === 'OperationDefinition' && definition.operation === 'subscription';
}

function bodyLength(operation: Operation): number {
  return JSON.stringify({ operationName: operation.operationName, variables: operation.variables, query: operation.query.loc?.source.body ?? '' }).length;
}

/** Whether an operation goes over the WebSocket when both transports exist. */
export function usesWebSocket(operation: Operation): boolean {
  const flag = operation.getContext().websocket as boolean | undefined;
  if (flag === undefined) return isSubscription(operation);
  if (!flag) return false;
  if (bodyLength(operation) < MAX_WEBSOCKET_BODY_CHARACTERS) return true;
  console.warn(`Executing WebSocket query ${operation.operationName} via HTTP as body length exceeds 32KB`);
  return false;
}

function tagged(linkType: (operation: Operation) => LinkType, transport: ApolloLink): ApolloLink {
  return new ApolloLink((operation, forward) => {
    operation.setContext({ linkType: linkType(operation) });
    return forward(operation);
  }).concat(transport);
}

export interface ProtocolLinkOptions {
  readonly httpEndpoint?: string;
  readonly websocketEndpoint?: string;
  readonly fetch?: typeof fetch;
  readonly webSocket?: TokenWebSocketLinkOptions;
}

export interface ProtocolLink {
  readonly link: ApolloLink;
  readonly reconnectWebSocket?: () => void;
  readonly webSocketLink?: TokenWebSocketLink2;
  /** Closes the WebSocket and stops following the sign-in state; the link is unusable afterwards. */
  readonly dispose: () => void;
}

/** The transport choice alone. */
export function makeProtocolLink(options: ProtocolLinkOptions): ProtocolLink {
  const { httpEndpoint, websocketEndpoint } = options;
  if (!httpEndpoint && !websocketEndpoint) throw new Error('Require HTTP or WS endpoint');
  const http =
    httpEndpoint !== undefined
      ? tagged(
          (operation) => (operation.getContext().xl === true ? 'XL' : 'HTTP'),
          new HttpLink({
            uri: (operation) => (operation.getContext().xl === true ? xlEndpointFor(httpEndpoint) : httpEndpoint),
            ...(options.fetch && { fetch: options.fetch }),
          }),
        )
      : undefined;
  const webSocketLink = websocketEndpoint !== undefined ? new TokenWebSocketLink2(websocketEndpoint, options.webSocket) : undefined;
  const ws = webSocketLink ? tagged(() => 'WebSocket', webSocketLink) : undefined;
  const reconnectWebSocket = webSocketLink ? () => webSocketLink.reconnect() : undefined;
  const dispose = () => {
    webSocketLink?.dispose().catch((error: unknown) => log('WebSocket close: %o', error));
  };
  if (http && ws) return { link: ApolloLink.split(usesWebSocket, ws, http), reconnectWebSocket, webSocketLink, dispose };
  return { link: (http ?? ws) as ApolloLink, reconnectWebSocket, webSocketLink, dispose };
}

export interface ApiLinkOptions extends ProtocolLinkOptions {
  readonly authenticationController?: ApiAuthentication;
  /** Absent means mandatory. */
  readonly isAuthorizationMandatory?: boolean;
}

/** The whole chain. The WebSocket reconnects whenever the signed-in user's `sub` changes. */
export function makeApiLink(options: ApiLinkOptions): ProtocolLink {
  const protocol = makeProtocolLink(options);
  const controller = options.authenticationController;
  if (!controller) return { ...protocol, link: timingLink().concat(protocol.link) };
  const { reconnectWebSocket } = protocol;
  let stopFollowing: (() => void) | void = undefined;
  if (reconnectWebSocket) {
    let lastSub = controller.getCurrentUserClaims()?.sub;
    stopFollowing = controller.addStateChangeCallback(() => {
      const sub = controller.getCurrentUserClaims()?.sub;
      if (sub === lastSub) return;
      lastSub = sub;
      reconnectWebSocket();
    });
  }
  const link = ApolloLink.from([
    errorRecoveryLink(controller),
    authorizationLink(controller, options.isAuthorizationMandatory ?? true),
    timingLink(),
    protocol.link,
  ]);
  const dispose = () => {
    stopFollowing?.();
    protocol.dispose();
  };
  return { ...protocol, link, dispose };
}
