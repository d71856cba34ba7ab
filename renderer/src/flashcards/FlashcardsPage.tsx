import type { AuthSession } from "../backend/apiClient";
import { PagePlaceholder } from "../shared/PagePlaceholder";

export interface FlashcardsPageProps {
  auth: AuthSession;
  apiUrl: string;
  onDueCountChange: (count: number) => void;
}


export default function FlashcardsPage(_props: FlashcardsPageProps) {
  return <PagePlaceholder name="Flashcards" />;
}
