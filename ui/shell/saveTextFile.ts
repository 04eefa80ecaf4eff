// Saving a text file the page made: through the host's save dialog, or as a browser download.

import type { SaveFileResult } from '../bridge/recording';

export type SaveFile = (suggestedName: string, text: string) => Promise<SaveFileResult>;

/** Hands the text to the browser as a download named `suggestedName`. */
function download(suggestedName: string, text: string, mimeType: string): SaveFileResult {
  const url = URL.createObjectURL(new Blob([text], { type: mimeType }));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = suggestedName;
    link.style.display = 'none';
    document.body.append(link);
    link.click();
    link.remove();
  } finally {
    // The download has taken its copy once the click is handled.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  return { saved: true, path: suggestedName };
}

/**
 * Saves `text` where the user chooses: through the host's save dialog when there is a host
 * (`saveFile`), otherwise as a download. Rejects with the host's error text when writing fails.
 */
export async function saveTextFile(saveFile: SaveFile | undefined, suggestedName: string, text: string, mimeType = 'text/csv'): Promise<SaveFileResult> {
  return saveFile ? saveFile(suggestedName, text) : download(suggestedName, text, mimeType);
}
