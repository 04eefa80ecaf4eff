import { Button, NonIdealState } from '@blueprintjs/core';
import { Children, Component, isValidElement, type ErrorInfo, type ReactNode } from 'react';
import { reportError } from './crashReporting';
import { isWebGLAvailable, WebGLUnavailableError } from './webgl';

export interface ErrorBoundaryProps {
  readonly children?: ReactNode;
  /** Set only for the page root: the screen then offers "Reload". */
  readonly isTopLevel?: boolean;
  /** Any error counts as a graphics error when the web view cannot create a WebGL context. */
  readonly verifyMapGlSupport?: boolean;
  /**
   * While the error screen is shown, a change of this value draws the children again (a cell
   * retries when new data arrives). A retry that fails the same way is not reported again.
   */
  readonly retryKey?: unknown;
}

interface ErrorBoundaryState {
  readonly error?: Error;
  /** Identifier of the crash report made for this error, once the service accepted it. */
  readonly reportId?: string;
  /** Type and key of each child when the error was caught: other children mean another screen. */
  readonly failedChildren?: readonly ChildIdentity[];
}

type ChildIdentity = readonly [unknown, string | null];

function childIdentities(children: ReactNode): ChildIdentity[] {
  return Children.toArray(children).map((child) => (isValidElement(child) ? [child.type, child.key] : [child, null]));
}

function sameChildren(a: readonly ChildIdentity[], b: readonly ChildIdentity[]): boolean {
  return a.length === b.length && a.every((item, i) => item[0] === b[i]?.[0] && item[1] === b[i]?.[1]);
}

function asError(value: unknown): Error {
  if (value instanceof Error) return value;
  return new Error(typeof value === 'string' ? value : String(value));
}

/** Classifies a caught error the way the error screen needs it. */
export function classifyError(error: Error, verifyMapGlSupport = false): { isNetworkError: boolean; isWebGLError: boolean } {
  const isNetworkError = error.name === 'NetworkError' || error.name === 'ChunkLoadError';
  const isWebGLError =
    error instanceof WebGLUnavailableError ||
    error.message.includes('Failed to initialize WebGL') ||
    (verifyMapGlSupport && !isWebGLAvailable());
  return { isNetworkError, isWebGLError };
}

/** The explanatory text of the error screen. */
export function errorScreenText(isTopLevel: boolean, isNetworkError: boolean, isWebGLError: boolean): string {
  let text = '';
  if (!isNetworkError && !isWebGLError) text += "We're sorry about that. ";
  if (isWebGLError) text += 'Your browser apparently does not support WebGL, but this technology is required to display maps. ';
  if (isTopLevel || isNetworkError) {
    text += 'Try reloading the page';
    if (isNetworkError) text += ' after going back online';
    text += '. ';
  }
  return text;
}

/** Replaces a failed part of the page by an error screen, and reports unexpected errors. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = {};
  /** Name and message of the last error reported, and its report's identifier once known. */
  private lastReport?: { readonly signature: string; reportId?: string };
  private mounted = false;

  static getDerivedStateFromError(caught: unknown): Partial<ErrorBoundaryState> {
    return { error: asError(caught), reportId: undefined, failedChildren: undefined };
  }

  override componentDidMount(): void {
    this.mounted = true;
  }

  override componentWillUnmount(): void {
    this.mounted = false;
  }

  override componentDidCatch(caught: unknown, info: ErrorInfo): void {
    const error = this.state.error ?? asError(caught);
    this.setState({ failedChildren: childIdentities(this.props.children) });
    const { isNetworkError, isWebGLError } = classifyError(error, this.props.verifyMapGlSupport);
    if (isNetworkError || isWebGLError) return;
    const signature = `${error.name}: ${error.message}`;
    if (this.lastReport?.signature === signature) {
      if (this.lastReport.reportId !== undefined) this.setState({ reportId: this.lastReport.reportId });
      return;
    }
    const report: { readonly signature: string; reportId?: string } = { signature };
    this.lastReport = report;
    void reportError(error, { componentStack: info.componentStack ?? undefined }).then((reportId) => {
      report.reportId = reportId;
      // The identifier is shown only while this error is still on screen.
      if (reportId !== undefined && this.mounted && this.state.error === error) this.setState({ reportId });
    });
  }

  override componentDidUpdate(prevProps: ErrorBoundaryProps, prevState: ErrorBoundaryState): void {
    const { error, failedChildren } = this.state;
    // Only an error already on screen is retried, not one caught in this very update.
    if (error && prevState.error === error && !Object.is(prevProps.retryKey, this.props.retryKey)) {
      this.setState({ error: undefined, reportId: undefined, failedChildren: undefined });
      return;
    }
    if (!failedChildren || prevProps.children === this.props.children) return;
    if (!sameChildren(failedChildren, childIdentities(this.props.children))) {
      this.setState({ error: undefined, reportId: undefined, failedChildren: undefined });
    }
  }

  override render(): ReactNode {
    const { error, reportId } = this.state;
    if (!error) return this.props.children;
    const { isNetworkError, isWebGLError } = classifyError(error, this.props.verifyMapGlSupport);
    return (
      <ErrorScreen
        error={error}
        isTopLevel={this.props.isTopLevel ?? false}
        isNetworkError={isNetworkError}
        isWebGLError={isWebGLError}
        reportId={reportId}
      />
    );
  }
}

export interface ErrorScreenProps {
  readonly error: Error;
  readonly isTopLevel: boolean;
  readonly isNetworkError: boolean;
  readonly isWebGLError: boolean;
  readonly reportId?: string;
}

/** The notice shown in place of a failed part of the page. */
export function ErrorScreen({ error, isTopLevel, isNetworkError, isWebGLError, reportId }: ErrorScreenProps) {
  return (
    <div className="veyra-error-screen" style={{ overflow: 'auto', minWidth: 400, minHeight: 200, height: '100%' }}>
      <NonIdealState
        icon={isNetworkError ? 'outdated' : 'error'}
        title={isNetworkError ? 'Your Connection Appears to be Offline' : 'An Error Occurred'}
        description={
          <div>
            <p>{errorScreenText(isTopLevel, isNetworkError, isWebGLError)}</p>
            <p style={{ color: 'grey', fontSize: '80%' }}>
              <b>{error.name}:</b> {error.message}
            </p>
            {reportId ? <p style={{ color: 'grey', fontSize: '80%' }}>Report ID: {reportId}</p> : null}
          </div>
        }
        action={isTopLevel ? <Button icon="repeat" text="Reload" onClick={() => window.location.reload()} /> : undefined}
      />
    </div>
  );
}
