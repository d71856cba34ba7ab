import type { AuthSession } from "../backend/apiClient";
import { PagePlaceholder } from "../shared/PagePlaceholder";

export interface LearnPageProps {
  auth: AuthSession;
  apiUrl: string;
}


export default function LearnPage(_props: LearnPageProps) {
  return <PagePlaceholder name="Learn" />;
}
