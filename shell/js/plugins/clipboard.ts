// Plain text on the system clipboard, through the shell's clipboard plug-in.
import { invoke } from "../core";

/** Replaces the clipboard's content with `text`. */
export function writeText(text: string): Promise<void> {
  return invoke<void>("plugin:clipboard|write_text", { text });
}

/** The clipboard's text, or null when it holds no text. */
export function readText(): Promise<string | null> {
  return invoke<string | null>("plugin:clipboard|read_text");
}
