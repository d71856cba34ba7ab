// The names by which pages reach the shell: the script-message handler, the page global of command calls
// and events, the script interface object of pages that do not bundle these modules, and the prefix of
// the window events. An application's build gives its own (the define __SHELL_PAGE_NAMES__), so that its
// pages keep the names they were written for; the native side is given the same names in its Context.

export interface PageNames {
  messageHandler: string;
  internalsGlobal: string;
  apiGlobal: string;
  eventPrefix: string;
}

export const DEFAULT_PAGE_NAMES: PageNames = {
  messageHandler: "shell",
  internalsGlobal: "__SHELL_INTERNALS__",
  apiGlobal: "__SHELL__",
  eventPrefix: "shell://",
};

declare const __SHELL_PAGE_NAMES__: PageNames | undefined;

export const PAGE_NAMES: PageNames = typeof __SHELL_PAGE_NAMES__ === "undefined" ? DEFAULT_PAGE_NAMES : __SHELL_PAGE_NAMES__;
