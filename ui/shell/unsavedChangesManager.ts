/** Asks the user a yes/no question; resolves true for yes. */
export type DiscardConfirmer = (title: string, message: string) => Promise<boolean>;

function discardMessage(verb: string): string {
  return `There are unsaved changes. Are you sure you want to ${verb} without saving?`;
}

/** One page-wide flag of unsaved changes, with the questions that guard leaving them. */
class UnsavedChangesManager {
  private hasUnsavedChanges = false;
  private confirmer: DiscardConfirmer | undefined;
  private readonly handleBeforeUnload = (event: BeforeUnloadEvent) => {
    event.preventDefault();
    event.returnValue = discardMessage('navigate away');
    return event.returnValue;
  };

  get unsavedChanges(): boolean {
    return this.hasUnsavedChanges;
  }

  setUnsavedChanges(flag: boolean): void {
    if (flag === this.hasUnsavedChanges) return;
    this.hasUnsavedChanges = flag;
    if (typeof window === 'undefined') return;
    if (flag) window.addEventListener('beforeunload', this.handleBeforeUnload);
    else window.removeEventListener('beforeunload', this.handleBeforeUnload);
  }

  clearUnsavedChanges(): void {
    this.setUnsavedChanges(false);
  }

  /** Answers true at once without unsaved changes; otherwise asks, and a yes clears the flag. */
  async confirmDiscardChanges(verb = 'navigate away'): Promise<boolean> {
    if (!this.hasUnsavedChanges) return true;
    const message = discardMessage(verb);
    const yes = this.confirmer ? await this.confirmer('Discard unsaved changes', message) : window.confirm(message);
    if (yes) this.clearUnsavedChanges();
    return yes;
  }

  /** Runs the callback when there is nothing to lose or the user agrees to discard it. */
  async proceedWithConfirmation(verb: string, callback: () => void): Promise<void> {
    if (await this.confirmDiscardChanges(verb)) callback();
  }

  /** The dialog service asks from now on; returns a disposer that hands back to the web view's box. */
  attachConfirmer(confirmer: DiscardConfirmer): () => void {
    this.confirmer = confirmer;
    return () => {
      if (this.confirmer === confirmer) this.confirmer = undefined;
    };
  }
}

export const unsavedChangesManager = new UnsavedChangesManager();
