// The script interface object for pages that do not bundle the modules themselves (panel, pill).
// Built into one self-contained script that the shell injects right after its internals.
import { getIdentifier, getName, getVersion } from "./app";
import { invoke, isInShell } from "./core";
import { emit, emitTo, listen, once } from "./event";
import { PAGE_NAMES } from "./names";
import { readText, writeText } from "./plugins/clipboard";
import { captureKeyboard, register as registerShortcut, unregister as unregisterShortcut } from "./plugins/global-shortcut";
import { heldBytesFile, fetch as httpFetch, releaseHeldBytes } from "./plugins/http";
import { isPermissionGranted, requestPermission, sendNotification } from "./plugins/notification";
import { openUrl } from "./plugins/opener";
import { Store, getStore, load } from "./plugins/store";
import { ShellWindow, getCurrentWindow } from "./window";

export const shellGlobal = {
  core: { invoke, isInShell },
  event: { listen, once, emit, emitTo },
  window: { getCurrentWindow, ShellWindow },
  app: { getVersion, getName, getIdentifier },
  store: { load, getStore, Store },
  clipboard: { readText, writeText },
  globalShortcut: { register: registerShortcut, unregister: unregisterShortcut, captureKeyboard },
  http: { fetch: httpFetch, heldBytesFile, releaseHeldBytes },
  opener: { openUrl },
  notification: { isPermissionGranted, requestPermission, sendNotification },
};

/** The object named by `PAGE_NAMES.apiGlobal`. */
export type ShellGlobal = typeof shellGlobal;

// Plug-ins add their own members to this object, so it stays extensible.
(window as unknown as Record<string, unknown>)[PAGE_NAMES.apiGlobal] = shellGlobal;
