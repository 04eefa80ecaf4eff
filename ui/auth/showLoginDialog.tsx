import type { DialogService } from '../shell/DialogService';
import { LiveAppSignInScreen } from './LiveAppSignInScreen';

let openPrompt: AbortController | undefined;

/**
 * The sign-in prompt: cancels a prompt still open, then shows the sign-in screen in a dialog.
 * Resolves true after a successful sign-in, absent when closed.
 */
export function showLoginDialog(dialogService: DialogService): Promise<boolean | undefined> {
  openPrompt?.abort();
  const prompt = new AbortController();
  openPrompt = prompt;
  return dialogService
    .custom<boolean>({
      title: 'Sign in',
      icon: 'log-in',
      signal: prompt.signal,
      render: (onSubmit) => <LiveAppSignInScreen onSuccess={() => onSubmit(true)} />,
    })
    .finally(() => {
      if (openPrompt === prompt) openPrompt = undefined;
    });
}
