// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DialogServiceProvider, useDialogService, type DialogService } from '../shell/DialogService';
import { showLoginDialog } from './showLoginDialog';

afterEach(cleanup);

function renderService(): DialogService {
  let service: DialogService | undefined;
  function Capture() {
    service = useDialogService();
    return null;
  }
  render(
    <DialogServiceProvider>
      <Capture />
    </DialogServiceProvider>,
  );
  return service as DialogService;
}

describe('showLoginDialog', () => {
  it('shows one sign-in prompt: a second call closes the first, which resolves with nothing', async () => {
    const service = renderService();
    let first: Promise<boolean | undefined> | undefined;
    await act(async () => {
      first = showLoginDialog(service);
    });
    await act(async () => {
      void showLoginDialog(service);
    });
    await expect(first).resolves.toBeUndefined();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    // Without a host (this test's page) the prompt says that sign-in is not available.
    expect(screen.getByText('Sign-in is not available here')).toBeTruthy();
  });
});
