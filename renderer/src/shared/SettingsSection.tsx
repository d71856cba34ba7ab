// The settings page's building blocks, shared by the settings, hotkey editor and account features: a section
// with its small upper-case heading and card, a labelled row, and the on/off switch.
import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export function SettingsSection({
  icon: Icon,
  title,
  testId,
  children,
}: {
  icon: LucideIcon;
  title: string;
  testId?: string;
  children: ReactNode;
}) {
  return (
    <section data-testid={testId} aria-label={title} className="flex flex-col gap-3">
      <h2 className="flex items-center gap-2 text-xs font-semibold tracking-wider text-slate-500 uppercase dark:text-slate-400">
        <Icon aria-hidden="true" size={14} />
        {title}
      </h2>
      <div className="flex flex-col gap-5 rounded-2xl border border-slate-200 bg-white p-5 shadow-sm dark:border-slate-800 dark:bg-slate-900/60">
        {children}
      </div>
    </section>
  );
}

/** A title with its description on the left, the control on the right. */
export function SettingRow({
  title,
  description,
  dimmed = false,
  children,
}: {
  title: string;
  description?: string;
  dimmed?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className={`flex items-center justify-between gap-4 transition-opacity ${dimmed ? "opacity-50" : ""}`}>
      <div className="min-w-0">
        <p className="text-sm font-medium text-slate-900 dark:text-slate-100">{title}</p>
        {description && <p className="mt-0.5 text-xs text-slate-500 dark:text-slate-400">{description}</p>}
      </div>
      {children}
    </div>
  );
}

/** An on/off switch; its tooltip says the current state. */
export function Toggle({
  on,
  onChange,
  label,
  tooltip,
  disabled = false,
}: {
  on: boolean;
  onChange: () => void;
  label: string;
  tooltip: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      title={tooltip}
      disabled={disabled}
      onClick={onChange}
      className={`relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
        on ? "bg-[#2563EB]" : "bg-slate-300 dark:bg-slate-700"
      }`}
    >
      <span
        aria-hidden="true"
        className={`inline-block h-5 w-5 rounded-full bg-white shadow transition-transform ${on ? "translate-x-5" : "translate-x-0.5"}`}
      />
    </button>
  );
}
