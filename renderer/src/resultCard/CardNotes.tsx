// What the card must tell of its result beside the texts: a text that was not typed into the application
// (it stays on the card to copy), and a change the backend refused to save, with a way to send it again.
import { CloudOff, KeyboardOff, LoaderCircle, RotateCcw } from "lucide-react";
import { useI18n } from "../i18n/i18n";
import { ChipButton } from "./cardButtons";

const NOTE =
  "flex items-center gap-2 rounded-xl border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-800 dark:border-amber-900 dark:bg-amber-950/50 dark:text-amber-200";

export interface CardNotesProps {
  notTyped: boolean;
  notSaved: boolean;
  savingAgain: boolean;
  onSaveAgain: () => void;
}

export function CardNotes({ notTyped, notSaved, savingAgain, onSaveAgain }: CardNotesProps) {
  const { t } = useI18n();
  if (!notTyped && !notSaved) return null;
  return (
    <div role="status" className="mb-4 flex flex-col gap-2">
      {notTyped && (
        <p data-testid="not-typed" className={NOTE}>
          <KeyboardOff aria-hidden="true" size={16} className="shrink-0" />
          <span>{t("recorder.not_typed")}</span>
        </p>
      )}
      {notSaved && (
        <div data-testid="not-saved" className={NOTE}>
          <CloudOff aria-hidden="true" size={16} className="shrink-0" />
          <span className="grow">{t("recorder.not_saved")}</span>
          <ChipButton disabled={savingAgain} onClick={onSaveAgain} className="shrink-0">
            {savingAgain ? (
              <LoaderCircle aria-hidden="true" size={14} className="animate-spin" />
            ) : (
              <RotateCcw aria-hidden="true" size={14} />
            )}
            {t("recorder.save_again")}
          </ChipButton>
        </div>
      )}
    </div>
  );
}
