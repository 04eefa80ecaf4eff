// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { DialogQueue } from './dialogQueue';
import { DialogServiceProvider, useDialogService, type DialogService } from './DialogService';
import { unsavedChangesManager } from './unsavedChangesManager';

afterEach(cleanup);

function titles(queue: DialogQueue): string[][] {
  return queue.getStacks().map((stack) => stack.map((r) => String(r.options.title)));
}

describe('DialogQueue', () => {
  it('stacks dialogs on the front stack and queues showAfterOpenDialogs behind every open one', async () => {
    const queue = new DialogQueue();
    const first = queue.confirm({ title: 'first' });
    const second = queue.prompt({ title: 'second' });
    const later = queue.alert({ title: 'later', showAfterOpenDialogs: true });
    const third = queue.confirm({ title: 'third' });
    expect(titles(queue)).toEqual([['first', 'second', 'third'], ['later']]);

    const [r1, r2, r3] = queue.getFrontStack();
    queue.submit(r2!.key, 'typed');
    queue.close(r3!.key);
    expect(titles(queue)).toEqual([['first'], ['later']]);
    queue.submit(r1!.key);
    expect(titles(queue)).toEqual([['later']]);
    queue.close(queue.getFrontStack()[0]!.key);
    expect(queue.getStacks()).toEqual([]);
    await expect(Promise.all([first, second, third, later])).resolves.toEqual([true, 'typed', false, undefined]);
  });

  it('answers per type: closing a prompt or custom dialog gives nothing, submitting a custom one its value', async () => {
    const queue = new DialogQueue();
    const prompt = queue.prompt('Name?');
    const custom = queue.custom<number>({ render: () => null });
    const other = queue.custom<number>({ render: () => null });
    expect(queue.getFrontStack()[0]!.options).toMatchObject({ message: 'Name?' });
    const [p, c, o] = queue.getFrontStack();
    queue.close(p!.key);
    queue.submit(c!.key, 42);
    queue.close(o!.key);
    await expect(Promise.all([prompt, custom, other])).resolves.toEqual([undefined, 42, undefined]);
    expect(p!.key).toMatch(/^dialog_[0-9a-f-]{36}$/);
  });

  it('closes a dialog when its signal aborts, and never opens one whose signal already fired', async () => {
    const queue = new DialogQueue();
    const controller = new AbortController();
    const open = queue.confirm({ title: 'a', signal: controller.signal });
    const stays = queue.alert({ title: 'b' });
    controller.abort();
    await expect(open).resolves.toBe(false);
    expect(titles(queue)).toEqual([['b']]);
    await expect(queue.custom({ render: () => null, signal: controller.signal })).resolves.toBeUndefined();
    expect(titles(queue)).toEqual([['b']]);
    queue.close(queue.getFrontStack()[0]!.key);
    await stays;
  });
});

function Capture({ onService }: { onService: (s: DialogService) => void }) {
  const service = useDialogService();
  useEffect(() => {
    onService(service);
  }, [service, onService]);
  return null;
}

async function withService(): Promise<DialogService> {
  let service: DialogService | undefined;
  render(
    <DialogServiceProvider>
      <Capture onService={(s) => (service = s)} />
    </DialogServiceProvider>,
  );
  await act(async () => undefined);
  return service!;
}

describe('DialogServiceProvider', () => {
  it('fails at once outside a provider', async () => {
    let service: DialogService | undefined;
    render(<Capture onService={(s) => (service = s)} />);
    await expect(service!.confirm('x')).rejects.toThrow(/No dialog service/);
  });

  it('keeps a prompt confirm button disabled until text is entered; Escape closes with nothing', async () => {
    const user = userEvent.setup();
    const service = await withService();
    let answer: Promise<string | undefined> | undefined;
    act(() => {
      answer = service.prompt({ title: 'Boat name', placeholderText: 'name' });
    });
    const confirm = await screen.findByRole('button', { name: 'Confirm' });
    expect(confirm.hasAttribute('disabled')).toBe(true);
    await user.type(screen.getByPlaceholderText('name'), 'Vesper');
    expect(confirm.hasAttribute('disabled')).toBe(false);
    await user.keyboard('{Escape}');
    await expect(answer).resolves.toBeUndefined();
    act(() => {
      answer = service.prompt({ title: 'Again', default: 'Halcyon' });
    });
    await user.click(await screen.findByRole('button', { name: 'Confirm' }));
    await expect(answer).resolves.toBe('Halcyon');
  });

  it('shows a second dialog on top of the first, and a queued one only after both closed', async () => {
    const user = userEvent.setup();
    const service = await withService();
    act(() => {
      void service.alert({ title: 'One' });
      void service.confirm({ title: 'Two', message: 'Sure?' });
      void service.alert({ title: 'Three', showAfterOpenDialogs: true });
    });
    const headings = await screen.findAllByRole('heading');
    expect(headings.map((h) => h.textContent)).toEqual(['One', 'Two']);
    expect(screen.queryByText('Three')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await user.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(await screen.findByText('Three')).toBeTruthy();
  });

  it('asks before a custom dialog with unsaved changes closes, and an aborted signal closes it', async () => {
    const user = userEvent.setup();
    const service = await withService();
    const controller = new AbortController();
    let answer: Promise<string | undefined> | undefined;
    act(() => {
      answer = service.custom<string>({
        title: 'Edit',
        handleUnsavedChanges: true,
        signal: controller.signal,
        render: (_submit, close) => <button onClick={() => close()}>close it</button>,
      });
    });
    unsavedChangesManager.setUnsavedChanges(true);
    await user.click(await screen.findByRole('button', { name: 'close it' }));
    expect(await screen.findByText('There are unsaved changes. Are you sure you want to close the dialog without saving?')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByRole('button', { name: 'close it' })).toBeTruthy();
    expect(unsavedChangesManager.unsavedChanges).toBe(true);
    act(() => controller.abort());
    await expect(answer).resolves.toBeUndefined();
    expect(screen.queryByRole('button', { name: 'close it' })).toBeNull();
    unsavedChangesManager.clearUnsavedChanges();
    await expect(unsavedChangesManager.confirmDiscardChanges()).resolves.toBe(true);
  });
});
