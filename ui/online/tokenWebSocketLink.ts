// GraphQL over the "graphql-transport-ws" WebSocket, with the caller's credentials in the
// connection address (the protocol's initial message carries none).

import { ApolloError, ApolloLink, Observable, type FetchResult, type Operation } from '@apollo/client/core';
import { print } from 'graphql';
import { createClient, type Client } from 'graphql-ws';
import createDebug from 'debug';
import { filteringWebSocketClass, type WebSocketClass } from './filteringWebSocket';

const log = createDebug('gql');

/** The headers of an operation that the connection address carries. */
export interface CredentialHeaders {
  readonly Authorization?: string;
  readonly 'X-Fingerprints'?: string;
  readonly 'X-Impersonated-User'?: string;
}

/**
 * The connection address: the endpoint, "?", then `token` (when there is an Authorization value),
 * `fp` (possibly empty) and `impersonate` (when present), form-encoded with every "+" as "%20".
 */
export function webSocketUrlFor(endpoint: string, headers: CredentialHeaders | undefined): string {
  const params = new URLSearchParams();
  if (headers?.Authorization) params.set('token', headers.Authorization);
  params.set('fp', headers?.['X-Fingerprints'] ?? '');
  if (headers?.['X-Impersonated-User']) params.set('impersonate', headers['X-Impersonated-User']);
  return `${endpoint}?${params.toString().replaceAll('+', '%20')}`;
}

/** The protocol's close code for a refused login: treated like an HTTP 401. */
const UNAUTHORIZED_CLOSE_CODE = 4401;

function isLikeCloseEvent(value: unknown): value is { code: number; reason: string } {
  return typeof value === 'object' && value !== null && 'code' in value && 'reason' in value;
}

/** A closed socket as an error; a refused login is marked with status 401. */
function closeError(event: { code: number; reason: string }): Error {
  const error = new Error(`Socket closed with event ${event.code} ${event.reason}`) as Error & { statusCode?: number };
  if (event.code === UNAUTHORIZED_CLOSE_CODE) error.statusCode = 401;
  return error;
}

export interface TokenWebSocketLinkOptions {
  /** The WebSocket class to use (the page's own by default). */
  readonly webSocketImpl?: WebSocketClass;
  /** Close the connection this long after the last subscription ended. */
  readonly lazyCloseTimeoutMs?: number;
}

/**
 * Opens its connection lazily on the first operation and closes it 60 s after the last one ended.
 * Lost connections are retried by the protocol client (5 attempts, 2^n s plus 0.3–3 s); a fatal
 * close or spent retries end every active subscription with an error.
 */
export class TokenWebSocketLink2 extends ApolloLink {
  private readonly client: Client;
  private lastHeaders: CredentialHeaders | undefined;

  constructor(endpoint: string, options: TokenWebSocketLinkOptions = {}) {
    super();
    const base = options.webSocketImpl ?? (globalThis as { WebSocket?: WebSocketClass }).WebSocket;
    this.client = createClient({
      url: () => webSocketUrlFor(endpoint, this.lastHeaders),
      lazy: true,
      lazyCloseTimeout: options.lazyCloseTimeoutMs ?? 60_000,
      retryAttempts: 5,
      ...(base && { webSocketImpl: filteringWebSocketClass(base, log) }),
    });
  }

  override request(operation: Operation): Observable<FetchResult> {
    const headers = (operation.getContext().headers ?? {}) as CredentialHeaders;
    this.lastHeaders = headers;
    return new Observable((observer) =>
      this.client.subscribe(
        { operationName: operation.operationName, variables: operation.variables, query: print(operation.query), extensions: operation.extensions },
        {
          next: (value) => observer.next(value as FetchResult),
          complete: () => observer.complete(),
          error: (error: unknown) => {
            if (error instanceof Error) observer.error(error);
            else if (isLikeCloseEvent(error)) observer.error(closeError(error));
            else if (Array.isArray(error)) observer.error(new ApolloError({ graphQLErrors: error }));
            else observer.error(new Error('Socket closed'));
          },
        },
      ),
    );
  }

  /** Ends the current connection at once; the next one is made with the latest credentials. */
  reconnect(): void {
    this.client.terminate();
  }

  async dispose(): Promise<void> {
    await this.client.dispose();
  }
}
