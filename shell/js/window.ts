// The shell's windows, addressed by label.
import { NOT_IN_SHELL, internals, invoke } from "./core";
import { listen, type EventHandler, type UnlistenFn } from "./event";
import { PAGE_NAMES } from "./names";

/** Physical pixels. */
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** Physical pixels. */
export interface PhysicalSize {
  width: number;
  height: number;
}

export const WINDOW_MOVED = `${PAGE_NAMES.eventPrefix}window-moved`;
export const WINDOW_RESIZED = `${PAGE_NAMES.eventPrefix}window-resized`;
export const WINDOW_FOCUS = `${PAGE_NAMES.eventPrefix}window-focus`;

export class ShellWindow {
  readonly label: string;

  constructor(label: string) {
    this.label = label;
  }

  private call<T>(operation: string): Promise<T> {
    return invoke<T>(`plugin:window|${operation}`, { label: this.label });
  }

  show(): Promise<void> {
    return this.call("show");
  }
  hide(): Promise<void> {
    return this.call("hide");
  }
  setFocus(): Promise<void> {
    return this.call("set_focus");
  }
  center(): Promise<void> {
    return this.call("center");
  }
  startDragging(): Promise<void> {
    return this.call("start_dragging");
  }
  innerPosition(): Promise<PhysicalPosition> {
    return this.call("inner_position");
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.call("outer_position");
  }
  innerSize(): Promise<PhysicalSize> {
    return this.call("inner_size");
  }
  outerSize(): Promise<PhysicalSize> {
    return this.call("outer_size");
  }
  scaleFactor(): Promise<number> {
    return this.call("scale_factor");
  }
  isVisible(): Promise<boolean> {
    return this.call("is_visible");
  }
  isFocused(): Promise<boolean> {
    return this.call("is_focused");
  }
  title(): Promise<string> {
    return this.call("title");
  }

  // The shell sends window events only to the window concerned, so these report on the page's own window.
  onMoved(handler: EventHandler<PhysicalPosition>): Promise<UnlistenFn> {
    return listen(WINDOW_MOVED, handler);
  }
  onResized(handler: EventHandler<PhysicalSize>): Promise<UnlistenFn> {
    return listen(WINDOW_RESIZED, handler);
  }
  onFocusChanged(handler: EventHandler<boolean>): Promise<UnlistenFn> {
    return listen(WINDOW_FOCUS, handler);
  }
}

export function getCurrentWindow(): ShellWindow {
  const shell = internals();
  if (!shell) throw new Error(NOT_IN_SHELL);
  return new ShellWindow(shell.metadata.currentWindow.label);
}
