import { type ReactNode, useState } from "react";

/**
 * A hint shown to the left of its child while the pointer is over it: a dark box with an arrow pointing at
 * the child. It takes no pointer events, so it never hides what it explains from the pointer.
 */
export function HoverHint({ children, text }: { children: ReactNode; text: string }) {
  const [shown, setShown] = useState(false);
  return (
    <span className="relative inline-flex" onMouseEnter={() => setShown(true)} onMouseLeave={() => setShown(false)}>
      {children}
      {shown && (
        <span
          role="tooltip"
          className="pointer-events-none absolute top-1/2 right-full z-50 mr-2 w-[280px] -translate-y-1/2 rounded-lg bg-slate-900 px-3 py-2 text-left text-[11px] leading-snug font-normal whitespace-normal wrap-anywhere text-white shadow-xl dark:bg-slate-700"
        >
          {text}
          <span
            aria-hidden="true"
            className="absolute top-1/2 -right-1 h-2 w-2 -translate-y-1/2 rotate-45 bg-slate-900 dark:bg-slate-700"
          />
        </span>
      )}
    </span>
  );
}
