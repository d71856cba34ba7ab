// The script interface object for pages that do not bundle the modules themselves (panel, pill).
// Built into one self-contained script that the shell injects right after its internals.
import { getIdentifier, getName, getVersion } from "./app";
import { invoke, isInShell } from "./core";
import { emit, emitTo, listen, once } from "./event";
import { ShellWindow, getCurrentWindow } from "./window";

export const shellGlobal = {
  core: { invoke, isInShell },
  event: { listen, once, emit, emitTo },
  window: { getCurrentWindow, ShellWindow },
  app: { getVersion, getName, getIdentifier },
};

// Plug-ins add their own members to this object, so it stays extensible.
window.__TAMBERLO__ = shellGlobal;
