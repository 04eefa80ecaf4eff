import tseslint from 'typescript-eslint';

// The data model (intake, storage, data) and the replay engine stay free of view libraries and of the page's shell.
const viewLibraries = ['react', 'react-dom', 'react/*', '@blueprintjs/*', 'maplibre-gl', '@apollo/client', '@apollo/client/*'];
const dataModelPatterns = [
  ...viewLibraries.map((group) => ({ group: [group], message: 'The data model imports no view library.' })),
  { group: ['**/shell/*'], message: 'The data model knows nothing of the shell; the page hands it what it needs.' },
];

export default tseslint.config(
  { ignores: ['build/**', 'node_modules/**', 'dist/**'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [tseslint.configs.recommended],
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['ui/intake/**/*.ts', 'ui/storage/**/*.ts', 'ui/data/**/*.ts', 'ui/replay/**/*.ts'],
    ignores: ['**/*.tsx', '**/use*.ts'],
    rules: {
      'no-restricted-imports': ['error', { patterns: dataModelPatterns }],
    },
  },
);
