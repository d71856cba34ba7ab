// A part of the window that fails while rendering shows its own failure in place, and everything around
// it (the navigation rail, the recorder, the hotkey's road) keeps working.
import { AlertTriangle, RotateCcw } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useI18n } from "../i18n/i18n";

interface ErrorBoundaryProps {
  /** Tags the log line: "[App]", "[Recorder]", ... */
  area: string;
  /** A new value (another page, another result) forgets an earlier failure. */
  resetKey?: unknown;
  /** What shows instead of the children after a failure; `retry` renders them again. */
  fallback?: (retry: () => void) => ReactNode;
  children: ReactNode;
}

interface ErrorBoundaryState {
  failed: boolean;
  resetKey: unknown;
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  override state: ErrorBoundaryState = { failed: false, resetKey: this.props.resetKey };

  static getDerivedStateFromError(): Partial<ErrorBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: ErrorBoundaryProps, state: ErrorBoundaryState): Partial<ErrorBoundaryState> | null {
    return Object.is(props.resetKey, state.resetKey) ? null : { failed: false, resetKey: props.resetKey };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[${this.props.area}] Render error:`, error, info.componentStack ?? "");
  }

  private readonly retry = () => this.setState({ failed: false });

  override render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return this.props.fallback ? this.props.fallback(this.retry) : <RenderFailure onRetry={this.retry} />;
  }
}

/** "This page could not be shown." with a way to try again; `compact` for a part of a page. */
export function RenderFailure({ onRetry, compact = false }: { onRetry: () => void; compact?: boolean }) {
  const { t } = useI18n();
  return (
    <div
      role="alert"
      className={`flex flex-col items-center justify-center gap-3 text-center text-slate-600 dark:text-slate-300 ${
        compact ? "rounded-2xl border border-amber-200 p-4 dark:border-amber-900" : "h-full p-8"
      }`}
    >
      <AlertTriangle aria-hidden="true" className={compact ? "h-6 w-6 text-amber-500" : "h-10 w-10 text-amber-500"} />
      <p className="font-semibold">{t("error.page_failed")}</p>
      <button
        type="button"
        onClick={onRetry}
        className="flex items-center gap-2 rounded-xl bg-slate-100 px-4 py-2 text-sm font-medium hover:bg-slate-200 dark:bg-slate-800 dark:hover:bg-slate-700"
      >
        <RotateCcw aria-hidden="true" className="h-4 w-4" />
        {t("error.try_again")}
      </button>
    </div>
  );
}
