import { PagePlaceholder } from "./pages/PagePlaceholder";
import type { RecorderViewProps } from "./pages/pageProps";

// Part of the main bundle and always mounted while signed in, so a recording outlives page switches.
export function RecorderView(_props: RecorderViewProps) {
  return <PagePlaceholder name="Recorder" />;
}
