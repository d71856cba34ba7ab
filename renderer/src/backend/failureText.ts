// The one way a failed request (or any other failure a page shows) becomes the text a person reads.
import type { Translate } from "../i18n/i18n";
import { isRequestFailure } from "./requestFailure";

/**
 * The text to show for `error` in the interface language of `t`: the backend's own error text as it came,
 * else one plain text per kind of failure. Anything else (an exception of a library, a transport's own
 * text) is not for a person to read: it gives `fallback`, a dictionary key ("Unknown error" unless the
 * caller has a better one).
 */
export function failureText(error: unknown, t: Translate, fallback = "error.unknown"): string {
  if (isRequestFailure(error)) {
    switch (error.kind) {
      case "timeout":
        return t("error.timeout");
      case "unreachable":
        return t("error.unreachable");
      case "dropped":
        return t("error.dropped");
      case "unreadable":
        return t("error.unreadable");
      case "signed_out":
        return t("error.signed_out");
      case "expired":
        return t("error.session_expired");
      case "refused":
        if (error.showsMessage) return error.message;
        return error.status === undefined ? t(fallback) : t("error.server_status", { status: error.status });
    }
  }
  return t(fallback);
}
