import type { AuthSession } from "../backend/apiClient";
import { PagePlaceholder } from "../shared/PagePlaceholder";

export interface HistoryPageProps {
  auth: AuthSession;
  apiUrl: string;
}


export default function HistoryPage(_props: HistoryPageProps) {
  return <PagePlaceholder name="History" />;
}
