// The value of the latest committed render, for callbacks that outlive a render (event handlers, timers,
// sockets, native events) and must not be made anew with every value they read.
import { type RefObject, useInsertionEffect, useRef } from "react";

/**
 * A ref that holds `value` as of the latest commit. It is set in an insertion effect, which runs before
 * every layout and passive effect of the same commit: the effects of children that call back into their
 * parent already see the new value.
 */
export function useLatest<T>(value: T): RefObject<T> {
  const latest = useRef(value);
  useInsertionEffect(() => {
    latest.current = value;
  });
  return latest;
}
