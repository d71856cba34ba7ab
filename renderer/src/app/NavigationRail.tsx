import { Command, GraduationCap, History, Layers, LogOut, Mic, Settings, type LucideIcon } from "lucide-react";
import { useI18n } from "../i18n/i18n";

export type PageId = "recorder" | "history" | "learn" | "flashcards" | "settings";

const PAGES: readonly { id: PageId; icon: LucideIcon; label: string }[] = [
  { id: "recorder", icon: Mic, label: "nav.recorder" },
  { id: "history", icon: History, label: "nav.history" },
  { id: "learn", icon: GraduationCap, label: "nav.learn" },
  { id: "flashcards", icon: Layers, label: "nav.flashcards" },
  { id: "settings", icon: Settings, label: "nav.settings" },
];

/** The badge text on the Flashcards button, or null for no badge. */
export function dueBadgeText(dueCount: number): string | null {
  if (!(dueCount > 0)) return null;
  return dueCount > 99 ? "99+" : String(dueCount);
}

function Tooltip({ text }: { text: string }) {
  return (
    <span
      role="tooltip"
      className="pointer-events-none absolute top-1/2 left-full z-50 ml-3 hidden -translate-y-1/2 rounded-md bg-slate-900 px-2 py-1 text-[12px] whitespace-nowrap text-white shadow-lg group-hover:block"
    >
      {text}
    </span>
  );
}

export interface NavigationRailProps {
  page: PageId;
  onPageChange: (page: PageId) => void;
  dueCount: number;
  onLogout: () => void;
}

export function NavigationRail({ page, onPageChange, dueCount, onLogout }: NavigationRailProps) {
  const { t } = useI18n();
  const badge = dueBadgeText(dueCount);
  return (
    <nav data-shell-drag-region className="flex w-20 shrink-0 flex-col items-center gap-6 bg-[#0B1120] py-6">
      <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-[#2563EB] text-white">
        <Command aria-hidden="true" size={24} />
      </div>
      <div className="flex flex-col items-center gap-4">
        {PAGES.map(({ id, icon: Icon, label }) => {
          const current = id === page;
          return (
            <button
              key={id}
              type="button"
              data-shell-no-drag
              aria-label={t(label)}
              aria-current={current ? "page" : undefined}
              onClick={() => onPageChange(id)}
              className={`group relative flex h-10 w-10 items-center justify-center rounded-[12px] transition-colors ${
                current
                  ? "bg-[#2563EB] text-white shadow-lg shadow-blue-900/50"
                  : "text-slate-400 hover:bg-white/10 hover:text-white"
              }`}
            >
              <Icon aria-hidden="true" size={20} />
              {id === "flashcards" && badge !== null && (
                <span
                  data-testid="due-badge"
                  className="absolute -top-1 -right-1 flex h-4 min-w-4 items-center justify-center rounded-full bg-[#F43F5E] px-1 text-[10px] leading-none font-bold text-white"
                >
                  {badge}
                </span>
              )}
              <Tooltip text={t(label)} />
            </button>
          );
        })}
      </div>
      <button
        type="button"
        data-shell-no-drag
        aria-label={t("nav.logout")}
        onClick={onLogout}
        className="group relative mt-auto flex h-10 w-10 items-center justify-center rounded-[12px] text-slate-400 transition-colors hover:bg-red-500/15 hover:text-red-400"
      >
        <LogOut aria-hidden="true" size={20} />
        <Tooltip text={t("nav.logout")} />
      </button>
    </nav>
  );
}
