// Where the desktop bridge lives once its module has been evaluated (inside the shell only).
import type { DesktopBridge } from "./bridgeTypes";

export const BRIDGE_PROPERTY = "__tamberloDesktopBridge";

/** The bridge, or undefined outside the shell; read afresh at each call. */
export function getDesktopBridge(): DesktopBridge | undefined {
  return (window as unknown as Record<string, DesktopBridge | undefined>)[BRIDGE_PROPERTY];
}
