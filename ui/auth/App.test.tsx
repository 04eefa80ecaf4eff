// @vitest-environment jsdom
import { OverlaysContext } from '@blueprintjs/core';
import { cleanup, render, screen } from '@testing-library/react';
import { useContext } from 'react';
import { afterEach, expect, it } from 'vitest';
import { App } from './App';

afterEach(cleanup);

function OverlayStackProbe() {
  return <output>{useContext(OverlaysContext).hasProvider ? 'provided' : 'missing'}</output>;
}

it('gives the page the toolkit overlay stack that dialogs and popovers rely on', () => {
  render(
    <App>
      <OverlayStackProbe />
    </App>,
  );
  expect(screen.getByRole('status').textContent).toBe('provided');
});
