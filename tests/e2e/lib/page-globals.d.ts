// The globals of the real app's pages that the scripts driving them (tests/e2e, bench/) read or set
// inside a page.
import type { ShellGlobal } from '../../../shell/js/global';
import type { ShellInternals } from '../../../shell/js/types';

declare global {
  interface Window {
    __TAMBERLO_INTERNALS__: ShellInternals;
    __TAMBERLO__: ShellGlobal;

    // What the scripts' own page code records, read back through WebDriver.
    __hotkeyArrivals?: number[];
    __dictationProbes?: { stopEvents: number[]; recordings: { startedAt: number; endedAt: number }[] };
    __speech?: { pressedAt: number | null; playingAt: number | null };
    __benchUnlisten?: () => Promise<void>;
    __markTimes?: { count: number; at: number }[];
    __stopMarkTimes?: () => void;
  }
}

export {};
