import type { ButtonHTMLAttributes, ReactNode } from "react";

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & { children: ReactNode };

const BASE =
  "inline-flex items-center gap-1.5 rounded-full px-3 py-1 text-xs font-semibold transition-colors disabled:cursor-not-allowed disabled:opacity-50";

/** A quiet button of the card's action rows. */
export function ChipButton({ className = "", children, ...rest }: ButtonProps) {
  return (
    <button
      type="button"
      className={`${BASE} border border-slate-200 text-slate-600 hover:bg-slate-100 dark:border-slate-700 dark:text-slate-300 dark:hover:bg-slate-800 ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}

export function PrimaryButton({ className = "", children, ...rest }: ButtonProps) {
  return (
    <button type="button" className={`${BASE} bg-blue-600 text-white hover:bg-blue-700 ${className}`} {...rest}>
      {children}
    </button>
  );
}

export function SecondaryButton({ className = "", children, ...rest }: ButtonProps) {
  return (
    <button
      type="button"
      className={`${BASE} text-slate-600 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800 ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}
