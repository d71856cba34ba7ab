// Opens a link in the system's default handler. The shell takes only http, https, mailto and tel
// URLs and rejects any other with a text; links with target "_blank" go the same way by themselves.
import { invoke } from "../core";

export function openUrl(url: string | URL): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url: String(url) });
}
