// The shell's page globals under the names this app gives them (app/page-names.json), for page code and
// tests that reach them directly.
import type { ShellGlobal } from "../../../shell/js/global";
import type { ShellInternals } from "../../../shell/js/types";

declare global {
  interface Window {
    __TAMBERLO_INTERNALS__?: ShellInternals;
    __TAMBERLO__?: ShellGlobal;
  }
}

export {};
