import { PagePlaceholder } from "./PagePlaceholder";
import type { FlashcardsPageProps } from "./pageProps";

export default function FlashcardsPage(_props: FlashcardsPageProps) {
  return <PagePlaceholder name="Flashcards" />;
}
