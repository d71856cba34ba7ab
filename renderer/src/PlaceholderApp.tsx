// Temporary main window: it only proves that the page, its styles and the shell modules are wired.
import { getVersion } from "@shell/app";
import { isInShell } from "@shell/core";
import { Construction } from "lucide-react";
import { useEffect, useState } from "react";

type ShellState =
  | { kind: "outside" }
  | { kind: "loading" }
  | { kind: "ready"; version: string }
  | { kind: "failed"; error: string };

export function PlaceholderApp() {
  const [shell, setShell] = useState<ShellState>(() => (isInShell() ? { kind: "loading" } : { kind: "outside" }));

  useEffect(() => {
    if (!isInShell()) return;
    let current = true;
    getVersion().then(
      (version) => current && setShell({ kind: "ready", version }),
      (error: unknown) => current && setShell({ kind: "failed", error: String(error) }),
    );
    return () => {
      current = false;
    };
  }, []);

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 bg-slate-950 p-8 text-slate-100">
      <Construction aria-hidden="true" className="h-12 w-12 text-amber-400" />
      <h1 className="text-3xl font-semibold tracking-tight">Tamberlo</h1>
      <p className="text-slate-300">The main window is under construction.</p>
      <p data-testid="shell-status" className="rounded-md bg-slate-800 px-3 py-1 text-sm text-slate-300">
        {describe(shell)}
      </p>
    </main>
  );
}

function describe(shell: ShellState): string {
  switch (shell.kind) {
    case "outside":
      return "Not running inside the desktop shell.";
    case "loading":
      return "Running inside the desktop shell.";
    case "ready":
      return `Running inside the desktop shell, version ${shell.version}.`;
    case "failed":
      return `Running inside the desktop shell; version unavailable: ${shell.error}`;
  }
}
