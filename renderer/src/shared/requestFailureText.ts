// The text a page shows for a failed request of its own, in the interface language: a refusal reads as the
// page's own text for it (what the backend said goes to the log), any other failure as `failureText` gives it.
import { failureText } from "../backend/failureText";
import { isRequestFailure } from "../backend/requestFailure";
import type { Translate } from "../i18n/i18n";

export function requestFailureText(error: unknown, t: Translate, refusalKey: string): string {
  return isRequestFailure(error) && error.kind === "refused" ? t(refusalKey) : failureText(error, t);
}
