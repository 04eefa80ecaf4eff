import type { Plugin } from 'vite';
import { STYLE_DOCUMENTS } from '../../ui/map/basemapFiles';
import { monochromeStyle, type StyleTheme } from './monochromeStyle';

function setting(profile: Readonly<Record<string, unknown>>, name: string): string {
  const value = profile[name];
  if (typeof value !== 'string' || !/^[A-Za-z0-9_.-]+$/.test(value)) throw new Error(`settings profile: '${name}' must be an account or style identifier`);
  return value;
}

/** The style documents of a profile, by file name: the publisher's account and style identifiers are its settings. */
export function styleDocuments(profile: Readonly<Record<string, unknown>>): Record<string, string> {
  const account = setting(profile, 'mapStyleAccount');
  const ids: Record<StyleTheme, string> = { white: setting(profile, 'mapStyleWhiteId'), dark: setting(profile, 'mapStyleDarkId') };
  const documents: Record<string, string> = {};
  for (const theme of ['white', 'dark'] as const) {
    documents[STYLE_DOCUMENTS[theme]] = `${JSON.stringify(monochromeStyle(theme, { account, styleId: ids[theme] }), null, 2)}\n`;
  }
  return documents;
}

/** Emits the white and the dark style documents with the page (and serves them in development). */
export function mapStyleDocuments(profile: Readonly<Record<string, unknown>>): Plugin {
  const documents = styleDocuments(profile);
  return {
    name: 'veyra-map-style-documents',
    configureServer(server) {
      for (const [fileName, text] of Object.entries(documents)) {
        server.middlewares.use(`/${fileName}`, (_request, response) => {
          response.setHeader('content-type', 'application/json');
          response.end(text);
        });
      }
    },
    generateBundle() {
      for (const [fileName, source] of Object.entries(documents)) this.emitFile({ type: 'asset', fileName, source });
    },
  };
}
