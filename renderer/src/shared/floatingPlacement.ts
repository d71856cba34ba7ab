// Where a floating piece (a mark's tooltip, the explanation card) goes once its size is known: centred on
// its point, kept 8 px inside the window's sides, and moved below the passage when it would leave the top.
import { useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";

export const EDGE_MARGIN = 8;

export interface FloatingPlacement {
  /** Horizontal centre, in window coordinates. */
  x: number;
  /** The bottom edge when above, the top edge when below. */
  y: number;
  below: boolean;
}

/**
 * `x`, `y`: the point above the passage (the bottom centre of the piece); `belowY`: the top edge's point to use
 * when the piece does not fit above it.
 */
export function placeFloating({
  x,
  y,
  belowY,
  width,
  height,
  windowWidth,
}: {
  x: number;
  y: number;
  belowY: number;
  width: number;
  height: number;
  windowWidth: number;
}): FloatingPlacement {
  const half = width / 2;
  let placedX = x;
  if (placedX - half < EDGE_MARGIN) placedX = half + EDGE_MARGIN;
  if (placedX + half > windowWidth - EDGE_MARGIN) placedX = windowWidth - half - EDGE_MARGIN;
  if (y - height < EDGE_MARGIN) return { x: placedX, y: belowY, below: true };
  return { x: placedX, y, below: false };
}

/**
 * The style of a fixed piece: drawn invisible with its bottom centre at (x, y) until measured, then placed and
 * faded in. Returns the ref for the piece and whether it went below.
 */
export function useFloatingPlacement<T extends HTMLElement>(
  x: number,
  y: number,
  belowY: number,
  fadeSeconds: number,
): { ref: RefObject<T | null>; style: CSSProperties; below: boolean } {
  const ref = useRef<T>(null);
  const [placement, setPlacement] = useState<FloatingPlacement | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const { width, height } = element.getBoundingClientRect();
    setPlacement(placeFloating({ x, y, belowY, width, height, windowWidth: document.documentElement.clientWidth }));
  }, [x, y, belowY]);
  const style: CSSProperties = placement
    ? {
        position: "fixed",
        left: placement.x,
        top: placement.y,
        transform: placement.below ? "translate(-50%, 0)" : "translate(-50%, -100%)",
        opacity: 1,
        transition: `opacity ${fadeSeconds}s ease-out`,
        zIndex: 99999,
      }
    : { position: "fixed", left: x, top: y, transform: "translate(-50%, -100%)", opacity: 0, zIndex: 99999 };
  return { ref, style, below: placement?.below ?? false };
}
