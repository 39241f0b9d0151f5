// A description that was being typed when its task or note went away (another program deleted
// or moved it): the text stays in view with a notice, to copy or to add as a new item, and stays
// under the one guard until the person lets it go.
import type { JSX } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { holdUnsavedWork } from "../../app/leaving";
import { ErrorText } from "../../ui/bits";
import { copyText } from "../../ui/EntryAdds";
import { chooseAction } from "../../ui/Dialog";
import { useAction } from "../../ui/hooks";

export interface LostDescription {
  id: number;
  /** The title of the item it was typed for. */
  title: string;
  text: string;
}

/** A description whose whole context went away while it was typed. */
export interface StrayDescription {
  noun: "task" | "note";
  title: string;
  text: string;
  contextName: string;
}

export function KeptDescription(props: {
  noun: "task" | "note";
  kept: LostDescription;
  /** The context that went away with the item, when it did: there is then nowhere to add. */
  contextName?: string;
  /** Adds a new item with the title and this text as its description. */
  onAdd?: (title: string, text: string) => Promise<unknown>;
  onDismiss: () => void;
}): JSX.Element {
  const { noun, kept, contextName } = props;
  const whose = contextName === undefined ? `the deleted ${noun} “${kept.title}”` : `the ${noun} “${kept.title}” of the context “${contextName}”`;
  const field = useRef<HTMLTextAreaElement>(null);
  const action = useAction();
  const text = () => field.current?.value ?? kept.text;
  useEffect(
    () =>
      holdUnsavedWork({
        unsaved: () => text().trim() !== "",
        confirm: async (closing) => {
          const choice = await chooseAction(
            "Description not saved",
            `Your description of ${whose} is stored nowhere. Discard it before ${closing ? "closing" : "leaving"}?`,
            [
              { value: "stay", label: "Keep it" },
              { value: "discard", label: "Discard", kind: "danger" },
            ],
          );
          if (choice === "discard") return true;
          field.current?.focus();
          return false;
        },
      }),
    [],
  );
  return (
    <section class="notice kept-description" role="status" data-testid="kept-description" aria-label={`Description of ${whose}`}>
      <p data-testid="kept-description-text">
        {contextName === undefined
          ? `The ${noun} “${kept.title}” was deleted or moved elsewhere while you typed its description.`
          : `The context “${contextName}” was deleted or moved elsewhere while you typed the description of its ${noun} “${kept.title}”.`}{" "}
        Your text is kept here.
      </p>
      <textarea ref={field} data-testid="kept-description-input" aria-label="Description not saved" defaultValue={kept.text} rows={4} />
      <div class="toolbar">
        {props.onAdd ? (
          <button
            type="button"
            class="primary"
            data-testid="kept-description-add"
            disabled={action.busy}
            onClick={() =>
              void action
                .run(async () => {
                  await props.onAdd!(kept.title, text());
                  return true;
                })
                .then((added) => added && props.onDismiss())
            }
          >
            Add as a new {noun}
          </button>
        ) : null}
        <button type="button" data-testid="kept-description-copy" onClick={() => copyText(text())}>
          Copy
        </button>
        <button type="button" data-testid="kept-description-dismiss" onClick={props.onDismiss}>
          Dismiss
        </button>
        <ErrorText error={action.error} />
      </div>
    </section>
  );
}
