import { Check, LoaderCircle } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import { SecondaryButton, PrimaryButton } from "./cardButtons";

/** The spoken form and its written reformulation side by side, to accept or drop. */
export function ReformulationPreview({
  original,
  reformulated,
  busy,
  onApply,
  onCancel,
}: {
  original: string;
  reformulated: string;
  /** Apply is under way: neither button takes a press. */
  busy: boolean;
  onApply: () => void;
  onCancel: () => void;
}) {
  const { t } = useI18n();
  return (
    <section
      data-testid="reformulation-preview"
      className="mb-4 rounded-xl border border-violet-200 bg-violet-50/60 p-4 dark:border-violet-900 dark:bg-violet-950/30"
    >
      <h3 className="mb-3 text-sm font-semibold text-violet-700 dark:text-violet-300">{t("recorder.preview_title")}</h3>
      <div className="grid grid-cols-2 gap-3">
        <div className="min-w-0 rounded-lg bg-white p-3 dark:bg-slate-900">
          <div className="mb-1 text-xs font-semibold tracking-wide text-slate-400 uppercase">{t("recorder.original")}</div>
          <p
            data-testid="preview-original"
            className="text-sm whitespace-pre-wrap wrap-anywhere text-slate-600 dark:text-slate-300"
          >
            {original}
          </p>
        </div>
        <div className="min-w-0 rounded-lg bg-white p-3 ring-1 ring-violet-200 dark:bg-slate-900 dark:ring-violet-800">
          <div className="mb-1 text-xs font-semibold tracking-wide text-violet-500 uppercase">{t("recorder.reformulated")}</div>
          <p data-testid="preview-reformulated" className="text-sm whitespace-pre-wrap wrap-anywhere">
            {reformulated}
          </p>
        </div>
      </div>
      <div className="mt-3 flex justify-end gap-2">
        <SecondaryButton disabled={busy} onClick={onCancel}>
          {t("recorder.cancel")}
        </SecondaryButton>
        <PrimaryButton disabled={busy} onClick={onApply}>
          {busy ? <LoaderCircle aria-hidden="true" size={14} className="animate-spin" /> : <Check aria-hidden="true" size={14} />}
          {t("recorder.apply")}
        </PrimaryButton>
      </div>
    </section>
  );
}
