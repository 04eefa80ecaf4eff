import { Button, Dialog, DialogBody, DialogFooter, InputGroup, Intent } from '@blueprintjs/core';
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import {
  DialogQueue,
  DialogType,
  type CustomDialogOptions,
  type DialogRequest,
  type StandardDialogInput,
  type StandardDialogOptions,
} from './dialogQueue';
import { ErrorBoundary } from './ErrorBoundary';
import { unsavedChangesManager } from './unsavedChangesManager';

/** Opens modal dialogs and awaits their answers. */
export interface DialogService {
  alert(options: StandardDialogInput): Promise<void>;
  confirm(options: StandardDialogInput): Promise<boolean>;
  prompt(options: StandardDialogInput): Promise<string | undefined>;
  custom<T>(options: CustomDialogOptions<T>): Promise<T | undefined>;
}

function missingProvider(): Promise<never> {
  return Promise.reject(new Error('No dialog service: the view is outside a DialogServiceProvider'));
}

const noDialogService: DialogService = {
  alert: missingProvider,
  confirm: missingProvider,
  prompt: missingProvider,
  custom: missingProvider,
};

const DialogServiceContext = createContext<DialogService>(noDialogService);

/** The dialog service of the nearest provider; outside one every operation fails at once. */
export function useDialogService(): DialogService {
  return useContext(DialogServiceContext);
}

/** Holds the page's dialog queue and draws its front stack above the children. */
export function DialogServiceProvider({ children }: { readonly children?: ReactNode }) {
  const [queue] = useState(() => new DialogQueue());
  const service = useMemo<DialogService>(
    () => ({
      alert: (o) => queue.alert(o),
      confirm: (o) => queue.confirm(o),
      prompt: (o) => queue.prompt(o),
      custom: (o) => queue.custom(o),
    }),
    [queue],
  );
  useEffect(
    () => unsavedChangesManager.attachConfirmer((title, message) => queue.confirm({ title, message, confirmText: 'Discard', confirmIntent: Intent.DANGER })),
    [queue],
  );
  const front = useSyncExternalStore(queue.subscribe, queue.getFrontStack);
  return (
    <DialogServiceContext.Provider value={service}>
      {children}
      {front.map((request) =>
        request.type === DialogType.Custom ? (
          <CustomDialog key={request.key} request={request} queue={queue} />
        ) : (
          <ActionDialog key={request.key} dialogKey={request.key} type={request.type} options={request.options} queue={queue} />
        ),
      )}
    </DialogServiceContext.Provider>
  );
}

const DEFAULT_TITLES: Record<number, string> = { [DialogType.Alert]: 'Alert', [DialogType.Confirm]: 'Confirm', [DialogType.Prompt]: 'Prompt' };

interface ActionDialogProps {
  readonly dialogKey: string;
  readonly type: DialogType;
  readonly options: StandardDialogOptions;
  readonly queue: DialogQueue;
}

/** The standard alert, confirm and prompt dialog. */
export function ActionDialog({ dialogKey, type, options, queue }: ActionDialogProps) {
  const [text, setText] = useState(options.default ?? '');
  const isPrompt = type === DialogType.Prompt;
  const submit = () => {
    if (isPrompt && text === '') return;
    queue.submit(dialogKey, isPrompt ? text : undefined);
  };
  const close = () => queue.close(dialogKey);
  return (
    <Dialog
      isOpen
      title={options.title ?? DEFAULT_TITLES[type]}
      icon={options.icon}
      onClose={close}
      canOutsideClickClose
      canEscapeKeyClose
      {...options.dialogProps}
    >
      <DialogBody>
        {options.message !== undefined ? <p>{options.message}</p> : null}
        {isPrompt ? (
          <form
            onSubmit={(event) => {
              event.preventDefault();
              submit();
            }}
          >
            <InputGroup autoFocus value={text} placeholder={options.placeholderText} onValueChange={(value) => setText(value)} />
          </form>
        ) : null}
      </DialogBody>
      <DialogFooter
        actions={
          <>
            {type !== DialogType.Alert ? <Button text={options.rejectText ?? 'Cancel'} icon={options.rejectIcon} onClick={close} /> : null}
            <Button
              text={options.confirmText ?? 'Confirm'}
              intent={options.confirmIntent ?? Intent.PRIMARY}
              icon={options.confirmIcon}
              disabled={isPrompt && text === ''}
              onClick={submit}
            />
          </>
        }
      />
    </Dialog>
  );
}

interface CustomDialogProps {
  readonly request: Extract<DialogRequest, { type: typeof DialogType.Custom }>;
  readonly queue: DialogQueue;
}

function CustomDialog({ request, queue }: CustomDialogProps) {
  const { options, key } = request;
  const onSubmit = (value: unknown) => queue.submit(key, value);
  const onClose = (shouldIgnoreUnsavedChanges?: boolean) => {
    if (options.handleUnsavedChanges && !shouldIgnoreUnsavedChanges) {
      void unsavedChangesManager.proceedWithConfirmation('close the dialog', () => queue.close(key));
    } else {
      queue.close(key);
    }
  };
  const width = options.width !== undefined ? Math.min(options.width, window.innerWidth) : undefined;
  return (
    <Dialog
      isOpen
      title={options.title}
      icon={options.icon}
      onClose={() => onClose(false)}
      canOutsideClickClose={false}
      canEscapeKeyClose={false}
      style={width !== undefined ? { width } : undefined}
      {...options.dialogProps}
    >
      <ErrorBoundary>{options.render(onSubmit, onClose)}</ErrorBoundary>
    </Dialog>
  );
}
