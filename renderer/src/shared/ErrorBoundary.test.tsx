import { fireEvent, render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { I18nProvider } from "../i18n/i18n";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(() => vi.restoreAllMocks());

let broken = true;
function Fragile({ label }: { label: string }) {
  if (broken) throw new TypeError("Cannot read properties of undefined (reading 'split')");
  return <p>{label}</p>;
}

function Window({ page }: { page: string }) {
  return (
    <I18nProvider>
      <nav>rail</nav>
      <ErrorBoundary area="App" resetKey={page}>
        <Fragile label={page} />
      </ErrorBoundary>
    </I18nProvider>
  );
}

test("a render error shows the failure in place, keeps what is around it, logs it, and Try again renders anew", () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  broken = true;
  const view = render(<Window page="flashcards" />);
  expect(view.getByRole("alert").textContent).toContain("This page could not be shown.");
  expect(view.getByText("rail")).toBeTruthy();
  expect(logged).toHaveBeenCalledWith("[App] Render error:", expect.any(TypeError), expect.any(String));

  broken = false;
  fireEvent.click(view.getByRole("button", { name: "Try again" }));
  expect(view.getByText("flashcards")).toBeTruthy();
  expect(view.queryByRole("alert")).toBeNull();
});

test("another page forgets the failure of the one before", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  broken = true;
  const view = render(<Window page="flashcards" />);
  expect(view.queryByRole("alert")).not.toBeNull();
  broken = false;
  view.rerender(<Window page="history" />);
  expect(view.getByText("history")).toBeTruthy();
});
