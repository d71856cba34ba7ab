import mascotWave from "../shared/mascot-wave.svg";

/** The waving mascot of the idle recorder, on a soft disc that suits either theme. */
export function Mascot() {
  return (
    <div
      data-testid="mascot"
      className="flex h-36 w-36 items-center justify-center rounded-full bg-blue-50 ring-1 ring-blue-100 dark:bg-slate-900 dark:ring-slate-800"
    >
      <img
        src={mascotWave}
        alt=""
        aria-hidden="true"
        draggable={false}
        width={120}
        height={120}
        className="h-30 w-30 select-none"
      />
    </div>
  );
}
