// Titles on their way to the database live on when their screen goes, but not when the window
// closes or the application quits: while any waits, closing passes the one guard, which waits
// for them and closes once they are all added, unless the person closes without them.
import type { JSX } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { holdUnsavedWork } from "../app/leaving";
import { Dialog, showDialog } from "./Dialog";
import { entryAdds, useEntryAdds, watchEntries, type EntryAdd } from "./quickEntry";

const waiting = (add: EntryAdd) => add.state === "waiting";

/** Holds closing while titles wait; returns the function that lets go. */
export function holdClosingWhileTitlesWait(): () => void {
  let release: (() => void) | null = null;
  const follow = () => {
    const any = entryAdds().some(waiting);
    if (any && !release) {
      release = holdUnsavedWork({
        onlyClosing: true,
        unsaved: () => entryAdds().some(waiting),
        confirm: () => showDialog<boolean>((done) => <ClosingWithTitles done={done} />),
      });
    } else if (!any && release) {
      release();
      release = null;
    }
  };
  const stop = watchEntries(follow);
  follow();
  return () => {
    stop();
    release?.();
    release = null;
  };
}

/** The titles named as a person reads them: “A”, “B” and “C”. */
function named(adds: readonly EntryAdd[]): string {
  const quoted = adds.map((a) => `“${a.text}”`);
  return quoted.length > 1 ? `${quoted.slice(0, -1).join(", ")} and ${quoted[quoted.length - 1]}` : quoted[0] ?? "";
}

/**
 * Closing while titles wait: says which and why, and answers true by itself once they are all
 * added; a title refused meanwhile keeps the window, where its refusal is listed.
 */
function ClosingWithTitles(props: { done: (close: boolean) => void }): JSX.Element {
  const adds = useEntryAdds("");
  const pending = adds.filter(waiting);
  const refusedBefore = useRef(adds.filter((a) => a.state === "failed").map((a) => a.id));
  const refusedSince = adds.some((a) => a.state === "failed" && !refusedBefore.current.includes(a.id));
  const { done } = props;
  useEffect(() => {
    if (pending.length === 0) done(!refusedSince);
  }, [pending.length, refusedSince, done]);
  const held = pending.some((a) => a.held);
  const one = pending.length === 1;
  return (
    <Dialog title="Titles not yet added" onClose={() => done(false)} testId="choice-dialog">
      <p data-testid="waiting-titles-text">
        {named(pending)} {one ? "is" : "are"} not yet added
        {held ? ": another program holds the database" : ""}. Closing waits until {one ? "it is" : "they are"} added.
      </p>
      <div class="dialog-buttons">
        <button type="button" data-testid="choice-stay" onClick={() => done(false)}>
          Keep the window open
        </button>
        <button type="button" class="danger" data-testid="choice-discard" onClick={() => done(true)}>
          Close without them
        </button>
      </div>
    </Dialog>
  );
}
