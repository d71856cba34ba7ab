import { PagePlaceholder } from "./PagePlaceholder";
import type { HistoryPageProps } from "./pageProps";

export default function HistoryPage(_props: HistoryPageProps) {
  return <PagePlaceholder name="History" />;
}
