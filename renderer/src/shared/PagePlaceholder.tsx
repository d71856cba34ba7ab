import { Construction } from "lucide-react";

/** Stands in for a page that is not built yet, and says so. */
export function PagePlaceholder({ name }: { name: string }) {
  return (
    <div data-testid="page-placeholder" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-slate-500">
      <Construction aria-hidden="true" className="h-10 w-10 text-amber-500" />
      <p className="text-lg font-semibold">{name}</p>
      <p className="text-sm">This page is a placeholder; it is not built yet.</p>
    </div>
  );
}
