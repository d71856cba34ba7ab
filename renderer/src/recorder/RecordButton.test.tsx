import { act, render } from "@testing-library/react";
import { expect, test } from "vitest";
import { I18nProvider } from "../i18n/i18n";
import { RecordButton } from "./RecordButton";
import { createRecorderStore } from "./recorderState";

test("the level ring follows the store's level without the button being rendered again", () => {
  const store = createRecorderStore();
  store.dispatch({ type: "start" });
  store.dispatch({ type: "shown" });
  let renders = 0;
  const Counted = () => {
    renders += 1;
    return <RecordButton recordingShown processing={false} levels={store} onStart={() => {}} onStop={() => {}} />;
  };
  const view = render(
    <I18nProvider>
      <Counted />
    </I18nProvider>,
  );
  const radius = () => Number(view.getByTestId("level-ring").querySelector("circle")?.getAttribute("r"));
  expect(radius()).toBe(40);
  const rendered = renders;
  act(() => store.dispatch({ type: "level", value: 255 }));
  expect(radius()).toBe(50);
  act(() => store.dispatch({ type: "level", value: 51 }));
  expect(radius()).toBe(42);
  expect(renders).toBe(rendered);
});
