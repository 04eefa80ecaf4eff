import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

function PageRoot() {
  return <div className="app-alive">Veyra Duvu</div>;
}

const container = document.getElementById('root');
if (!container) throw new Error('page root element missing');
createRoot(container).render(
  <StrictMode>
    <PageRoot />
  </StrictMode>,
);
