/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_TAMBERLO_API_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
