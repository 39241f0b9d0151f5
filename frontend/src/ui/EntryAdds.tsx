// The adds of a quick entry that wait for their answer or were refused, shown under its field:
// each refused title stays with its reason until the person retries or dismisses it. One that
// waits for another program to let the database go says so, and goes on by itself.
import type { JSX } from "preact";
import { dismissAdd, retryAdd, type EntryAdd } from "./quickEntry";

/** Puts `text` on the clipboard, or, where the page may not write it, as Ctrl+C would. */
export function copyText(text: string): void {
  const viaSelection = () => {
    const area = document.createElement("textarea");
    area.value = text;
    document.body.appendChild(area);
    area.select();
    document.execCommand("copy");
    area.remove();
  };
  const written = navigator.clipboard?.writeText(text);
  if (written) written.catch(viaSelection);
  else viaSelection();
}

export function EntryAdds(props: { adds: readonly EntryAdd[]; testId?: string }): JSX.Element | null {
  if (props.adds.length === 0) return null;
  return (
    <ul class="entry-adds" aria-label="Titles not yet added" data-testid={props.testId ?? "entry-adds"}>
      {props.adds.map((add) =>
        add.state === "waiting" ? (
          <li key={add.id} class="entry-add waiting" data-testid="add-waiting">
            <span class="muted" role="status">
              Adding “{add.text}”…{add.held ? " Another program holds the database; it is tried again when freed." : ""}
            </span>
          </li>
        ) : (
          <li key={add.id} class="entry-add failed" data-testid="add-failed">
            <span class="error" role="alert">
              “{add.text}” was not added: {add.reason}
            </span>{" "}
            {add.final ? (
              // Nowhere to send it: the title is kept to be taken elsewhere.
              <>
                <button type="button" class="link" data-testid="add-copy" onClick={() => copyText(add.text)}>
                  Copy
                </button>{" "}
              </>
            ) : (
              <>
                <button type="button" class="link" data-testid="add-retry" onClick={() => retryAdd(add.id)}>
                  Retry
                </button>{" "}
              </>
            )}
            <button type="button" class="link" data-testid="add-dismiss" onClick={() => dismissAdd(add.id)}>
              Dismiss
            </button>
          </li>
        ),
      )}
    </ul>
  );
}
