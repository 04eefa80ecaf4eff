import type { DialogProps, IconName, Intent, MaybeElement } from '@blueprintjs/core';
import type { ReactNode } from 'react';

export const DialogType = { Alert: 0, Confirm: 1, Prompt: 2, Custom: 3 } as const;
export type DialogType = (typeof DialogType)[keyof typeof DialogType];

interface CommonDialogOptions {
  /** Wait until every dialog open or queued before this one has closed. */
  readonly showAfterOpenDialogs?: boolean;
  /** Aborting it closes the dialog; the caller receives nothing. */
  readonly signal?: AbortSignal;
}

/** Options of the standard dialogs (alert, confirm, prompt). */
export interface StandardDialogOptions extends CommonDialogOptions {
  readonly title?: string;
  readonly message?: ReactNode;
  readonly icon?: IconName | MaybeElement;
  /** Initial text of a prompt. */
  readonly default?: string;
  readonly placeholderText?: string;
  readonly confirmText?: string;
  readonly confirmIntent?: Intent;
  readonly confirmIcon?: IconName | MaybeElement;
  readonly rejectText?: string;
  readonly rejectIcon?: IconName | MaybeElement;
  readonly dialogProps?: Partial<DialogProps>;
}

/** Options of a dialog whose content the caller draws. */
export interface CustomDialogOptions<T> extends CommonDialogOptions {
  readonly title?: ReactNode;
  readonly icon?: IconName | MaybeElement;
  readonly width?: number;
  readonly dialogProps?: Partial<DialogProps>;
  /** Closing through the dialog's own controls first asks to discard unsaved changes. */
  readonly handleUnsavedChanges?: boolean;
  readonly render: (onSubmit: (value: T) => void, onClose: (shouldIgnoreUnsavedChanges?: boolean) => void) => ReactNode;
}

/** A plain text given instead of options is the message. */
export type StandardDialogInput = StandardDialogOptions | string;

interface RequestBase {
  readonly key: string;
}

export type DialogRequest =
  | (RequestBase & { readonly type: typeof DialogType.Alert | typeof DialogType.Confirm | typeof DialogType.Prompt; readonly options: StandardDialogOptions })
  | (RequestBase & { readonly type: typeof DialogType.Custom; readonly options: CustomDialogOptions<unknown> });

interface PendingRequest {
  readonly request: DialogRequest;
  readonly resolve: (value: unknown) => void;
  readonly disposeSignal: () => void;
}

export function toStandardOptions(input: StandardDialogInput): StandardDialogOptions {
  return typeof input === 'string' ? { message: input } : input;
}

/**
 * The ordered stacks of open and waiting dialogs. Only the front stack is shown, every dialog of
 * it at once with the newest on top. Snapshots are immutable: a change makes new arrays.
 */
export class DialogQueue {
  private stacks: readonly (readonly DialogRequest[])[] = [];
  private readonly pending = new Map<string, PendingRequest>();
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The dialogs to show now, oldest first. */
  getFrontStack = (): readonly DialogRequest[] => this.stacks[0] ?? EMPTY;

  /** All stacks, front first. */
  getStacks(): readonly (readonly DialogRequest[])[] {
    return this.stacks;
  }

  alert(input: StandardDialogInput): Promise<void> {
    return this.open({ key: newKey(), type: DialogType.Alert, options: toStandardOptions(input) }).then(() => undefined);
  }

  confirm(input: StandardDialogInput): Promise<boolean> {
    return this.open({ key: newKey(), type: DialogType.Confirm, options: toStandardOptions(input) }).then((v) => v === true);
  }

  prompt(input: StandardDialogInput): Promise<string | undefined> {
    return this.open({ key: newKey(), type: DialogType.Prompt, options: toStandardOptions(input) }) as Promise<string | undefined>;
  }

  custom<T>(options: CustomDialogOptions<T>): Promise<T | undefined> {
    const request: DialogRequest = { key: newKey(), type: DialogType.Custom, options: options as CustomDialogOptions<unknown> };
    return this.open(request) as Promise<T | undefined>;
  }

  /** Answers a dialog as submitted: true for a confirm, the text of a prompt, the value of a custom dialog. */
  submit(key: string, value?: unknown): void {
    const entry = this.pending.get(key);
    if (!entry) return;
    const { type } = entry.request;
    this.finish(key, type === DialogType.Confirm ? true : type === DialogType.Alert ? undefined : value);
  }

  /** Answers a dialog as closed: false for a confirm, nothing otherwise. */
  close(key: string): void {
    const entry = this.pending.get(key);
    if (!entry) return;
    this.finish(key, entry.request.type === DialogType.Confirm ? false : undefined);
  }

  private open(request: DialogRequest): Promise<unknown> {
    const { signal, showAfterOpenDialogs } = request.options;
    if (signal?.aborted) return Promise.resolve(undefined);
    return new Promise((resolve) => {
      const onAbort = () => this.finish(request.key, undefined);
      signal?.addEventListener('abort', onAbort, { once: true });
      this.pending.set(request.key, { request, resolve, disposeSignal: () => signal?.removeEventListener('abort', onAbort) });
      const [front, ...rest] = this.stacks;
      if (showAfterOpenDialogs || !front) this.stacks = [...this.stacks, [request]];
      else this.stacks = [[...front, request], ...rest];
      this.notify();
    });
  }

  private finish(key: string, value: unknown): void {
    const entry = this.pending.get(key);
    if (!entry) return;
    this.pending.delete(key);
    entry.disposeSignal();
    this.stacks = this.stacks.map((stack) => stack.filter((r) => r.key !== key)).filter((stack) => stack.length > 0);
    this.notify();
    entry.resolve(value);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

const EMPTY: readonly DialogRequest[] = [];

function newKey(): string {
  return `dialog_${crypto.randomUUID()}`;
}
