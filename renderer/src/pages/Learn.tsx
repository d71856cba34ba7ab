import { PagePlaceholder } from "./PagePlaceholder";
import type { LearnPageProps } from "./pageProps";

export default function LearnPage(_props: LearnPageProps) {
  return <PagePlaceholder name="Learn" />;
}
