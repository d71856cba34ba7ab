import { PagePlaceholder } from "./PagePlaceholder";
import type { SettingsPageProps } from "./pageProps";

export default function SettingsPage(_props: SettingsPageProps) {
  return <PagePlaceholder name="Settings" />;
}
