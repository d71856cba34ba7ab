import { Moon, Sun } from "lucide-react";
import { useI18n } from "../i18n/i18n";

/** A moon while the theme is light, a sun while it is dark; the tooltip names the theme a click gives. */
export function ThemeSwitch({ theme, onThemeToggle }: { theme: string; onThemeToggle: () => void }) {
  const { t } = useI18n();
  const dark = theme === "dark";
  const label = t("settings.switch_theme", { theme: t(dark ? "settings.theme_light" : "settings.theme_dark") });
  const Icon = dark ? Sun : Moon;
  return (
    <button
      type="button"
      data-testid="theme-switch"
      title={label}
      aria-label={label}
      onClick={onThemeToggle}
      className="rounded-xl border border-slate-200 p-2.5 text-slate-600 transition-colors hover:bg-slate-100 dark:border-slate-700 dark:text-amber-300 dark:hover:bg-slate-800"
    >
      <Icon aria-hidden="true" size={18} />
    </button>
  );
}
