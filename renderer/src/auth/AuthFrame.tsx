import { Mic } from "lucide-react";
import { type ReactNode, useEffect, useState } from "react";
import type { ResultLine } from "./loginHooks";

/** The dark, draggable window background of both sign-in screens, with the logo on top. */
export function AuthFrame({ children }: { children: ReactNode }) {
  return (
    <div data-shell-drag-region className="flex min-h-screen items-center justify-center bg-[#0B1120] p-6 text-slate-100">
      <div data-shell-no-drag className="flex w-full max-w-sm flex-col items-center gap-4 text-center">
        <div className="flex h-16 w-16 items-center justify-center rounded-full bg-white text-[#0B1120]">
          <Mic aria-hidden="true" className="h-8 w-8" />
        </div>
        {children}
      </div>
    </div>
  );
}

/** Seconds left before a button may be used again; counts down once a second to 0. */
export function useCooldown() {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (seconds <= 0) return;
    const timer = setTimeout(() => setSeconds((left) => Math.max(0, left - 1)), 1000);
    return () => clearTimeout(timer);
  }, [seconds]);
  return [seconds, setSeconds] as const;
}

export const inputClass =
  "w-full rounded-lg border border-slate-700 bg-slate-900 px-3 py-2 text-slate-100 placeholder:text-slate-500 focus:border-blue-500 focus:outline-none";
export const primaryButtonClass =
  "w-full rounded-lg bg-[#2563EB] px-4 py-2 font-semibold text-white hover:bg-blue-500 disabled:cursor-not-allowed disabled:opacity-60";
export const linkButtonClass = "font-semibold text-blue-400 hover:text-blue-300 disabled:opacity-60";

/** A request's result line: a success in green, a failure in the error colour of the form. */
export function ResultMessage({ testId, line }: { testId: string; line: ResultLine }) {
  return (
    <p
      data-testid={testId}
      role={line.failed ? "alert" : "status"}
      className={`text-sm wrap-anywhere ${line.failed ? "text-red-400" : "text-green-400"}`}
    >
      {line.text}
    </p>
  );
}
